// Threads, events, waits, pauses and the system's millisecond count
// (CreateThread, SuspendThread, ResumeThread, WaitForSingleObject, CreateEventA,
// SetEvent, ResetEvent, Sleep, GetTickCount, ...).
//
// Results and failures are those of the Win32 calls of the same names; a
// failed call sets the thread's last-error code (ErrorApi).
#pragma once

#include <functional>

#include "platform/types.h"

namespace palvex::platform {

constexpr Dword kWaitObject0 = 0;
constexpr Dword kWaitTimeout = 0x102;
constexpr Dword kWaitFailed = 0xFFFFFFFFu;

class ThreadApi {
public:
    virtual ~ThreadApi() = default;

    // Blocks the calling thread for about `milliseconds`.
    virtual void Sleep(Dword milliseconds) = 0;
    // Milliseconds since the system started; wraps around after about 49.7 days.
    virtual Dword GetTickCount() = 0;

    // Starts a thread running `body` at once (creation flags 0); its exit code
    // is what `body` returns. Returns 0 on failure. `threadId` may be null.
    virtual Handle CreateThread(std::function<Dword()> body, Dword* threadId) = 0;
    virtual Dword SuspendThread(Handle thread) = 0;
    virtual Dword ResumeThread(Handle thread) = 0;
    virtual bool GetExitCodeThread(Handle thread, Dword* exitCode) = 0;
    virtual Dword GetCurrentThreadId() = 0;

    // A manual-reset or auto-reset event, unnamed, no security attributes.
    virtual Handle CreateEventA(bool manualReset, bool initialState) = 0;
    virtual bool SetEvent(Handle event) = 0;
    virtual bool ResetEvent(Handle event) = 0;

    // Waits for a thread or an event: kWaitObject0, kWaitTimeout or kWaitFailed.
    virtual Dword WaitForSingleObject(Handle object, Dword milliseconds) = 0;

    // Closes a thread or event handle.
    virtual bool CloseHandle(Handle object) = 0;
};

} // namespace palvex::platform
