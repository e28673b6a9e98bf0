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

void Print(const Box& box) {
    std::printf("%lu\t%s\t%s\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(box.hwnd)),
                box.caption.c_str(), box.text.c_str());
}

int Usage() {
    std::fprintf(stderr, "usage: boxes list | boxes wait|gone CAPTION TIMEOUT_MS | boxes "
                         "confirm CAPTION\n");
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
    return Usage();
}
