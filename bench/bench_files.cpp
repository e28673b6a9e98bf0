// Loading a line list is one pass over one buffer: SplitLines should run
// within a small factor of a plain memchr scan for line feeds over the same
// text, at the same speed for 1 MiB and 16 MiB. JoinLines and the number
// rule are measured beside them. LoadFile reads a list file with and without
// a UTF-16 mark and reports the most memory the load held at once per byte
// of the file ("peak_per_file_byte"): the text (all of a plain file, half of
// a UTF-16 one) and the list's entries, whatever the file's size; never a
// second copy of the file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "allocations.h"
#include "files/marked_lines.h"
#include "files/numbers.h"
#include "files/string_list.h"
#include "model/model_windows.h"

namespace {

// Lines ending in CR LF: event-like lines of 20 to 100 bytes, or (when
// `shortLines`) port-list-like lines of 4 to 6 bytes.
std::string MakeText(std::size_t size, bool shortLines) {
    std::mt19937 random(7001);
    std::uniform_int_distribution<int> length(shortLines ? 4 : 20, shortLines ? 6 : 100);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string text;
    text.reserve(size + 128);
    while (text.size() < size) {
        int n = length(random);
        for (int i = 0; i < n; ++i) {
            text += i % 9 == 8 ? ' ' : static_cast<char>(letter(random));
        }
        text += "\r\n";
    }
    text.resize(size);
    return text;
}

palvex::model::ModelWindows& Windows() {
    static palvex::model::ModelWindows windows;
    return windows;
}

palvex::platform::Platform& Platform() {
    static palvex::platform::Platform platform = Windows().platform();
    return platform;
}

void MemchrScan(benchmark::State& state) {
    std::string text = MakeText(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        std::size_t lines = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            p = static_cast<const char*>(found) + 1;
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void SplitLines(benchmark::State& state) {
    std::string text = MakeText(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    palvex::files::TStringList list(Platform());
    for (auto _ : state) {
        list.SplitLines(text);
        benchmark::DoNotOptimize(list.LineCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["lines"] = list.LineCount();
}

void JoinLines(benchmark::State& state) {
    std::string text = MakeText(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    palvex::files::TStringList list(Platform());
    list.SplitLines(text);
    for (auto _ : state) {
        std::string joined = list.JoinLines();
        benchmark::DoNotOptimize(joined.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void TextToInteger(benchmark::State& state) {
    const std::vector<std::string> texts = {"7001",      " 7002",      "-2147483648", "$FFFFFFFF",
                                            "0x1B58",    "2147483647", "007",         "x1f",
                                            "123456789", "-5"};
    std::int64_t bytes = 0;
    for (const std::string& text : texts) {
        bytes += static_cast<std::int64_t>(text.size());
    }
    for (auto _ : state) {
        for (const std::string& text : texts) {
            benchmark::DoNotOptimize(palvex::files::TextToInteger(text));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Arguments: file size, and 1 for a UTF-16 file (little-endian, with its
// mark).
void LoadFile(benchmark::State& state) {
    std::string text = MakeText(static_cast<std::size_t>(state.range(0)), false);
    bool utf16 = state.range(1) != 0;
    std::string bytes = utf16 ? "\xFF\xFE" : "";
    if (utf16) {
        text.resize(text.size() / 2);
        for (char c : text) {
            bytes += c;
            bytes += '\0';
        }
    } else {
        bytes = text;
    }
    const std::string path = "C:\\shared\\GroupList.txt";
    Windows().files.MakeFolders("C:\\shared");
    Windows().files.WriteWholeFile(path, bytes);
    std::size_t peak = 0;
    for (auto _ : state) {
        palvex::files::TStringList list(Platform());
        palvex::test::AllocationPeak held;
        palvex::files::LoadMarkedLinesFromFile(Platform(), list, path);
        peak = held.Bytes();
        benchmark::DoNotOptimize(list.LineCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["peak_per_file_byte"] =
        static_cast<double>(peak) / static_cast<double>(bytes.size());
}

// Arguments: text size, and 1 for short lines.
void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bytes", "short"})->Unit(benchmark::kMicrosecond);
    for (std::int64_t shortLines : {0, 1}) {
        b->Args({1 << 20, shortLines})->Args({16 << 20, shortLines});
    }
}

BENCHMARK(MemchrScan)->Apply(Sizes);
BENCHMARK(SplitLines)->Apply(Sizes);
BENCHMARK(JoinLines)->Apply(Sizes);
BENCHMARK(TextToInteger);
BENCHMARK(LoadFile)
    ->ArgNames({"bytes", "utf16"})
    ->Unit(benchmark::kMicrosecond)
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({64 << 20, 0})
    ->Args({64 << 20, 1});

} // namespace

BENCHMARK_MAIN();
