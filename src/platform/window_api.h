// Window classes, hidden windows and their window procedures, window timers,
// message queues, message boxes, the command line and the few text helpers of
// user32 that the host needs.
//
// Each method is the Win32 call of the same name with the arguments the logic
// passes; results and failures are those of the Win32 calls: a failed call
// returns 0 / false (GetMessageA: -1) and sets the thread's last-error code
// (ErrorApi). Message queues are per thread, as on Windows: PostThreadMessageA,
// PeekMessageA, GetMessageA and WaitMessage work on whatever thread calls them.
//
// A window's messages are brought to an object's method the Win32 way: the
// method is made into a window procedure address (BindWindowProc, a thunk on
// Windows), and that address is installed with SetWindowLongA(GWL_WNDPROC).
// ReleaseWindowProc frees such an address again; it ignores addresses it did
// not make.
//
// Top-level windows of any process are listed with EnumWindows, whose callback
// is a function object here (on Windows one common callback calls it through
// the LParam) and sees the caller's LParam unchanged; GetWindowThreadProcessId
// and IsHungAppWindow look at such a window without sending it anything, so
// they never wait for its program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/types.h"

namespace palvex::platform {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
// A window procedure's address (WNDPROC), as GetWindowLongA(GWL_WNDPROC) gives it.
using WindowProcAddress = std::intptr_t;
using TimerId = std::uintptr_t;

// Message numbers.
constexpr Dword kWmNull = 0x0000;
constexpr Dword kWmQuit = 0x0012;
constexpr Dword kWmQueryEndSession = 0x0011;
constexpr Dword kWmEndSession = 0x0016;
constexpr Dword kWmCancelMode = 0x001F;
constexpr Dword kWmClose = 0x0010;
constexpr Dword kWmTimer = 0x0113;
constexpr Dword kWmUser = 0x0400;

// MsgWaitForMultipleObjects: wake for any input, and the result when input came
// (WAIT_OBJECT_0 + the number of handles).
constexpr Dword kQsAllInput = 0x04FF;

// PeekMessageA removal flags.
constexpr Dword kPmNoRemove = 0x0000;
constexpr Dword kPmRemove = 0x0001;

// Window styles.
constexpr Dword kWsExToolWindow = 0x00000080;
constexpr Dword kWsPopup = 0x80000000u;
constexpr Dword kWsClipSiblings = 0x04000000;
constexpr Dword kWsCaption = 0x00C00000;
constexpr Dword kWsSysMenu = 0x00080000;
constexpr Dword kWsMinimizeBox = 0x00020000;

constexpr int kGwlWndProc = -4;

// MessageBoxA types and answers.
constexpr Dword kMbOk = 0x00000000;
constexpr Dword kMbIconHand = 0x00000010;     // MB_ICONERROR
constexpr Dword kMbIconAsterisk = 0x00000040; // MB_ICONINFORMATION
constexpr Dword kMbTaskModal = 0x00002000;
constexpr int kIdOk = 1;

constexpr Dword kErrorInvalidWindowHandle = 1400;
constexpr Dword kErrorCannotFindWndClass = 1407;
constexpr Dword kErrorClassAlreadyExists = 1410;
constexpr Dword kErrorClassDoesNotExist = 1411;
constexpr Dword kErrorInvalidThreadId = 1444;
constexpr Dword kErrorNoSystemResources = 1450;

// MSG.
struct WindowMessage {
    WindowHandle window = 0;
    Dword message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    Dword time = 0;
    Long x = 0;
    Long y = 0;
};

// WNDCLASSA, the menu and class names as texts.
struct WndClass {
    Dword style = 0;
    WindowProcAddress windowProc = 0;
    int classExtra = 0;
    int windowExtra = 0;
    ModuleHandle instance = 0;
    Handle icon = 0;
    Handle cursor = 0;
    Handle background = 0;
    std::string menuName;
    std::string className;
};

// What a bound object's method receives for each message of its window: the
// message number, its two parameters and the result, 0 on entry, which is
// handed back to the system.
struct MessageRecord {
    Dword msg = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    LResult result = 0;
};

// An object's message method. It must not let a failure escape: a window
// procedure returns into the system.
using WindowMethod = std::function<void(MessageRecord&)>;

// An EnumWindows callback (WNDENUMPROC): false stops the listing.
using EnumWindowsCallback = std::function<bool(WindowHandle window, LParam lParam)>;

class WindowApi {
public:
    virtual ~WindowApi() = default;

    // Window classes. `instance` 0 is the program's own module.
    virtual bool GetClassInfoA(ModuleHandle instance, const std::string& className,
                               WndClass* wndClass) = 0;
    // Returns the class atom, 0 on failure.
    virtual Word RegisterClassA(const WndClass& wndClass) = 0;
    virtual bool UnregisterClassA(const std::string& className, ModuleHandle instance) = 0;

    // Windows. `menu` and `param` are always null here and are left out.
    virtual WindowHandle CreateWindowExA(Dword exStyle, const std::string& className,
                                         const std::string& windowName, Dword style, int x, int y,
                                         int width, int height, WindowHandle parent,
                                         ModuleHandle instance) = 0;
    virtual bool DestroyWindow(WindowHandle window) = 0;
    // GWL_WNDPROC only: installs `newLong` and returns the previous procedure.
    virtual WindowProcAddress SetWindowLongA(WindowHandle window, int index,
                                             WindowProcAddress newLong) = 0;
    virtual WindowProcAddress GetWindowLongA(WindowHandle window, int index) = 0;
    virtual LResult DefWindowProcA(WindowHandle window, Dword message, WParam wParam,
                                   LParam lParam) = 0;
    // The address of DefWindowProcA, as a class's or window's procedure.
    virtual WindowProcAddress DefWindowProcAddress() = 0;
    // Makes `method` callable as a window procedure; 0 on failure.
    virtual WindowProcAddress BindWindowProc(WindowMethod method) = 0;
    virtual void ReleaseWindowProc(WindowProcAddress proc) = 0;
    virtual int GetWindowTextA(WindowHandle window, char* buffer, int maxCount) = 0;
    virtual bool ShowOwnedPopups(WindowHandle window, bool show) = 0;
    virtual WindowHandle GetCapture() = 0;

    // Other programs' windows. EnumWindows calls `callback` once per top-level
    // window until it returns false; it returns false (last error set) when the
    // listing failed, and also when the callback stopped it, as on Windows.
    virtual bool EnumWindows(const EnumWindowsCallback& callback, LParam lParam) = 0;
    // Returns the window's thread id (0 for a window that is gone) and stores
    // its process id in `processId` when that is not null.
    virtual Dword GetWindowThreadProcessId(WindowHandle window, Dword* processId) = 0;
    // Whether the window's thread has not taken messages for about 5 seconds.
    virtual bool IsHungAppWindow(WindowHandle window) = 0;
    // Copies the window's class name (cut to maxCount - 1 characters, ended
    // by a NUL) and returns its length; 0 for a window that is gone.
    virtual int GetClassNameA(WindowHandle window, char* className, int maxCount) = 0;

    // Window timers, without a timer procedure. SetTimer returns 0 on failure.
    virtual TimerId SetTimer(WindowHandle window, TimerId id, Dword elapse) = 0;
    virtual bool KillTimer(WindowHandle window, TimerId id) = 0;

    // Messages. A `window` of 0 and filters of 0, 0 mean every message of the
    // calling thread. GetMessageA returns 0 for WM_QUIT, -1 on failure.
    virtual bool PeekMessageA(WindowMessage* msg, WindowHandle window, Dword filterMin,
                              Dword filterMax, Dword removeMsg) = 0;
    virtual int GetMessageA(WindowMessage* msg, WindowHandle window, Dword filterMin,
                            Dword filterMax) = 0;
    virtual bool TranslateMessage(const WindowMessage& msg) = 0;
    virtual LResult DispatchMessageA(const WindowMessage& msg) = 0;
    virtual bool WaitMessage() = 0;
    // Waits for one of `count` kernel objects (`waitAll` false) or for new input of the kinds in
    // `wakeMask`: WAIT_OBJECT_0 + the index of a signalled object, WAIT_OBJECT_0 + `count` for
    // input, WAIT_TIMEOUT, or WAIT_FAILED.
    virtual Dword MsgWaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                            Dword milliseconds, Dword wakeMask) = 0;
    virtual bool PostMessageA(WindowHandle window, Dword message, WParam wParam, LParam lParam) = 0;
    virtual bool PostThreadMessageA(Dword threadId, Dword message, WParam wParam,
                                    LParam lParam) = 0;
    virtual LResult SendMessageA(WindowHandle window, Dword message, WParam wParam,
                                 LParam lParam) = 0;

    // A modal message box; returns the button chosen (kIdOk), 0 on failure.
    virtual int MessageBoxA(WindowHandle owner, const std::string& text, const std::string& caption,
                            Dword type) = 0;

    // The process's command line, as GetCommandLineA gives it.
    virtual std::string GetCommandLineA() = 0;

    // OemToCharA: `destination` may be `source` itself.
    virtual bool OemToCharA(const char* source, char* destination) = 0;
    // CharLowerBuffA: in place on `length` bytes; returns the bytes done.
    virtual Dword CharLowerBuffA(char* buffer, Dword length) = 0;
};

} // namespace palvex::platform
