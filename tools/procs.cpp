// Looks at the processes of the running system as Windows sees them, for
// tests and benchmarks that must find the manager's processes, their parents,
// their exit codes and their costs.
//
//   procs list                  one line per process: <pid> TAB <parent pid> TAB <image name>
//   procs find NAME             the pids whose image name is NAME (letter case ignored),
//                               one per line; exit 1 when there is none
//   procs info PID              handles=<n> workingset=<bytes> peakworkingset=<bytes>
//                               private=<bytes> cpu_ms=<kernel+user time in ms>
//                               (handles from the system's handle table, -1 when unknown;
//                               cpu_ms is 0 where the system keeps no times for others)
//   procs handles PID           handles=<n> type<index>=<n> ...: the handles per object
//                               type index of the system's handle table
//   procs wait PID TIMEOUT_MS   prints "waiting" once it has the process in hand, then
//                               waits for it to end and prints exit=<exit code>
//   procs kill PID CODE         terminates the process with that exit code and waits
//                               for it to end, as something outside the manager would
//
// On failure it prints "error=<Win32 error code>" and exits with 1; a wait
// that times out fails with error 1460 (ERROR_TIMEOUT).
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Fail(DWORD error) {
    std::printf("error=%lu\n", static_cast<unsigned long>(error));
    return 1;
}

template <typename Visit> bool ForEachProcess(Visit visit) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        visit(entry);
    }
    CloseHandle(snapshot);
    return true;
}

int List() {
    bool ok = ForEachProcess([](const PROCESSENTRY32& e) {
        std::printf("%lu\t%lu\t%s\n", static_cast<unsigned long>(e.th32ProcessID),
                    static_cast<unsigned long>(e.th32ParentProcessID), e.szExeFile);
    });
    return ok ? 0 : Fail(GetLastError());
}

int Find(const char* name) {
    bool found = false;
    bool ok = ForEachProcess([&](const PROCESSENTRY32& e) {
        if (lstrcmpiA(e.szExeFile, name) == 0) {
            std::printf("%lu\n", static_cast<unsigned long>(e.th32ProcessID));
            found = true;
        }
    });
    if (!ok) {
        return Fail(GetLastError());
    }
    return found ? 0 : 1;
}

// GetProcessHandleCount is not available everywhere (Wine reports 0), so the
// handles are counted in the system's handle table instead.
struct HandleEntry {
    ULONG owner;
    UCHAR objectType;
    UCHAR flags;
    USHORT value;
    PVOID object;
    ACCESS_MASK access;
};

// Counts the handles of pid; when types is given, also per object type index.
long CountHandles(DWORD pid, long* types = nullptr) {
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) {
        return -1;
    }
    const ULONG kSystemHandleInformation = 16;
    ULONG size = 1 << 16;
    for (int attempt = 0; attempt < 16; ++attempt, size *= 2) {
        char* buffer = static_cast<char*>(std::malloc(size));
        if (!buffer) {
            return -1;
        }
        ULONG needed = 0;
        LONG status = query(kSystemHandleInformation, buffer, size, &needed);
        if (status == 0) {
            ULONG count = *reinterpret_cast<ULONG*>(buffer);
            const auto* entries = reinterpret_cast<const HandleEntry*>(buffer + sizeof(PVOID));
            long mine = 0;
            for (ULONG i = 0; i < count; ++i) {
                if (entries[i].owner == pid) {
                    ++mine;
                    if (types) {
                        ++types[entries[i].objectType];
                    }
                }
            }
            std::free(buffer);
            return mine;
        }
        std::free(buffer);
        if (static_cast<unsigned long>(status) != 0xC0000004UL) { // STATUS_INFO_LENGTH_MISMATCH
            return -1;
        }
    }
    return -1;
}

unsigned long long Milliseconds(const FILETIME& t) {
    return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000;
}

int Info(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) {
        return Fail(GetLastError());
    }
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    FILETIME created, ended, kernel, user;
    if (!GetProcessMemoryInfo(process, &memory, sizeof memory) ||
        !GetProcessTimes(process, &created, &ended, &kernel, &user)) {
        DWORD error = GetLastError();
        CloseHandle(process);
        return Fail(error);
    }
    CloseHandle(process);
    std::printf("handles=%ld workingset=%lu peakworkingset=%lu private=%lu cpu_ms=%llu\n",
                CountHandles(pid), static_cast<unsigned long>(memory.WorkingSetSize),
                static_cast<unsigned long>(memory.PeakWorkingSetSize),
                static_cast<unsigned long>(memory.PagefileUsage),
                Milliseconds(kernel) + Milliseconds(user));
    return 0;
}

int Handles(DWORD pid) {
    long types[256] = {};
    long total = CountHandles(pid, types);
    if (total < 0) {
        return Fail(ERROR_NOT_SUPPORTED);
    }
    std::printf("handles=%ld", total);
    for (int i = 0; i < 256; ++i) {
        if (types[i]) {
            std::printf(" type%d=%ld", i, types[i]);
        }
    }
    std::printf("\n");
    return 0;
}

int Wait(DWORD pid, DWORD timeout) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process) {
        return Fail(GetLastError());
    }
    std::printf("waiting\n");
    DWORD waited = WaitForSingleObject(process, timeout);
    DWORD code = 0;
    int result;
    if (waited != WAIT_OBJECT_0) {
        result = Fail(waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError());
    } else if (!GetExitCodeProcess(process, &code)) {
        result = Fail(GetLastError());
    } else {
        std::printf("exit=%lu\n", static_cast<unsigned long>(code));
        result = 0;
    }
    CloseHandle(process);
    return result;
}

int Kill(DWORD pid, UINT code) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) {
        return Fail(GetLastError());
    }
    BOOL ok =
        TerminateProcess(process, code) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    DWORD error = GetLastError();
    CloseHandle(process);
    return ok ? 0 : Fail(error);
}

int Usage() {
    std::fprintf(stderr, "usage: procs list | procs find NAME | procs info PID | "
                         "procs handles PID | procs wait PID TIMEOUT_MS | procs kill PID CODE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        return List();
    }
    if (argc == 3 && std::strcmp(argv[1], "find") == 0) {
        return Find(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "info") == 0) {
        return Info(std::strtoul(argv[2], nullptr, 0));
    }
    if (argc == 3 && std::strcmp(argv[1], "handles") == 0) {
        return Handles(std::strtoul(argv[2], nullptr, 0));
    }
    if (argc == 4 && std::strcmp(argv[1], "wait") == 0) {
        return Wait(std::strtoul(argv[2], nullptr, 0), std::strtoul(argv[3], nullptr, 0));
    }
    if (argc == 4 && std::strcmp(argv[1], "kill") == 0) {
        return Kill(std::strtoul(argv[2], nullptr, 0),
                    static_cast<UINT>(std::strtoul(argv[3], nullptr, 0)));
    }
    return Usage();
}
