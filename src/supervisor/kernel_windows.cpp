#include "supervisor/kernel_windows.h"

#include <utility>

namespace palvex::supervisor {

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
                if (owner != found.end()) {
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
