/*
 * Forwards sleeps, tick counts, threads, suspension, exit codes and events to Win32, with handles
 * crossing the interface as integers that ToHandle casts back. CreateThread hands the new thread a
 * heap copy of its body as the start parameter, and the common start routine ThreadStart takes
 * ownership of that copy, runs it and deletes it when the body returns.
 */
#include "platform/win32/win32_threads.h"

#include <memory>

#include "platform/win32/windows_include.h"

namespace palvex::platform::win32 {
namespace {

HANDLE ToHandle(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}

DWORD WINAPI ThreadStart(LPVOID parameter) {
    // Owning the copy here frees it when the body returns, and the body's result becomes the
    // thread's exit code.
    std::unique_ptr<std::function<Dword()>> body(static_cast<std::function<Dword()>*>(parameter));
    return (*body)();
}

} // namespace

void Win32Threads::Sleep(Dword milliseconds) {
    ::Sleep(milliseconds);
}

Dword Win32Threads::GetTickCount() {
    return ::GetTickCount();
}

Handle Win32Threads::CreateThread(std::function<Dword()> body, Dword* threadId) {
    // The body is copied to the heap because the new thread may run after this call has returned
    // and its frame is gone.
    auto* parameter = new std::function<Dword()>(std::move(body));
    DWORD id = 0;
    HANDLE thread = ::CreateThread(nullptr, 0, &ThreadStart, parameter, 0, &id);
    if (thread == nullptr) {
        DWORD error = ::GetLastError();
        // No thread will ever own the copy, so it is deleted here; the error code is saved around
        // the delete so callers still read CreateThread's error.
        delete parameter;
        ::SetLastError(error);
        return 0;
    }
    if (threadId != nullptr) {
        *threadId = id;
    }
    return reinterpret_cast<Handle>(thread);
}

Dword Win32Threads::SuspendThread(Handle thread) {
    return ::SuspendThread(ToHandle(thread));
}

Dword Win32Threads::ResumeThread(Handle thread) {
    return ::ResumeThread(ToHandle(thread));
}

bool Win32Threads::GetExitCodeThread(Handle thread, Dword* exitCode) {
    DWORD code = 0;
    BOOL ok = ::GetExitCodeThread(ToHandle(thread), &code);
    // exitCode is left untouched when the call fails.
    if (ok && exitCode != nullptr) {
        *exitCode = code;
    }
    return ok != FALSE;
}

Dword Win32Threads::GetCurrentThreadId() {
    return ::GetCurrentThreadId();
}

Handle Win32Threads::CreateEventA(bool manualReset, bool initialState) {
    return reinterpret_cast<Handle>(::CreateEventA(nullptr, manualReset, initialState, nullptr));
}

bool Win32Threads::SetEvent(Handle event) {
    return ::SetEvent(ToHandle(event)) != FALSE;
}

bool Win32Threads::ResetEvent(Handle event) {
    return ::ResetEvent(ToHandle(event)) != FALSE;
}

Dword Win32Threads::WaitForSingleObject(Handle object, Dword milliseconds) {
    return ::WaitForSingleObject(ToHandle(object), milliseconds);
}

bool Win32Threads::CloseHandle(Handle object) {
    return ::CloseHandle(ToHandle(object)) != FALSE;
}

} // namespace palvex::platform::win32
