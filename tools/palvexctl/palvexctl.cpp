// palvexctl: the operator's tool for the manager service. It tells how the
// service and its kernels are doing (status) and leaves a command for the
// service in the mailbox file (command); see ctl/ctl_request.h for the
// command line and the exit codes.
//
// It reads the shared folder from "UserPath.dat" beside itself (the service
// records it there on its first tick) or, when that is missing, works it out
// from the all-users desktop folder as the service does. The shared folder's
// files are read as ctl/status_files.h says: as they are, never through a
// link, and "GroupList.txt" by the service's own reader. The kernels are
// found in the system's process list by the service's image-name rule, and
// each kernel's port is read from its command line (which the service wrote);
// reading that needs the right to read the process's memory, which an
// Administrator gets through the debug privilege that the tool switches on
// when it can.
//
// Commands are left in the mailbox as ctl/mailbox_writer.h says: through a
// new temporary file under a random name, renamed into place, replacing a
// waiting command only with --force.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ctl/ctl_request.h"
#include "ctl/ctl_status.h"
#include "ctl/mailbox_writer.h"
#include "ctl/status_files.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_random.h"
#include "supervisor/process_control.h"
#include "supervisor/shared_folder.h"

namespace {

using namespace palvex;
using ctl::ExitCode;

constexpr const char* kServiceName = "PalvexProManagerService";
constexpr const char* kDesktopKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders";
constexpr DWORD kPollMilliseconds = 100;

platform::win32::Win32Platform win32;

std::string ErrorText(DWORD code) {
    platform::Platform platform = win32.platform();
    return ctl::ErrorText(platform, code);
}

int Fail(int exitCode, const std::string& message) {
    std::fprintf(stderr, "palvexctl: %s\n", message.c_str());
    return exitCode;
}

std::string OwnFolder() {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string own(path, length < MAX_PATH ? length : 0);
    return own.substr(0, own.find_last_of('\\') + 1);
}

// The whole file, opened as it is, while others may go on reading, writing and deleting it.
std::optional<std::string> ReadShared(const std::string& path, DWORD* error) {
    platform::Platform platform = win32.platform();
    platform::Dword code = 0;
    std::optional<std::string> bytes =
        ctl::ReadSharedFile(platform, path, std::string().max_size(), &code);
    *error = code;
    return bytes;
}

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The shared folder, or a message saying why there is none.
std::optional<std::string> FindSharedFolder(std::string* why) {
    std::string record = OwnFolder() + "UserPath.dat";
    DWORD error = 0;
    std::optional<std::string> bytes = ReadShared(record, &error);
    std::string folder;
    if (bytes) {
        folder = bytes->substr(0, bytes->find_first_of("\r\n"));
    } else {
        platform::Platform platform = win32.platform();
        std::string desktop = supervisor::ReadKeyText(platform, platform::kHkeyLocalMachine,
                                                      kDesktopKey, "Common Desktop")
                                  .value_or(std::string());
        folder = supervisor::SharedFolderBeside(desktop);
    }
    if (folder.empty() || !IsFolder(folder)) {
        *why = "no shared folder: " +
               (bytes ? "\"" + folder + "\", named in " + record + ", is no folder"
                      : record + " is missing (" + ErrorText(error) + ") and the shared folder \"" +
                            folder + "\" does not exist; has the service run yet?");
        return std::nullopt;
    }
    if (folder.back() != '\\') {
        folder += '\\';
    }
    return folder;
}

ctl::ServiceFacts QueryService() {
    ctl::ServiceFacts facts;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        facts.error = "the service control manager cannot be opened: " + ErrorText(GetLastError());
        return facts;
    }
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        DWORD error = GetLastError();
        if (error != ERROR_SERVICE_DOES_NOT_EXIST) {
            facts.error = ErrorText(error);
        }
        CloseServiceHandle(manager);
        return facts;
    }
    facts.installed = true;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &needed)) {
        facts.state = status.dwCurrentState;
        facts.processId = status.dwProcessId;
    } else {
        facts.error = ErrorText(GetLastError());
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return facts;
}

void EnableDebugPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        return;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &privileges.Privileges[0].Luid)) {
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
    CloseHandle(token);
}

// The command line of a 32-bit process, read from its process parameters.
std::optional<std::string> CommandLineOf(DWORD processId, std::string* error) {
    struct BasicInformation {
        LONG exitStatus;
        PVOID peb;
        ULONG_PTR affinityMask;
        LONG basePriority;
        ULONG_PTR processId;
        ULONG_PTR parentProcessId;
    };
    struct CountedText {
        USHORT length;
        USHORT maximumLength;
        DWORD buffer;
    };
    using QueryFunction = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    if (query == nullptr) {
        *error = "the system cannot tell";
        return std::nullopt;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == nullptr) {
        *error = ErrorText(GetLastError());
        return std::nullopt;
    }
    std::optional<std::string> result;
    BasicInformation basic{};
    DWORD parameters = 0;
    CountedText text{};
    const char* peb = nullptr;
    // The offsets of a 32-bit process: the process parameters at 0x10 of its
    // environment block, the command line at 0x40 of the parameters.
    if (query(process, 0, &basic, sizeof basic, nullptr) != 0 ||
        (peb = static_cast<const char*>(basic.peb)) == nullptr ||
        !ReadProcessMemory(process, peb + 0x10, &parameters, sizeof parameters, nullptr) ||
        !ReadProcessMemory(process, reinterpret_cast<const char*>(parameters) + 0x40, &text,
                           sizeof text, nullptr)) {
        *error = ErrorText(GetLastError());
    } else {
        std::vector<wchar_t> wide(text.length / sizeof(wchar_t) + 1, L'\0');
        if (!ReadProcessMemory(process, reinterpret_cast<const void*>(text.buffer), wide.data(),
                               text.length, nullptr)) {
            *error = ErrorText(GetLastError());
        } else {
            int size =
                WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
            std::string narrow(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
            WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, &narrow[0], size, nullptr, nullptr);
            narrow.resize(narrow.find('\0'));
            result = narrow;
        }
    }
    CloseHandle(process);
    return result;
}

std::vector<ctl::KernelProcess> FindKernels(std::string* error) {
    std::vector<ctl::KernelProcess> kernels;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        *error = ErrorText(GetLastError());
        return kernels;
    }
    std::string name = supervisor::kKernelImageName;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        // The service's own rule: a trailing "*32" dropped, then the name's
        // end compared byte for byte.
        std::string image(entry.szExeFile);
        if (image.size() > 3 && image.compare(image.size() - 3, 3, "*32") == 0) {
            image.resize(image.size() - 3);
        }
        if (image.size() < name.size() ||
            image.compare(image.size() - name.size(), name.size(), name) != 0) {
            continue;
        }
        ctl::KernelProcess kernel;
        kernel.processId = entry.th32ProcessID;
        std::optional<std::string> commandLine = CommandLineOf(entry.th32ProcessID, &kernel.error);
        if (commandLine) {
            kernel.port = ctl::PortOfCommandLine(*commandLine);
            if (!kernel.port) {
                kernel.error = "its command line names no port";
            }
        }
        kernels.push_back(kernel);
    }
    CloseHandle(snapshot);
    return kernels;
}

int Status() {
    std::string why;
    std::optional<std::string> shared = FindSharedFolder(&why);
    if (!shared) {
        return Fail(ctl::kExitUsage, why);
    }
    EnableDebugPrivilege();
    ctl::StatusFacts facts;
    facts.service = QueryService();
    facts.sharedFolder = *shared;
    facts.kernels = FindKernels(&facts.kernelsError);
    platform::Platform platform = win32.platform();
    ctl::ReadStatusFiles(platform, *shared, &facts);
    ctl::StatusReport report = ctl::ReportStatus(facts);
    std::fputs(report.text.c_str(), stdout);
    return report.exitCode;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
           (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
}

int GiveCommand(const ctl::Request& request) {
    std::string why;
    std::optional<std::string> shared = FindSharedFolder(&why);
    if (!shared) {
        return Fail(ctl::kExitUsage, why);
    }
    std::string mailbox = *shared + "Cmdbuffer.Dat";
    std::string label =
        std::to_string(request.command) + " (" + ctl::CommandName(request.command) + ")";
    if (!request.force) {
        ctl::ServiceFacts service = QueryService();
        if (!service.error.empty()) {
            return Fail(ctl::kExitNoService, "cannot tell whether the service runs: " +
                                                 service.error + " (--force writes anyway)");
        }
        if (!service.installed) {
            return Fail(ctl::kExitNoService, std::string("the service ") + kServiceName +
                                                 " is not installed (--force writes anyway)");
        }
        if (service.state != SERVICE_RUNNING && service.state != SERVICE_PAUSED) {
            return Fail(ctl::kExitNoService, std::string("the service ") + kServiceName + " is " +
                                                 ctl::ServiceStateName(service.state) +
                                                 ", not running (--force writes anyway)");
        }
        if (Exists(mailbox)) {
            return Fail(ctl::kExitNotWell,
                        "a command is already waiting in " + mailbox + "; --force replaces it");
        }
    }

    platform::Platform platform = win32.platform();
    platform::win32::Win32Random random;
    ctl::MailboxWrite written =
        ctl::LeaveCommand(platform, random, *shared, request.command, request.force);
    switch (written.outcome) {
    case ctl::MailboxWrite::kLeft:
        break;
    case ctl::MailboxWrite::kAlreadyWaiting:
        return Fail(ctl::kExitNotWell,
                    "a command is already waiting in " + mailbox + "; --force replaces it");
    case ctl::MailboxWrite::kCannotWrite:
        return Fail(ctl::kExitCannotWrite,
                    "cannot write " + written.path + ": " +
                        (written.error != 0 ? ErrorText(written.error)
                                            : std::string("the system gives no random name")));
    }
    std::printf("command %s left for the service\n", label.c_str());
    if (!request.waitSeconds) {
        return ctl::kExitOk;
    }
    DWORD start = GetTickCount();
    DWORD limit = *request.waitSeconds * 1000;
    while (Exists(mailbox)) {
        if (GetTickCount() - start >= limit) {
            return Fail(ctl::kExitNotTaken, "the service has not taken command " + label +
                                                " within " + std::to_string(*request.waitSeconds) +
                                                " s; it stays waiting in " + mailbox);
        }
        Sleep(kPollMilliseconds);
    }
    std::printf("command %s taken by the service\n", label.c_str());
    return ctl::kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ctl::ParsedRequest parsed = ctl::ParseRequest(arguments);
    if (!parsed.request) {
        std::fprintf(stderr, "palvexctl: %s\n%s", parsed.error.c_str(), ctl::UsageText().c_str());
        return ctl::kExitUsage;
    }
    switch (parsed.request->kind) {
    case ctl::Request::kStatus:
        return Status();
    case ctl::Request::kCommand:
        return GiveCommand(*parsed.request);
    case ctl::Request::kHelp:
        break;
    }
    std::fputs(ctl::UsageText().c_str(), stdout);
    return ctl::kExitOk;
}
