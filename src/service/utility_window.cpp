/*
 * Makes and destroys hidden popup tool windows of one shared class, each with its own bound
 * method. CreateUtilityWindow makes sure the class is registered with the default procedure,
 * creates the window, then binds the method and installs it as the window's procedure.
 * DestroyUtilityWindow reads that procedure back before destroying the window and releases the
 * binding afterwards.
 */
#include "service/utility_window.h"

#include <utility>

namespace palvex::service {

platform::WindowHandle CreateUtilityWindow(platform::WindowApi& windows,
                                           platform::WindowMethod method) {
    const platform::WindowProcAddress defaultProc = windows.DefWindowProcAddress();
    platform::WndClass existing;
    bool registered = windows.GetClassInfoA(0, kUtilityWindowClass, &existing);
    // A class already registered with a different procedure is replaced, so every window starts on
    // the default procedure and only its installed binding differs.
    if (!registered || existing.windowProc != defaultProc) {
        if (registered) {
            windows.UnregisterClassA(kUtilityWindowClass, 0);
        }
        platform::WndClass utilityClass;
        utilityClass.windowProc = defaultProc;
        utilityClass.className = kUtilityWindowClass;
        // A failed registration shows as the failed creation below.
        windows.RegisterClassA(utilityClass);
    }
    platform::WindowHandle window = windows.CreateWindowExA(
        platform::kWsExToolWindow, kUtilityWindowClass, "", platform::kWsPopup, 0, 0, 0, 0, 0, 0);
    if (window == 0 || !method) {
        return window;
    }
    platform::WindowProcAddress proc = windows.BindWindowProc(std::move(method));
    if (proc == 0) {
        // Destroyed so that the caller gets 0 and no window is left without its method.
        windows.DestroyWindow(window);
        return 0;
    }
    windows.SetWindowLongA(window, platform::kGwlWndProc, proc);
    return window;
}

void DestroyUtilityWindow(platform::WindowApi& windows, platform::WindowHandle window) {
    if (window == 0) {
        return;
    }
    platform::WindowProcAddress proc = windows.GetWindowLongA(window, platform::kGwlWndProc);
    windows.DestroyWindow(window);
    // The binding is released only after the window is gone: destroying it
    // still sends it messages.
    if (proc != 0 && proc != windows.DefWindowProcAddress()) {
        windows.ReleaseWindowProc(proc);
    }
}

} // namespace palvex::service
