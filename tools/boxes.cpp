// Finds and confirms message boxes on the current desktop, as a user at the
// screen would.
//
//   boxes list                      every top-level message box window (class "#32770"):
//                                   <hwnd> TAB <caption> TAB <text> per line
//   boxes wait CAPTION TIMEOUT_MS   waits (polling every 50 ms) for a box with that exact
//                                   caption and prints it like "list"; exit 1 on timeout
//   boxes confirm CAPTION           posts WM_COMMAND IDOK to every box with that caption;
//                                   exit 1 if there is none
//   boxes gone CAPTION TIMEOUT_MS   waits until no box has that caption; exit 1 on timeout
//   boxes windows PID               every top-level window of process PID (hidden ones too):
//                                   <hwnd> TAB <1 when IsHungAppWindow, else 0> TAB <title>
//   boxes close PID                 posts WM_CLOSE to every top-level window of process PID;
//                                   exit 1 if it has none
//
// The text of a message box is the text of its child control 0xFFFF.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Box {
    HWND hwnd;
    std::string caption;
    std::string text;
};

std::string WindowText(HWND hwnd) {
    int length = GetWindowTextLengthA(hwnd);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    int got = GetWindowTextA(hwnd, &text[0], length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

BOOL CALLBACK FindTextControl(HWND child, LPARAM param) {
    if ((GetDlgCtrlID(child) & 0xFFFF) == 0xFFFF) {
        *reinterpret_cast<HWND*>(param) = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectBox(HWND hwnd, LPARAM param) {
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    if (std::strcmp(cls, "#32770") != 0) {
        return TRUE;
    }
    HWND text = nullptr;
    EnumChildWindows(hwnd, FindTextControl, reinterpret_cast<LPARAM>(&text));
    auto* boxes = reinterpret_cast<std::vector<Box>*>(param);
    boxes->push_back({hwnd, WindowText(hwnd), text ? WindowText(text) : std::string()});
    return TRUE;
}

std::vector<Box> Boxes() {
    std::vector<Box> boxes;
    EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

struct ProcessWindows {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectProcessWindow(HWND hwnd, LPARAM param) {
    auto* wanted = reinterpret_cast<ProcessWindows*>(param);
    DWORD owner = 0;
    if (GetWindowThreadProcessId(hwnd, &owner) != 0 && owner == wanted->processId) {
        wanted->found.push_back(hwnd);
    }
    return TRUE;
}

std::vector<HWND> WindowsOf(const char* pid) {
    ProcessWindows wanted{static_cast<DWORD>(std::strtoul(pid, nullptr, 10)), {}};
    EnumWindows(CollectProcessWindow, reinterpret_cast<LPARAM>(&wanted));
    return wanted.found;
}

void Print(const Box& box) {
    std::printf("%lu\t%s\t%s\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(box.hwnd)),
                box.caption.c_str(), box.text.c_str());
}

int Usage() {
    std::fprintf(stderr, "usage: boxes list | boxes wait|gone CAPTION TIMEOUT_MS | boxes "
                         "confirm CAPTION | boxes windows|close PID\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        for (const Box& box : Boxes()) {
            Print(box);
        }
        return 0;
    }
    bool wait = argc == 4 && std::strcmp(argv[1], "wait") == 0;
    bool gone = argc == 4 && std::strcmp(argv[1], "gone") == 0;
    if (wait || gone) {
        DWORD timeout = std::strtoul(argv[3], nullptr, 10);
        DWORD start = GetTickCount();
        for (;;) {
            bool found = false;
            for (const Box& box : Boxes()) {
                if (box.caption == argv[2]) {
                    if (wait) {
                        Print(box);
                    }
                    found = true;
                }
            }
            if (found == wait) {
                return 0;
            }
            if (GetTickCount() - start >= timeout) {
                return 1;
            }
            Sleep(50);
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "confirm") == 0) {
        bool found = false;
        for (const Box& box : Boxes()) {
            if (box.caption == argv[2]) {
                PostMessageA(box.hwnd, WM_COMMAND, IDOK, 0);
                found = true;
            }
        }
        return found ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "windows") == 0) {
        for (HWND hwnd : WindowsOf(argv[2])) {
            std::printf("%lu\t%d\t%s\n",
                        static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(hwnd)),
                        IsHungAppWindow(hwnd) ? 1 : 0, WindowText(hwnd).c_str());
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
        std::vector<HWND> found = WindowsOf(argv[2]);
        for (HWND hwnd : found) {
            PostMessageA(hwnd, WM_CLOSE, 0, 0);
        }
        return found.empty() ? 1 : 0;
    }
    return Usage();
}
