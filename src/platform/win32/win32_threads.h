// Threads, events, waits and pauses forwarded to Windows.
#pragma once

#include "platform/thread_api.h"

namespace palvex::platform::win32 {

// Holds no state; each method is a direct forward, so any instance behaves the same as any other.
class Win32Threads final : public ThreadApi {
public:
    void Sleep(Dword milliseconds) override;
    Dword GetTickCount() override;
    // Returns 0 on failure with CreateThread's last error kept; threadId receives the id only when
    // it is not null.
    Handle CreateThread(std::function<Dword()> body, Dword* threadId) override;
    Dword SuspendThread(Handle thread) override;
    Dword ResumeThread(Handle thread) override;
    bool GetExitCodeThread(Handle thread, Dword* exitCode) override;
    Dword GetCurrentThreadId() override;
    Handle CreateEventA(bool manualReset, bool initialState) override;
    bool SetEvent(Handle event) override;
    bool ResetEvent(Handle event) override;
    Dword WaitForSingleObject(Handle object, Dword milliseconds) override;
    bool CloseHandle(Handle object) override;
};

} // namespace palvex::platform::win32
