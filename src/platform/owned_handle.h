// The one owner of every operating-system handle the program holds: files, find searches,
// processes and snapshots, threads and events, registry keys, service control manager handles.
//
// An OwnedHandle is move-only and closes its handle once, in its destructor or in Reset, through
// the close call of its kind. It keeps the thread's last-error code across the close, so that a
// failure code read after a scope ends is the code of the call that failed, not of the clean-up.
// Each kind names the values that mean "no handle" (the failure values of the calls that hand
// such handles out); those are never closed. A failed close is not reported: nothing above can
// do anything about it.
#pragma once

#include <utility>

#include "platform/error_api.h"
#include "platform/file_api.h"
#include "platform/process_api.h"
#include "platform/registry_api.h"
#include "platform/service_api.h"
#include "platform/thread_api.h"

namespace palvex::platform {

// `Close` is the Api's member that closes a handle of this kind; `NoHandle` are the values that
// mean "none", the first of them being what an empty owner holds.
template <typename Api, typename HandleType, auto Close, HandleType... NoHandle> class OwnedHandle {
    static_assert(sizeof...(NoHandle) > 0, "a handle kind names at least one 'none' value");

public:
    static constexpr HandleType kNone = [] {
        HandleType values[] = {NoHandle...};
        return values[0];
    }();

    OwnedHandle() = default;
    OwnedHandle(Api& api, ErrorApi& errors, HandleType handle)
        : api_(&api), errors_(&errors), handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept
        : api_(other.api_), errors_(other.errors_), handle_(other.Release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            api_ = other.api_;
            errors_ = other.errors_;
            handle_ = other.Release();
        }
        return *this;
    }
    ~OwnedHandle() { Reset(); }

    HandleType Get() const { return handle_; }
    bool IsValid() const { return ((handle_ != NoHandle) && ...); }
    explicit operator bool() const { return IsValid(); }

    // Gives the handle up without closing it.
    HandleType Release() { return std::exchange(handle_, kNone); }

    // Closes the handle now, if there is one.
    void Reset() {
        HandleType handle = Release();
        if (api_ != nullptr && ((handle != NoHandle) && ...)) {
            Dword kept = errors_->GetLastError();
            (api_->*Close)(handle);
            errors_->SetLastError(kept);
        }
    }

private:
    Api* api_ = nullptr;
    ErrorApi* errors_ = nullptr;
    HandleType handle_ = kNone;
};

// A file opened with CreateFileA, or a folder or entry opened relative to one.
using OwnedFileHandle =
    OwnedHandle<FileApi, Handle, &FileApi::CloseHandle, kInvalidHandleValue, Handle{0}>;
// A search of FindFirstFileA.
using OwnedFindHandle =
    OwnedHandle<FileApi, Handle, &FileApi::FindClose, kInvalidHandleValue, Handle{0}>;
// A process snapshot (INVALID_HANDLE_VALUE on failure) or an opened process (0 on failure).
using OwnedProcessHandle =
    OwnedHandle<ProcessApi, Handle, &ProcessApi::CloseHandle, Handle{0}, kInvalidHandleValue>;
// Threads and events; their calls return 0 on failure.
using OwnedKernelHandle = OwnedHandle<ThreadApi, Handle, &ThreadApi::CloseHandle, Handle{0}>;
// The service control manager and the services opened through it.
using OwnedScHandle =
    OwnedHandle<ServiceApi, ScHandle, &ServiceApi::CloseServiceHandle, ScHandle{0}>;
// A registry key opened with RegOpenKeyExA or RegCreateKeyExA.
using OwnedRegKey = OwnedHandle<RegistryApi, RegKey, &RegistryApi::RegCloseKey, RegKey{0}>;

} // namespace palvex::platform
