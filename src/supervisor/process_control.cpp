/*
 * Finds processes whose image name ends with a given name and terminates them or hands them back
 * opened. The snapshot functions are looked up at run time in kernel32 and kept in members, and
 * each snapshot call binds first. WalkMatches reads the system time, takes a snapshot, walks its
 * entries, opens each match and passes it to a callback together with that time.
 * KillProcessesByName and OpenProcessesByName act only on processes whose creation time comes
 * before that reading.
 */
#include "supervisor/process_control.h"

#include "files/text_buffer.h"
#include "platform/owned_handle.h"

namespace palvex::supervisor {

using platform::Handle;
using platform::ProcessEntry32;

// The lookup runs only while kernel32_ is 0; once the module is found, the three addresses are
// kept as they are, even when one came back 0, which FirstEntry and NextEntry check separately.
bool ProcessControl::BindProcessSnapshot() {
    if (kernel32_ == 0) {
        kernel32_ = processes_.GetModuleHandleA("kernel32.dll");
        if (kernel32_ != 0) {
            createSnapshot_ = processes_.GetProcAddress(kernel32_, "CreateToolhelp32Snapshot");
            firstEntry_ = processes_.GetProcAddress(kernel32_, "Process32First");
            nextEntry_ = processes_.GetProcAddress(kernel32_, "Process32Next");
        }
    }
    return kernel32_ != 0 && createSnapshot_ != 0;
}

Handle ProcessControl::TakeSnapshot() {
    if (!BindProcessSnapshot()) {
        return platform::kInvalidHandleValue;
    }
    return processes_.CreateToolhelp32Snapshot(createSnapshot_, platform::kTh32csSnapProcess, 0);
}

bool ProcessControl::FirstEntry(Handle snapshot, ProcessEntry32* entry) {
    if (!BindProcessSnapshot() || firstEntry_ == 0) {
        return false;
    }
    return processes_.Process32First(firstEntry_, snapshot, entry);
}

bool ProcessControl::NextEntry(Handle snapshot, ProcessEntry32* entry) {
    if (!BindProcessSnapshot() || nextEntry_ == 0) {
        return false;
    }
    return processes_.Process32Next(nextEntry_, snapshot, entry);
}

// Any failure to read the times gives false, so the process is neither terminated nor returned.
bool ProcessControl::StartedBefore(Handle process, const platform::FileTime& time) {
    platform::FileTime created;
    platform::FileTime exited;
    platform::FileTime kernel;
    platform::FileTime user;
    if (!processes_.GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return false;
    }
    auto ticks = [](const platform::FileTime& t) {
        // For example highDateTime 1 and lowDateTime 5 give 4294967301. The comparison is strict,
        // so a creation time equal to the reading does not count as before.
        return (static_cast<std::uint64_t>(t.highDateTime) << 32) | t.lowDateTime;
    };
    return ticks(created) < ticks(time);
}

std::int32_t ProcessControl::KillProcessesByName(const std::string& name, std::int32_t mode) {
    return WalkMatches(
        name, platform::kProcessTerminate | platform::kProcessQueryLimitedInformation,
        [&](platform::Dword, platform::OwnedProcessHandle& process,
            const platform::FileTime& listed) {
            // Under kFindOnly or any other unknown mode nothing is terminated, but every match is
            // still counted; the result of TerminateProcess is not checked.
            if (process.IsValid() && (mode == kKillEveryMatch || mode == kKillFirstMatch) &&
                StartedBefore(process.Get(), listed)) {
                processes_.TerminateProcess(process.Get(), 0);
            }
            // Returning false under kKillFirstMatch ends the walk after the first match, whether
            // or not it was terminated.
            return mode != kKillFirstMatch;
        });
}

std::vector<FoundProcess> ProcessControl::OpenProcessesByName(const std::string& name) {
    std::vector<FoundProcess> opened;
    WalkMatches(name,
                platform::kSynchronize | platform::kProcessTerminate |
                    platform::kProcessQueryLimitedInformation,
                [&](platform::Dword processId, platform::OwnedProcessHandle& process,
                    const platform::FileTime& listed) {
                    if (process.IsValid() && StartedBefore(process.Get(), listed)) {
                        // The handle is moved into the result, and the walk always goes on to the
                        // next entry.
                        opened.push_back(FoundProcess{processId, std::move(process)});
                    }
                    return true;
                });
    return opened;
}

std::int32_t
ProcessControl::WalkMatches(const std::string& name, platform::Dword access,
                            const std::function<bool(platform::Dword, platform::OwnedProcessHandle&,
                                                     const platform::FileTime&)>& found) {
    // Read before the snapshot is taken: every process it lists was created
    // earlier, while one that took over a listed process's identifier after
    // the snapshot was created later. Taken the other way round, a process
    // created between the two readings could pass for one of the listed.
    platform::FileTime listed;
    processes_.GetSystemTimeAsFileTime(&listed);
    platform::OwnedProcessHandle snapshot(processes_, errors_, TakeSnapshot());
    std::int32_t count = 0;
    if (!snapshot.IsValid()) {
        return count;
    }
    ProcessEntry32 entry{};
    // dwSize must be set before the first call so the system knows the structure's size.
    entry.dwSize = sizeof(ProcessEntry32);
    bool more = FirstEntry(snapshot.Get(), &entry);
    while (more) {
        std::string image = files::TextFromBuffer(entry.szExeFile, sizeof(entry.szExeFile));
        // For example "app.exe*32" becomes "app.exe"; an image name of just "*32" is kept as it
        // is.
        if (image.size() > 3 && image.compare(image.size() - 3, 3, "*32") == 0) {
            image.resize(image.size() - 3);
        }
        // Keeping only the last name.size() characters turns the comparison into a suffix test, so
        // "PalvexNotify.exe" matches "Notify.exe"; it is case-sensitive, and an empty name matches
        // every entry.
        if (image.size() > name.size()) {
            image.erase(0, image.size() - name.size());
        }
        if (image == name) {
            // The match is counted before the open, so a process that cannot be opened still
            // counts.
            ++count;
            platform::OwnedProcessHandle process(
                processes_, errors_, processes_.OpenProcess(access, false, entry.th32ProcessID));
            if (!found(entry.th32ProcessID, process, listed)) {
                break;
            }
        }
        more = NextEntry(snapshot.Get(), &entry);
    }
    return count;
}

} // namespace palvex::supervisor
