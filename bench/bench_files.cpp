// Loading a line list is one pass over one buffer: SplitLines should run
// within a small factor of a plain memchr scan for line feeds over the same
// text, at the same speed for 1 MiB and 16 MiB. JoinLines and the number
// rule are measured beside them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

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

palvex::platform::Platform& Platform() {
    static palvex::model::ModelWindows windows;
    static palvex::platform::Platform platform = windows.platform();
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

} // namespace

BENCHMARK_MAIN();
