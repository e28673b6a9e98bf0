/*
 * Maps WindowApi onto user32 and kernel32, casting integer handles to HWND and HINSTANCE and
 * copying between MSG and WindowMessage. BindWindowProc writes one executable thunk per method
 * into its own page; the thunk overwrites the window-handle argument with a pointer to a heap
 * Binding and jumps to BoundWindowProc, which wraps the message in a MessageRecord, runs the
 * method and returns its result. Thunk addresses are kept in thunks_ under mutex_, so
 * ReleaseWindowProc and the destructor free only thunks this object made, each with its binding.
 * EnumWindows passes its function object through one common callback the same way.
 */
#include "platform/win32/win32_windowing.h"

#include <cstring>
#include <exception>
#include <memory>

#include "platform/win32/windows_include.h"

namespace palvex::platform::win32 {
namespace {

#if !defined(__i386__)
#error "window procedure thunks are made for 32-bit x86"
#endif

HWND ToWindow(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}
WindowHandle FromWindow(HWND window) {
    return reinterpret_cast<WindowHandle>(window);
}
HINSTANCE ToInstance(ModuleHandle instance) {
    // A module handle of 0 means the program's own executable, which GetModuleHandleA(nullptr)
    // returns.
    return instance == 0 ? ::GetModuleHandleA(nullptr) : reinterpret_cast<HINSTANCE>(instance);
}

struct Binding {
    // Allocated per thunk and reached both from the thunk's code and from its binding field;
    // deleted only by ReleaseWindowProc or the destructor.
    WindowMethod method;
};

// The common window procedure of every thunk. The thunk has replaced the
// window handle argument with its binding.
LRESULT CALLBACK BoundWindowProc(HWND bindingInPlaceOfWindow, UINT message, WPARAM wParam,
                                 LPARAM lParam) {
    // Because the window handle argument was overwritten, the method is never told which window
    // the message is for.
    auto* binding = reinterpret_cast<Binding*>(bindingInPlaceOfWindow);
    MessageRecord record;
    record.msg = message;
    record.wParam = wParam;
    record.lParam = lParam;
    try {
        // The record's result starts at 0, so a method that leaves it alone returns 0 to the
        // system.
        binding->method(record);
    } catch (...) {
        // A failure must not unwind through the system's frames; the bound
        // methods catch their own, so this is a fault of the program.
        std::terminate();
    }
    return record.result;
}

// mov dword ptr [esp+4], imm32 ; jmp rel32
constexpr std::size_t kThunkSize = 13;

// The binding pointer sits right after the code so ReleaseWindowProc and the destructor can
// recover it from the procedure address alone; the page stays readable after it is made
// executable.
struct Thunk {
    // BindWindowProc fills bytes 0 to 3 with the start of the store named above, 4 to 7 with the
    // binding pointer, 8 with the jump and 9 to 12 with its displacement, using all 13 bytes.
    unsigned char code[kThunkSize];
    Binding* binding;
};

void ToMessage(const MSG& from, WindowMessage* to) {
    to->window = FromWindow(from.hwnd);
    to->message = from.message;
    to->wParam = from.wParam;
    to->lParam = from.lParam;
    to->time = from.time;
    to->x = from.pt.x;
    to->y = from.pt.y;
}

MSG FromMessage(const WindowMessage& from) {
    // Zero-initialising fills the MSG fields that WindowMessage does not carry.
    MSG to{};
    to.hwnd = ToWindow(from.window);
    to.message = from.message;
    to.wParam = from.wParam;
    to.lParam = from.lParam;
    to.time = from.time;
    to.pt.x = from.x;
    to.pt.y = from.y;
    return to;
}

// What the common EnumWindows callback receives through its LParam.
struct Enumeration {
    // The callback outlives the listing because ::EnumWindows returns only after the last call to
    // EnumerationStep.
    const EnumWindowsCallback* callback;
    LParam lParam;
    // Set when the callback threw, so EnumWindows can report the failure after the listing has
    // stopped.
    bool failed;
};

BOOL CALLBACK EnumerationStep(HWND window, LPARAM lParam) {
    auto* enumeration = reinterpret_cast<Enumeration*>(lParam);
    try {
        // A false answer from the callback maps to FALSE, which ends the listing.
        return (*enumeration->callback)(FromWindow(window), enumeration->lParam) ? TRUE : FALSE;
    } catch (...) {
        // A failure must not unwind through user32's frames.
        enumeration->failed = true;
        return FALSE;
    }
}

} // namespace

Win32Windowing::~Win32Windowing() {
    // The set is swapped out under the lock and emptied outside it, so the lock is not held across
    // the VirtualFree calls.
    std::set<WindowProcAddress> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(thunks_);
    }
    for (WindowProcAddress proc : left) {
        auto* thunk = reinterpret_cast<Thunk*>(proc);
        // Each remaining thunk still owns its binding, which is deleted before the page holding
        // the pointer to it is released.
        delete thunk->binding;
        ::VirtualFree(thunk, 0, MEM_RELEASE);
    }
}

bool Win32Windowing::GetClassInfoA(ModuleHandle instance, const std::string& className,
                                   WndClass* wndClass) {
    WNDCLASSA info{};
    // Returns false and leaves wndClass untouched when the class is not registered for that
    // module.
    if (!::GetClassInfoA(ToInstance(instance), className.c_str(), &info)) {
        return false;
    }
    // A null wndClass only tests whether the class exists.
    if (wndClass != nullptr) {
        wndClass->style = info.style;
        wndClass->windowProc = reinterpret_cast<WindowProcAddress>(info.lpfnWndProc);
        wndClass->classExtra = info.cbClsExtra;
        wndClass->windowExtra = info.cbWndExtra;
        wndClass->instance = reinterpret_cast<ModuleHandle>(info.hInstance);
        wndClass->icon = reinterpret_cast<Handle>(info.hIcon);
        wndClass->cursor = reinterpret_cast<Handle>(info.hCursor);
        wndClass->background = reinterpret_cast<Handle>(info.hbrBackground);
        // A null menu name becomes the empty string, which RegisterClassA turns back into null, so
        // a class read here can be registered again unchanged.
        wndClass->menuName = info.lpszMenuName != nullptr ? info.lpszMenuName : "";
        // The class name comes from the argument, not from the WNDCLASSA the system filled in.
        wndClass->className = className;
    }
    return true;
}

Word Win32Windowing::RegisterClassA(const WndClass& wndClass) {
    WNDCLASSA info{};
    info.style = wndClass.style;
    info.lpfnWndProc = reinterpret_cast<WNDPROC>(wndClass.windowProc);
    info.cbClsExtra = wndClass.classExtra;
    info.cbWndExtra = wndClass.windowExtra;
    info.hInstance = ToInstance(wndClass.instance);
    info.hIcon = reinterpret_cast<HICON>(wndClass.icon);
    info.hCursor = reinterpret_cast<HCURSOR>(wndClass.cursor);
    info.hbrBackground = reinterpret_cast<HBRUSH>(wndClass.background);
    info.lpszMenuName = wndClass.menuName.empty() ? nullptr : wndClass.menuName.c_str();
    info.lpszClassName = wndClass.className.c_str();
    // The c_str pointers stay valid for the whole call because wndClass is held by reference.
    return ::RegisterClassA(&info);
}

bool Win32Windowing::UnregisterClassA(const std::string& className, ModuleHandle instance) {
    return ::UnregisterClassA(className.c_str(), ToInstance(instance)) != FALSE;
}

WindowHandle Win32Windowing::CreateWindowExA(Dword exStyle, const std::string& className,
                                             const std::string& windowName, Dword style, int x,
                                             int y, int width, int height, WindowHandle parent,
                                             ModuleHandle instance) {
    // The menu and creation parameter are always null, as the interface leaves them out.
    return FromWindow(::CreateWindowExA(exStyle, className.c_str(), windowName.c_str(), style, x, y,
                                        width, height, ToWindow(parent), nullptr,
                                        ToInstance(instance), nullptr));
}

bool Win32Windowing::DestroyWindow(WindowHandle window) {
    return ::DestroyWindow(ToWindow(window)) != FALSE;
}

WindowProcAddress Win32Windowing::SetWindowLongA(WindowHandle window, int index,
                                                 WindowProcAddress newLong) {
    // The LONG casts hold procedure addresses whole only because the build is limited to 32-bit
    // x86.
    return static_cast<WindowProcAddress>(
        ::SetWindowLongA(ToWindow(window), index, static_cast<LONG>(newLong)));
}

WindowProcAddress Win32Windowing::GetWindowLongA(WindowHandle window, int index) {
    return static_cast<WindowProcAddress>(::GetWindowLongA(ToWindow(window), index));
}

LResult Win32Windowing::DefWindowProcA(WindowHandle window, Dword message, WParam wParam,
                                       LParam lParam) {
    return ::DefWindowProcA(ToWindow(window), message, wParam, lParam);
}

WindowProcAddress Win32Windowing::DefWindowProcAddress() {
    return reinterpret_cast<WindowProcAddress>(&::DefWindowProcA);
}

WindowProcAddress Win32Windowing::BindWindowProc(WindowMethod method) {
    // The unique_ptr owns the binding until the thunk is complete and protected, so every early
    // return below frees it.
    auto binding = std::make_unique<Binding>(Binding{std::move(method)});
    // VirtualAlloc hands out whole pages, so the thunk's protection can be changed without
    // affecting any other data.
    void* memory = ::VirtualAlloc(nullptr, sizeof(Thunk), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (memory == nullptr) {
        // The last error left here is VirtualAlloc's.
        return 0;
    }
    auto* thunk = static_cast<Thunk*>(memory);
    // Casting pointers to uint32_t keeps them whole only on the 32-bit build required above.
    auto bindingValue = reinterpret_cast<std::uint32_t>(binding.get());
    auto target = reinterpret_cast<std::uint32_t>(&BoundWindowProc);
    auto next = reinterpret_cast<std::uint32_t>(thunk->code) + kThunkSize;
    // The displacement counts from the byte after the thunk's code: with code at 0x1000 and
    // BoundWindowProc at 0x5000, next is 0x100D and jump is 0x3FF3. Unsigned subtraction wraps, so
    // a target below the thunk gives the matching negative displacement.
    std::uint32_t jump = target - next;
    const unsigned char head[4] = {0xC7, 0x44, 0x24, 0x04};
    std::memcpy(thunk->code, head, sizeof head);
    std::memcpy(thunk->code + 4, &bindingValue, 4);
    thunk->code[8] = 0xE9;
    std::memcpy(thunk->code + 9, &jump, 4);
    // The same pointer is kept outside the code so it can be read back without parsing the
    // instruction.
    thunk->binding = binding.get();
    DWORD old = 0;
    // The page is written while read-write and only then made execute-read, so it is never
    // writable and executable at once.
    if (!::VirtualProtect(memory, sizeof(Thunk), PAGE_EXECUTE_READ, &old)) {
        // The error is saved because VirtualFree could overwrite it; the binding is still freed by
        // the unique_ptr.
        DWORD error = ::GetLastError();
        ::VirtualFree(memory, 0, MEM_RELEASE);
        ::SetLastError(error);
        return 0;
    }
    ::FlushInstructionCache(::GetCurrentProcess(), memory, sizeof(Thunk));
    // From here on the thunk's record owns the binding, and only ReleaseWindowProc or the
    // destructor deletes it.
    binding.release();
    auto proc = reinterpret_cast<WindowProcAddress>(memory);
    std::lock_guard<std::mutex> lock(mutex_);
    thunks_.insert(proc);
    return proc;
}

void Win32Windowing::ReleaseWindowProc(WindowProcAddress proc) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An address this object did not make, or has already released, is ignored, so releasing
        // it a second time does nothing.
        if (thunks_.erase(proc) == 0) {
            return;
        }
    }
    auto* thunk = reinterpret_cast<Thunk*>(proc);
    delete thunk->binding;
    ::VirtualFree(thunk, 0, MEM_RELEASE);
}

int Win32Windowing::GetWindowTextA(WindowHandle window, char* buffer, int maxCount) {
    return ::GetWindowTextA(ToWindow(window), buffer, maxCount);
}

bool Win32Windowing::ShowOwnedPopups(WindowHandle window, bool show) {
    return ::ShowOwnedPopups(ToWindow(window), show) != FALSE;
}

WindowHandle Win32Windowing::GetCapture() {
    return FromWindow(::GetCapture());
}

bool Win32Windowing::EnumWindows(const EnumWindowsCallback& callback, LParam lParam) {
    // Lives on this frame and reaches EnumerationStep as the LPARAM; the caller's own lParam is
    // passed on unchanged.
    Enumeration enumeration{&callback, lParam, false};
    BOOL result = ::EnumWindows(&EnumerationStep, reinterpret_cast<LPARAM>(&enumeration));
    // Whatever the callback threw, the failure is reported as ERROR_NOT_ENOUGH_MEMORY.
    if (enumeration.failed) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return result != FALSE;
}

Dword Win32Windowing::GetWindowThreadProcessId(WindowHandle window, Dword* processId) {
    // Starting at 0 means processId receives 0 if the call stores nothing.
    DWORD process = 0;
    DWORD thread = ::GetWindowThreadProcessId(ToWindow(window), &process);
    if (processId != nullptr) {
        *processId = process;
    }
    return thread;
}

bool Win32Windowing::IsHungAppWindow(WindowHandle window) {
    return ::IsHungAppWindow(ToWindow(window)) != FALSE;
}

int Win32Windowing::GetClassNameA(WindowHandle window, char* className, int maxCount) {
    return ::GetClassNameA(ToWindow(window), className, maxCount);
}

TimerId Win32Windowing::SetTimer(WindowHandle window, TimerId id, Dword elapse) {
    return ::SetTimer(ToWindow(window), id, elapse, nullptr);
}

bool Win32Windowing::KillTimer(WindowHandle window, TimerId id) {
    return ::KillTimer(ToWindow(window), id) != FALSE;
}

bool Win32Windowing::PeekMessageA(WindowMessage* msg, WindowHandle window, Dword filterMin,
                                  Dword filterMax, Dword removeMsg) {
    MSG message{};
    if (!::PeekMessageA(&message, ToWindow(window), filterMin, filterMax, removeMsg)) {
        return false;
    }
    // The message is removed or kept as removeMsg says even when msg is null.
    if (msg != nullptr) {
        ToMessage(message, msg);
    }
    return true;
}

int Win32Windowing::GetMessageA(WindowMessage* msg, WindowHandle window, Dword filterMin,
                                Dword filterMax) {
    MSG message{};
    BOOL result = ::GetMessageA(&message, ToWindow(window), filterMin, filterMax);
    // On -1 msg is left untouched; on 0 it still receives the WM_QUIT message itself.
    if (result != -1 && msg != nullptr) {
        ToMessage(message, msg);
    }
    return result;
}

bool Win32Windowing::TranslateMessage(const WindowMessage& msg) {
    // Rebuilt from WindowMessage, so any MSG fields beyond it are zero.
    MSG message = FromMessage(msg);
    return ::TranslateMessage(&message) != FALSE;
}

LResult Win32Windowing::DispatchMessageA(const WindowMessage& msg) {
    MSG message = FromMessage(msg);
    return ::DispatchMessageA(&message);
}

bool Win32Windowing::WaitMessage() {
    return ::WaitMessage() != FALSE;
}

Dword Win32Windowing::MsgWaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                                Dword milliseconds, Dword wakeMask) {
    // Equal sizes let the caller's array be passed to Win32 without copying.
    static_assert(sizeof(Handle) == sizeof(HANDLE), "handles are HANDLEs");
    return ::MsgWaitForMultipleObjects(count, reinterpret_cast<const HANDLE*>(handles),
                                       waitAll ? TRUE : FALSE, milliseconds, wakeMask);
}

bool Win32Windowing::PostMessageA(WindowHandle window, Dword message, WParam wParam,
                                  LParam lParam) {
    return ::PostMessageA(ToWindow(window), message, wParam, lParam) != FALSE;
}

bool Win32Windowing::PostThreadMessageA(Dword threadId, Dword message, WParam wParam,
                                        LParam lParam) {
    return ::PostThreadMessageA(threadId, message, wParam, lParam) != FALSE;
}

LResult Win32Windowing::SendMessageA(WindowHandle window, Dword message, WParam wParam,
                                     LParam lParam) {
    return ::SendMessageA(ToWindow(window), message, wParam, lParam);
}

int Win32Windowing::MessageBoxA(WindowHandle owner, const std::string& text,
                                const std::string& caption, Dword type) {
    return ::MessageBoxA(ToWindow(owner), text.c_str(), caption.c_str(), type);
}

std::string Win32Windowing::GetCommandLineA() {
    const char* line = ::GetCommandLineA();
    // A null command line is returned as an empty string.
    return line != nullptr ? std::string(line) : std::string();
}

bool Win32Windowing::OemToCharA(const char* source, char* destination) {
    return ::OemToCharA(source, destination) != FALSE;
}

Dword Win32Windowing::CharLowerBuffA(char* buffer, Dword length) {
    return ::CharLowerBuffA(buffer, length);
}

} // namespace palvex::platform::win32
