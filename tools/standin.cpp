// Stand-in for the suite's kernel ("DEVEVODIREdi.exe") and e-mail notifier
// ("PalvexNotify.exe"): the same window program built under both names.
//
// On start it appends one line to "standin-log.txt" in the folder of its own
// executable:
//
//     <process id> TAB <own image file name> TAB <GetCommandLineA() as is> CR LF
//
// Tests read that file to see which processes the manager started, with which command lines and
// in which order. The file is opened for appending only (each write lands at its end) and shared
// for reading, writing and deletion; an open that meets a sharing violation is retried, so that
// programs started at the same moment never lose a line. If the start line cannot be written at
// all the program ends with exit code 1 instead of waiting, so a test sees the missing line at
// once.
//
// It then makes one hidden top-level window (class "PalvexStandin", title "<image name>
// <process id>") and takes its messages until it is terminated or closed. Waiting for messages
// (rather than sleeping) makes the program "idle" as soon as it is up, so that a start that waits
// for the new program to become idle returns at once. The window is what the manager looks at
// to tell whether the program still answers (IsHungAppWindow) and what it posts WM_CLOSE to.
// Without a display the window cannot be made; the program then takes thread messages only.
//
// WM_CLOSE: the program appends
//
//     <process id> TAB WM_CLOSE CR LF
//
// to "standin-log.txt" (two fields, so readers of start lines skip it) and ends with exit code
// 0x10C0 (4288), which nothing else gives.
//
// Control file "standin-control.txt" beside the executable, read at start and again every second
// (a window timer): one instruction per line, a word, optionally followed by a blank and a process
// id that limits it to that process (without one it is for every stand-in of the folder); other
// lines are ignored, and so is a file larger than 64 KiB.
//
//     hang              the program stops taking messages for good (its window procedure sleeps
//                       forever), so its window reads as hung after about 5 s
//     ignore-close      WM_CLOSE is taken and ignored (no log line, the program goes on); a later
//                       read without the word ends that
//
// Example, making process 1234 hang and every stand-in ignore WM_CLOSE:
//
//     hang 1234
//     ignore-close
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr UINT kCloseExitCode = 0x10C0;
constexpr UINT_PTR kControlTimer = 1;
constexpr DWORD kControlLimit = 64 * 1024;

std::string g_folder;
DWORD g_pid = 0;
bool g_ignoreClose = false;

bool AppendLine(const std::string& line) {
    std::string log = g_folder + "standin-log.txt";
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
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == line.size();
}

// The instructions of the control file meant for this process.
struct Control {
    bool hang = false;
    bool ignoreClose = false;
};

Control ReadControl() {
    Control control;
    std::string path = g_folder + "standin-control.txt";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return control;
    }
    std::string text(kControlLimit + 1, '\0');
    DWORD read = 0;
    BOOL ok = ReadFile(file, &text[0], kControlLimit + 1, &read, nullptr);
    CloseHandle(file);
    if (!ok || read > kControlLimit) {
        return control;
    }
    text.resize(read);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        std::string target;
        words >> word >> target;
        if (!target.empty() && std::strtoul(target.c_str(), nullptr, 10) != g_pid) {
            continue;
        }
        if (word == "hang") {
            control.hang = true;
        } else if (word == "ignore-close") {
            control.ignoreClose = true;
        }
    }
    return control;
}

void Obey(const Control& control) {
    g_ignoreClose = control.ignoreClose;
    if (control.hang) {
        for (;;) {
            Sleep(INFINITE);
        }
    }
}

LRESULT CALLBACK StandinWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == kControlTimer) {
            Obey(ReadControl());
            return 0;
        }
        break;
    case WM_CLOSE:
        if (!g_ignoreClose) {
            char pid[16];
            std::snprintf(pid, sizeof pid, "%lu", static_cast<unsigned long>(g_pid));
            AppendLine(std::string(pid) + "\tWM_CLOSE\r\n");
            DestroyWindow(window);
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(kCloseExitCode);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 1;
    }
    std::string own(path, length);
    std::string::size_type slash = own.find_last_of("\\/");
    g_folder = own.substr(0, slash + 1);
    std::string name = own.substr(slash + 1);
    g_pid = GetCurrentProcessId();

    char pid[16];
    std::snprintf(pid, sizeof pid, "%lu", static_cast<unsigned long>(g_pid));
    if (!AppendLine(std::string(pid) + "\t" + name + "\t" + GetCommandLineA() + "\r\n")) {
        return 1;
    }

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &StandinWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "PalvexStandin";
    RegisterClassA(&windowClass);
    std::string title = name + " " + pid;
    HWND window =
        CreateWindowExA(0, "PalvexStandin", title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 200, 100, nullptr, nullptr, instance, nullptr);
    if (window != nullptr) {
        SetTimer(window, kControlTimer, 1000, nullptr);
    }
    Obey(ReadControl());

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 0;
}
