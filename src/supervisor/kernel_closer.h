// Ending kernels gently: each kernel is asked to close (WM_CLOSE posted to
// each of its top-level windows), so that it can finish what it writes, and is
// terminated only when it has not closed in time. A kernel killed in the
// middle of a write can leave its data damaged; one that closes by itself
// does not.
//
// Every kernel is asked at once and all of them are waited for together: the
// whole wait lasts at most the time given, however many kernels there are
// (one wait on at most 63 process handles and the stop signal at a time; a
// group is left once all of it has ended, or when the time is up). A kernel
// without a window cannot be asked, and a hung one (all its windows hung)
// cannot answer: each is terminated at once, without waiting. The stop signal
// ends the wait at once. Whatever still runs after the wait is terminated with
// exit code 0, as a kernel ended at once is.
//
// The kernels' windows are found in one listing of the top-level windows
// (kernel_windows.h); nothing here sends a window anything but the one posted
// WM_CLOSE, so a hung kernel cannot hold the service up. Nothing here raises. A post that fails
// counts as not asked; a wait that fails ends the wait (the rest are terminated, as on time-out); a
// process that cannot be terminated is passed over. The handles are the caller's.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "service/event_messages.h"
#include "supervisor/kernel_table.h"
#include "supervisor/process_control.h"

namespace palvex::supervisor {

// The longest time kernels are given to close; a longer setting is taken as this.
inline constexpr platform::Dword kLongestCloseSeconds = 300;

// [Kernels] CloseSeconds as read: below 0 is 0 (end at once), above the longest is the longest.
platform::Dword CloseSecondsFromSetting(std::int32_t setting);

struct KernelToClose {
    std::int32_t port = 0; // 0 for a kernel found by name, not held
    platform::Dword processId = 0;
    // Opened with SYNCHRONIZE and PROCESS_TERMINATE; not owned.
    platform::Handle process = 0;
};

enum class KernelClosing {
    kClosed,       // it ended within the time
    kNoWindow,     // terminated at once: nothing to ask
    kHung,         // terminated at once: it cannot answer
    kNotClosed,    // terminated when the time was up
    kStopRequested // terminated when the stop signal ended the wait
};

struct ClosedKernel {
    KernelToClose kernel;
    KernelClosing how = KernelClosing::kClosed;
};

class KernelCloser {
public:
    explicit KernelCloser(platform::Platform platform) : platform_(platform) {}

    // Asks `kernels` to close, waits at most `seconds` for all of them (or until `stopSignal`,
    // when not 0, is set) and terminates the rest. Kernels that have already ended are left
    // out. One entry per kernel that was running, in the order given.
    std::vector<ClosedKernel> Close(const std::vector<KernelToClose>& kernels,
                                    platform::Dword seconds, platform::Handle stopSignal);

    // Ends every kernel that runs, held or found by image name (each once), the gentle way, and
    // returns the events to write about those that had to be terminated. The held kernels stay
    // in `held`: the caller lets go of them.
    std::vector<service::EventEntry> CloseKernels(const KernelTable& held, ProcessControl& control,
                                                  platform::Dword seconds,
                                                  platform::Handle stopSignal);

private:
    // Whether the window procedure of every window has stopped taking messages.
    bool AllHung(const std::vector<platform::WindowHandle>& windows);
    // Whether WM_CLOSE reached at least one window.
    bool AskToClose(const std::vector<platform::WindowHandle>& windows);
    bool StillRunning(platform::Handle process);
    // Waits for the processes of `waiting` (indices into `kernels`) until each has ended or
    // `milliseconds` have passed since `start`; false when the stop signal ended the wait.
    bool WaitForAll(const std::vector<KernelToClose>& kernels, std::vector<std::size_t> waiting,
                    platform::Dword start, platform::Dword milliseconds,
                    platform::Handle stopSignal);

    platform::Platform platform_;
};

// The events for the kernels that had to be terminated: one warning each for a kernel hung or
// not closed in time, with port (held kernels), process and the seconds given; one information
// event for those a stop request cut short. None for kernels that closed or had no window.
std::vector<service::EventEntry> KernelClosingEvents(const std::vector<ClosedKernel>& closed,
                                                     platform::Dword seconds);

} // namespace palvex::supervisor
