/*
 * Closes kernels that still run. Those without a window, with every window hung, or whose close
 * messages all failed are terminated at once. The rest get WM_CLOSE and are waited for in groups
 * under one deadline and the stop signal, and any still running afterwards is terminated.
 * CloseKernels gathers the held kernels plus same-named processes found on the machine, and
 * KernelClosingEvents turns the outcome into events.
 */
#include "supervisor/kernel_closer.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

#include "supervisor/kernel_windows.h"

namespace palvex::supervisor {

using platform::Dword;
using platform::Handle;
using platform::WindowHandle;

namespace {

// A wait takes at most 64 handles; one of them is the stop signal.
constexpr std::size_t kProcessesPerWait = platform::kMaximumWaitObjects - 1;

} // namespace

Dword CloseSecondsFromSetting(std::int32_t setting) {
    // Zero or below means no wait at all; larger values are capped at kLongestCloseSeconds.
    if (setting <= 0) {
        return 0;
    }
    return std::min(static_cast<Dword>(setting), kLongestCloseSeconds);
}

bool KernelCloser::StillRunning(Handle process) {
    Dword code = 0;
    // A failed exit-code read counts as not running, so that process is left out of the close.
    return platform_.processes.GetExitCodeProcess(process, &code) && code == platform::kStillActive;
}

bool KernelCloser::AllHung(const std::vector<WindowHandle>& windows) {
    return std::all_of(windows.begin(), windows.end(), [this](WindowHandle window) {
        return platform_.windows.IsHungAppWindow(window);
    });
}

bool KernelCloser::AskToClose(const std::vector<WindowHandle>& windows) {
    bool asked = false;
    for (WindowHandle window : windows) {
        // The post comes before `|| asked`, so every window is asked even after one succeeded; the
        // result is true when any post succeeded.
        asked = platform_.windows.PostMessageA(window, platform::kWmClose, 0, 0) || asked;
    }
    return asked;
}

std::vector<ClosedKernel> KernelCloser::Close(const std::vector<KernelToClose>& kernels,
                                              Dword seconds, Handle stopSignal) {
    std::vector<KernelToClose> running;
    std::vector<Dword> processIds;
    for (const KernelToClose& kernel : kernels) {
        if (StillRunning(kernel.process)) {
            running.push_back(kernel);
            processIds.push_back(kernel.processId);
        }
    }
    // Nothing left running gives no results and so no events.
    if (running.empty()) {
        return {};
    }
    KernelWindowMap windowsOf = FindKernelWindows(platform_.windows, processIds);
    std::vector<ClosedKernel> closed;
    std::vector<std::size_t> waiting; // into `closed`
    for (const KernelToClose& kernel : running) {
        const std::vector<WindowHandle>& windows = windowsOf[kernel.processId];
        KernelClosing how = KernelClosing::kClosed;
        if (windows.empty()) {
            how = KernelClosing::kNoWindow;
        } else if (AllHung(windows)) {
            how = KernelClosing::kHung;
        } else if (!AskToClose(windows)) {
            how = KernelClosing::kNoWindow;
        }
        if (how != KernelClosing::kClosed) {
            // Terminated with exit code 0; these are not waited for and keep the reason chosen
            // above.
            platform_.processes.TerminateProcess(kernel.process, 0);
        } else {
            // Remembers where each asked kernel sits in `closed`, so its result can be updated
            // after the wait.
            waiting.push_back(closed.size());
        }
        closed.push_back(ClosedKernel{kernel, how});
    }
    if (waiting.empty()) {
        return closed;
    }

    std::vector<KernelToClose> asked;
    for (std::size_t index : waiting) {
        asked.push_back(closed[index].kernel);
    }
    std::vector<std::size_t> all(asked.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    bool stopped = !WaitForAll(asked, std::move(all), platform_.threads.GetTickCount(),
                               seconds * 1000, stopSignal);
    for (std::size_t index : waiting) {
        ClosedKernel& kernel = closed[index];
        // Kernels that ended during the wait keep kClosed; only those still running are
        // terminated, marked as stopped or not closed.
        if (StillRunning(kernel.kernel.process)) {
            kernel.how = stopped ? KernelClosing::kStopRequested : KernelClosing::kNotClosed;
            platform_.processes.TerminateProcess(kernel.kernel.process, 0);
        }
    }
    return closed;
}

bool KernelCloser::WaitForAll(const std::vector<KernelToClose>& kernels,
                              std::vector<std::size_t> waiting, Dword start, Dword milliseconds,
                              Handle stopSignal) {
    // Each wait takes the first group of those still running; one that ends leaves its place
    // to the next, so that the whole wait ends as soon as the last one has ended.
    while (!waiting.empty()) {
        // Unsigned subtraction keeps the elapsed time right across a tick-count wrap.
        Dword elapsed = static_cast<Dword>(platform_.threads.GetTickCount() - start);
        if (elapsed >= milliseconds) {
            return true;
        }
        std::vector<Handle> handles;
        // A zero stop signal means none, so offset is 0 and every handle is a process.
        if (stopSignal != 0) {
            handles.push_back(stopSignal);
        }
        std::size_t offset = handles.size();
        // Example: with 70 waiting and a stop signal, the wait holds the signal and the first 63.
        // A result of 5 removes waiting[4], and the next wait takes in the one that was 64th.
        std::size_t count = std::min(kProcessesPerWait, waiting.size());
        for (std::size_t i = 0; i < count; ++i) {
            handles.push_back(kernels[waiting[i]].process);
        }
        Dword result = platform_.processes.WaitForMultipleObjects(
            static_cast<Dword>(handles.size()), handles.data(), false, milliseconds - elapsed);
        if (result >= handles.size()) {
            // Out of time, or a wait that cannot be made: what still runs is terminated.
            return true;
        }
        // The stop signal is the only handle before offset, so a result there means a stop was
        // asked for.
        if (result < offset) {
            return false;
        }
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(result - offset));
    }
    return true;
}

std::vector<service::EventEntry> KernelCloser::CloseKernels(const KernelTable& held,
                                                            ProcessControl& control, Dword seconds,
                                                            Handle stopSignal) {
    std::vector<KernelToClose> kernels;
    std::set<Dword> known;
    for (const HeldKernel& kernel : held.Kernels()) {
        // Only kernels with a process handle are closed; their ids go into the set so found
        // processes do not repeat them.
        if (kernel.process.IsValid()) {
            kernels.push_back(KernelToClose{kernel.port, kernel.processId, kernel.process.Get()});
            known.insert(kernel.processId);
        }
    }
    std::vector<FoundProcess> found = control.OpenProcessesByName(kKernelImageName);
    for (const FoundProcess& process : found) {
        if (known.insert(process.processId).second) {
            // Port 0 marks a process not in the table; KernelClosingEvents chooses the
            // found-kernel events by it.
            kernels.push_back(KernelToClose{0, process.processId, process.process.Get()});
        }
    }
    return KernelClosingEvents(Close(kernels, seconds, stopSignal), seconds);
}

std::vector<service::EventEntry> KernelClosingEvents(const std::vector<ClosedKernel>& closed,
                                                     Dword seconds) {
    std::vector<service::EventEntry> events;
    std::size_t cutShort = 0;
    std::string given = std::to_string(seconds);
    for (const ClosedKernel& kernel : closed) {
        std::string port = std::to_string(kernel.kernel.port);
        std::string process = std::to_string(kernel.kernel.processId);
        bool held = kernel.kernel.port != 0;
        // kClosed and kNoWindow raise no event; kernels cut short by a stop are counted into one
        // event at the end.
        switch (kernel.how) {
        case KernelClosing::kNotClosed:
            events.push_back(
                held ? service::TableEvent(service::kEventKernelNotClosed, {port, process, given})
                     : service::TableEvent(service::kEventFoundKernelNotClosed, {process, given}));
            break;
        case KernelClosing::kHung:
            events.push_back(
                held ? service::TableEvent(service::kEventKernelHungTerminated, {port, process})
                     : service::TableEvent(service::kEventFoundKernelHungTerminated, {process}));
            break;
        case KernelClosing::kStopRequested:
            ++cutShort;
            break;
        case KernelClosing::kClosed:
        case KernelClosing::kNoWindow:
            break;
        }
    }
    if (cutShort > 0) {
        // One event covers every kernel cut short, with their count and the seconds given.
        events.push_back(service::TableEvent(service::kEventKernelCloseStopped,
                                             {std::to_string(cutShort), given}));
    }
    return events;
}

} // namespace palvex::supervisor
