// The supervisor's steady-state tick on the model of Windows: the set-up done,
// a short event file that needs no trimming, no command waiting, the metrics
// on (MetricsDirectory set), and 0 or 128 kernels running, started by the
// tick's own command 2, each with one window that answers. With kernels held,
// the tick also waits once, without blocking, on every 64 of their handles
// (BM_LookForEndedKernels is that look alone) and asks each kernel's window
// whether it is hung (BM_LookForHungKernels is that look alone; its items are
// kernels, so "items_per_second" gives the cost per kernel). The model is seen
// through the tests' counting decorators: the counters stateFileWrites and
// metricsFileWrites are the whole writes of each file during the idle ticks
// (each is one move into place; both must stay 0, since nothing changes),
// fileCallsPerTick the file calls an idle tick makes.
#include <benchmark/benchmark.h>

#include <string>

#include "counting_platform.h"
#include "model/model_windows.h"
#include "supervisor/PalvexProManagerSer1.h"
#include "supervisor/hang_watch.h"
#include "supervisor/kernel_table.h"
#include "supervisor/metrics_file.h"

namespace {

using palvex::model::ModelWindows;
using palvex::supervisor::TPalvexProManagerService;
using palvex::supervisor::testing::CountingWindows;

constexpr const char* kShared = "C:\\Documents and Settings\\All Users\\PalvexProManager\\";
constexpr const char* kStateFile = "C:\\Program Files\\Palvex\\PalvexProManager.state.json";
constexpr const char* kMetricsFolder = "C:\\Program Files\\windows_exporter\\textfile_inputs";

void Arrange(ModelWindows& windows) {
    windows.registry.SetText(
        palvex::platform::kHkeyLocalMachine,
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders", "Common Desktop",
        "C:\\Documents and Settings\\All Users\\Desktop");
    windows.registry.SetText(palvex::platform::kHkeyCurrentUser, "Control Panel\\International",
                             "sList", ",");
    windows.files.MakeFolders("C:\\Documents and Settings\\All Users\\Desktop");
    windows.files.MakeFolders("C:\\Program Files\\Palvex\\");
    windows.processes.SetExecutablePath("C:\\Program Files\\Palvex\\PalvexProManager.exe");
    windows.files.MakeFolders(kMetricsFolder);
    windows.registry.SetText(palvex::platform::kHkeyLocalMachine,
                             palvex::supervisor::kServiceParametersKey,
                             palvex::supervisor::kMetricsDirectoryValue, kMetricsFolder);
}

void BM_SteadyTick(benchmark::State& state) {
    CountingWindows counting;
    ModelWindows& windows = counting.model;
    Arrange(windows);
    windows.windows.GiveWindowsToProgram("DEVEVODIREdi.exe");
    TPalvexProManagerService service(counting.platform());
    service.Timer1Timer(nullptr);
    std::string list;
    for (int port = 7001; port < 7001 + state.range(0); ++port) {
        list += std::to_string(port) + "\r\n";
    }
    windows.files.WriteWholeFile(std::string(kShared) + "GroupList.txt", list);
    windows.files.WriteWholeFile(std::string(kShared) + "LastEvent.Txt", "e1\r\ne2\r\ne3\r\n");
    windows.files.WriteWholeFile(std::string(kShared) + "Cmdbuffer.Dat", "\x02");
    for (int i = 0; i < 3; ++i) {
        service.Timer1Timer(nullptr);
    }
    if (windows.processes.Running().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the kernels did not start");
        return;
    }
    const std::string metricsFile =
        std::string(kMetricsFolder) + "\\" + palvex::supervisor::kMetricsFileName;
    if (counting.files.MovesOnto(kStateFile) == 0 || counting.files.MovesOnto(metricsFile) == 0) {
        state.SkipWithError("the state or metrics file was not written at the start");
        return;
    }
    const std::size_t stateWrites = counting.files.MovesOnto(kStateFile);
    const std::size_t metricsWrites = counting.files.MovesOnto(metricsFile);
    const std::size_t fileCalls = counting.files.Calls();
    for (auto _ : state) {
        service.Timer1Timer(nullptr);
    }
    state.counters["stateFileWrites"] =
        static_cast<double>(counting.files.MovesOnto(kStateFile) - stateWrites);
    state.counters["metricsFileWrites"] =
        static_cast<double>(counting.files.MovesOnto(metricsFile) - metricsWrites);
    state.counters["fileCallsPerTick"] = static_cast<double>(counting.files.Calls() - fileCalls) /
                                         static_cast<double>(state.iterations());
    state.counters["kernels"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SteadyTick)->Arg(0)->Arg(128);

void BM_LookForEndedKernels(benchmark::State& state) {
    ModelWindows windows;
    palvex::platform::Platform platform = windows.platform();
    palvex::supervisor::KernelTable table(windows.processes);
    for (int i = 0; i < state.range(0); ++i) {
        std::string line = "\"C:\\Palvex\\DEVEVODIREdi.exe\" " + std::to_string(7001 + i);
        table.Hold(7001 + i, palvex::supervisor::StartProgram(platform, line, 9), 0);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.CollectEnded(0, false));
    }
}
BENCHMARK(BM_LookForEndedKernels)->Arg(64)->Arg(128);

void BM_LookForHungKernels(benchmark::State& state) {
    ModelWindows windows;
    palvex::platform::Platform platform = windows.platform();
    windows.windows.GiveWindowsToProgram("DEVEVODIREdi.exe", static_cast<int>(state.range(1)));
    palvex::supervisor::KernelTable table(windows.processes);
    for (int i = 0; i < state.range(0); ++i) {
        std::string line = "\"C:\\Palvex\\DEVEVODIREdi.exe\" " + std::to_string(7001 + i);
        table.Hold(7001 + i, palvex::supervisor::StartProgram(platform, line, 9), 0);
    }
    palvex::supervisor::HangWatch watch(windows.windows);
    // The first look finds the windows; the steady looks only ask them.
    watch.Look(table.Kernels(), 0);
    std::size_t listings = windows.windows.EnumWindowsCalls();
    for (auto _ : state) {
        benchmark::DoNotOptimize(watch.Look(table.Kernels(), 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.counters["kernels"] = static_cast<double>(state.range(0));
    state.counters["windowsPerKernel"] = static_cast<double>(state.range(1));
    // Must stay 0: windows that are there are not looked for again.
    state.counters["listings"] = static_cast<double>(windows.windows.EnumWindowsCalls() - listings);
}
BENCHMARK(BM_LookForHungKernels)->Args({64, 1})->Args({128, 1})->Args({128, 3});

} // namespace

BENCHMARK_MAIN();
