// Finding running processes by image name and ending them.
//
// The process snapshot functions are looked up once in the already loaded
// "kernel32.dll" (BindProcessSnapshot) and called through the entry points
// found; a module that is not loaded yet is asked for again on the next call.
// Nothing here fails: without the snapshot functions, or when the snapshot
// cannot be taken, no process is found; a process that cannot be opened or
// ended still counts as found and the walk goes on.
//
// A process is found by its identifier, which the system hands to a new
// process once the old one has ended. So a found process is terminated only
// when its open handle shows a creation time before the snapshot; one whose
// identifier was taken over in between (or whose times cannot be read) is left
// alone, though it still counts as found.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/error_api.h"
#include "platform/owned_handle.h"
#include "platform/process_api.h"

namespace palvex::supervisor {

// The image names by which the suite's programs are found again.
inline constexpr const char* kKernelImageName = "DEVEVODIREdi.exe";
inline constexpr const char* kNotifierImageName = "PalvexNotify.exe";

// What KillProcessesByName does with each process found.
constexpr std::int32_t kKillEveryMatch = 1;
constexpr std::int32_t kKillFirstMatch = 2;
// Ends nothing: only counts what is found.
constexpr std::int32_t kFindOnly = 0;

// A process found by name and opened to be waited on and ended.
struct FoundProcess {
    platform::Dword processId = 0;
    platform::OwnedProcessHandle process;
};

class ProcessControl {
public:
    ProcessControl(platform::ProcessApi& processes, platform::ErrorApi& errors)
        : processes_(processes), errors_(errors) {}
    ProcessControl(const ProcessControl&) = delete;
    ProcessControl& operator=(const ProcessControl&) = delete;

    // Whether the snapshot functions can be called.
    bool BindProcessSnapshot();

    // Every running process whose image name, without a trailing "*32", ends
    // with `name` (byte for byte): under kKillEveryMatch each is terminated
    // with exit code 0, under kKillFirstMatch only the first one found, under
    // any other mode none. Returns how many were found (at most 1 under
    // kKillFirstMatch).
    std::int32_t KillProcessesByName(const std::string& name, std::int32_t mode);

    // The running processes KillProcessesByName would terminate under
    // kKillEveryMatch, opened (with SYNCHRONIZE as well) instead, for the
    // caller to end; ends nothing. One that cannot be opened is left out.
    std::vector<FoundProcess> OpenProcessesByName(const std::string& name);

private:
    // Walks the snapshot and opens each process whose image name matches with
    // `access`; `found` gets the open handle (invalid when it could not be
    // opened) and whether the process was created before the snapshot, and
    // returns false to end the walk. Returns how many matched.
    std::int32_t WalkMatches(
        const std::string& name, platform::Dword access,
        const std::function<bool(platform::Dword processId, platform::OwnedProcessHandle& process,
                                 const platform::FileTime& listed)>& found);
    // The snapshot calls; each binds first and yields nothing when it cannot.
    platform::Handle TakeSnapshot();
    bool FirstEntry(platform::Handle snapshot, platform::ProcessEntry32* entry);
    bool NextEntry(platform::Handle snapshot, platform::ProcessEntry32* entry);
    // Whether the process behind the handle was created before `time`.
    bool StartedBefore(platform::Handle process, const platform::FileTime& time);

    platform::ProcessApi& processes_;
    platform::ErrorApi& errors_;
    platform::ModuleHandle kernel32_ = 0;
    platform::ProcAddress createSnapshot_ = 0;
    platform::ProcAddress firstEntry_ = 0;
    platform::ProcAddress nextEntry_ = 0;
};

} // namespace palvex::supervisor
