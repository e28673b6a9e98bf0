// Stand-in for the suite's kernel ("DEVEVODIREdi.exe") and e-mail notifier
// ("PalvexNotify.exe"): the same program built under both names.
//
// On start it appends one line to "standin-log.txt" in the folder of its own
// executable:
//
//     <process id> TAB <own image file name> TAB <GetCommandLineA() as is> CR LF
//
// and then waits in a message loop until it is terminated. Waiting for
// messages (rather than sleeping) makes the program "idle" as soon as it is
// up, so that a start that waits for the new program to become idle
// returns at once instead of after its 30 s time limit. Tests read that file to see
// which processes the manager started, with which command lines and in which order. The file is
// opened for appending only (each write lands at its end) and shared for reading, writing and
// deletion; an open that meets a sharing violation is retried, so that kernels started at the same
// moment never lose a line. If the line cannot be written at all the program ends with exit code 1
// instead of waiting, so a test sees the missing line at once.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 1;
    }
    std::string own(path, length);
    std::string::size_type slash = own.find_last_of("\\/");
    std::string folder = own.substr(0, slash + 1);
    std::string name = own.substr(slash + 1);

    char pid[16];
    std::snprintf(pid, sizeof pid, "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    std::string line = std::string(pid) + "\t" + name + "\t" + GetCommandLineA() + "\r\n";

    std::string log = folder + "standin-log.txt";
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        file = CreateFileA(log.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
            break;
        }
        Sleep(5);
    }
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != line.size()) {
        return 1;
    }
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    return 0;
}
