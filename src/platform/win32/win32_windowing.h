// Windows, window procedures, timers, messages and message boxes forwarded to
// Windows: each method translates types and calls the Win32 function of the
// same name, nothing more. BindWindowProc makes a small machine-code thunk
// per bound method (32-bit x86): it puts the binding in the place of the
// window handle argument and jumps to one common window procedure.
#pragma once

#include <mutex>
#include <set>

#include "platform/window_api.h"

namespace palvex::platform::win32 {

// Owns every thunk it creates: each BindWindowProc result stays usable until ReleaseWindowProc or
// this object's destruction frees it, so the object must outlive every window whose procedure is
// such a thunk.
class Win32Windowing final : public WindowApi {
public:
    Win32Windowing() = default;
    ~Win32Windowing() override;
    // Copying is deleted because two copies would hold the same thunk addresses and both
    // destructors would free them.
    Win32Windowing(const Win32Windowing&) = delete;
    Win32Windowing& operator=(const Win32Windowing&) = delete;

    bool GetClassInfoA(ModuleHandle instance, const std::string& className,
                       WndClass* wndClass) override;
    Word RegisterClassA(const WndClass& wndClass) override;
    bool UnregisterClassA(const std::string& className, ModuleHandle instance) override;
    WindowHandle CreateWindowExA(Dword exStyle, const std::string& className,
                                 const std::string& windowName, Dword style, int x, int y,
                                 int width, int height, WindowHandle parent,
                                 ModuleHandle instance) override;
    bool DestroyWindow(WindowHandle window) override;
    WindowProcAddress SetWindowLongA(WindowHandle window, int index,
                                     WindowProcAddress newLong) override;
    WindowProcAddress GetWindowLongA(WindowHandle window, int index) override;
    LResult DefWindowProcA(WindowHandle window, Dword message, WParam wParam,
                           LParam lParam) override;
    WindowProcAddress DefWindowProcAddress() override;
    // Binds and releases made from different threads are serialised by mutex_; the bound method
    // runs on the thread that dispatches the window's messages.
    WindowProcAddress BindWindowProc(WindowMethod method) override;
    // Once this returns, the address must no longer be installed on any window, because its code
    // page has been freed.
    void ReleaseWindowProc(WindowProcAddress proc) override;
    int GetWindowTextA(WindowHandle window, char* buffer, int maxCount) override;
    bool ShowOwnedPopups(WindowHandle window, bool show) override;
    WindowHandle GetCapture() override;
    // A callback that throws is reported as a failed listing with ERROR_NOT_ENOUGH_MEMORY set.
    bool EnumWindows(const EnumWindowsCallback& callback, LParam lParam) override;
    Dword GetWindowThreadProcessId(WindowHandle window, Dword* processId) override;
    bool IsHungAppWindow(WindowHandle window) override;
    int GetClassNameA(WindowHandle window, char* className, int maxCount) override;
    // Because there is no timer procedure, each expiry arrives as a WM_TIMER message in the
    // window's queue.
    TimerId SetTimer(WindowHandle window, TimerId id, Dword elapse) override;
    bool KillTimer(WindowHandle window, TimerId id) override;
    bool PeekMessageA(WindowMessage* msg, WindowHandle window, Dword filterMin, Dword filterMax,
                      Dword removeMsg) override;
    int GetMessageA(WindowMessage* msg, WindowHandle window, Dword filterMin,
                    Dword filterMax) override;
    bool TranslateMessage(const WindowMessage& msg) override;
    LResult DispatchMessageA(const WindowMessage& msg) override;
    bool WaitMessage() override;
    // The handles are read as Win32 HANDLEs in place, which a static_assert on their sizes backs.
    Dword MsgWaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                    Dword milliseconds, Dword wakeMask) override;
    bool PostMessageA(WindowHandle window, Dword message, WParam wParam, LParam lParam) override;
    bool PostThreadMessageA(Dword threadId, Dword message, WParam wParam, LParam lParam) override;
    LResult SendMessageA(WindowHandle window, Dword message, WParam wParam, LParam lParam) override;
    int MessageBoxA(WindowHandle owner, const std::string& text, const std::string& caption,
                    Dword type) override;
    std::string GetCommandLineA() override;
    // No buffer size is passed, so destination must have room for all of source plus its NUL.
    bool OemToCharA(const char* source, char* destination) override;
    Dword CharLowerBuffA(char* buffer, Dword length) override;

private:
    // Guards only thunks_; thunk pages and bindings are freed after it is released.
    std::mutex mutex_;
    // The thunks this object made and has not released yet.
    std::set<WindowProcAddress> thunks_;
};

} // namespace palvex::platform::win32
