// What one tick's trim of the event file costs: a file of a million lines
// is cut to its last three lines at once, and a file of 1,003 lines loses
// one line. Beside the time, the counters show the peak of heap bytes held
// during the trim, above what was held before it: it stays at a few pieces
// of 64 KiB (and the copy of the kept lines) however large the file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "model/model_windows.h"
#include "supervisor/event_file.h"

namespace {

std::atomic<std::int64_t> heapInUse{0};
std::atomic<std::int64_t> heapPeak{0};

// Each block carries its size in front of it, so that a delete knows it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    std::int64_t now = heapInUse += static_cast<std::int64_t>(size);
    std::int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    void* block = static_cast<char*>(pointer) - kHeader;
    heapInUse -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
    std::free(block);
}

std::string NumberedEvents(std::uint32_t count) {
    std::string text;
    for (std::uint32_t i = 1; i <= count; ++i) {
        text += "event " + std::to_string(i) + "\r\n";
    }
    return text;
}

// Argument: the file's lines.
void TrimEventFile(benchmark::State& state) {
    constexpr const char* kPath = "C:\\Shared\\LastEvent.Txt";
    palvex::model::ModelWindows windows;
    palvex::model::ModelFiles& files = windows.files;
    files.MakeFolders("C:\\Shared");
    palvex::platform::Platform platform = windows.platform();
    std::string text = NumberedEvents(static_cast<std::uint32_t>(state.range(0)));
    std::int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        files.WriteWholeFile(kPath, text);
        heapPeak = heapInUse.load();
        std::int64_t before = heapInUse.load();
        state.ResumeTiming();

        palvex::supervisor::EventFileRead result =
            palvex::supervisor::TakeLastEvent(platform, kPath);
        benchmark::DoNotOptimize(result);

        state.PauseTiming();
        peak = std::max(peak, heapPeak.load() - before);
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

BENCHMARK(TrimEventFile)->ArgName("lines")->Arg(1003)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* pointer) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    Release(pointer);
}

BENCHMARK_MAIN();
