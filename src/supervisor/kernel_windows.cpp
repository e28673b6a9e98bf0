#include "supervisor/kernel_windows.h"

#include <cctype>
#include <string>
#include <utility>

namespace palvex::supervisor {

namespace {

// Class names compare without regard to case, as the system compares them.
bool SameClass(const char* name, const char* wanted) {
    for (; *name != '\0' && *wanted != '\0'; ++name, ++wanted) {
        if (std::tolower(static_cast<unsigned char>(*name)) !=
            std::tolower(static_cast<unsigned char>(*wanted))) {
            return false;
        }
    }
    return *name == *wanted;
}

// A window of the input methods, which the system makes for the thread.
bool InputMethodWindow(platform::WindowApi& windows, platform::WindowHandle window) {
    // Longer than any class the system allows (256), so a name is never cut.
    char name[258] = {};
    if (windows.GetClassNameA(window, name, sizeof name) == 0) {
        return false;
    }
    return SameClass(name, "IME") || SameClass(name, "MSCTFIME UI");
}

} // namespace

KernelWindowMap FindKernelWindows(platform::WindowApi& windows,
                                  const std::vector<platform::Dword>& processIds) {
    KernelWindowMap found;
    for (platform::Dword processId : processIds) {
        found[processId];
    }
    if (found.empty()) {
        return found;
    }
    windows.EnumWindows(
        [&windows, &found](platform::WindowHandle window, platform::LParam) {
            platform::Dword processId = 0;
            if (windows.GetWindowThreadProcessId(window, &processId) != 0) {
                auto owner = found.find(processId);
                if (owner != found.end() && !InputMethodWindow(windows, window)) {
                    owner->second.push_back(window);
                }
            }
            return true;
        },
        0);
    return found;
}

std::vector<platform::WindowHandle> FindKernelWindows(platform::WindowApi& windows,
                                                      platform::Dword processId) {
    return std::move(
        FindKernelWindows(windows, std::vector<platform::Dword>{processId})[processId]);
}

} // namespace palvex::supervisor
