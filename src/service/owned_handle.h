// Move-only owners of the operating-system handles the service host holds: kernel objects
// (threads, events) and service control manager handles.
//
// Each owner closes its handle once, in its destructor or in Reset, and keeps the thread's
// last-error code across the close, so that a failure code read after a scope ends is the code
// of the call that failed, not of the clean-up. A handle of 0 means "none" and is never closed.
#pragma once

#include <utility>

#include "platform/platform.h"

namespace palvex::service {

template <typename Api, typename HandleType, bool (Api::*Close)(HandleType)> class OwnedHandle {
public:
    OwnedHandle() = default;
    OwnedHandle(Api& api, platform::ErrorApi& errors, HandleType handle)
        : api_(&api), errors_(&errors), handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept
        : api_(other.api_), errors_(other.errors_), handle_(std::exchange(other.handle_, 0)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            api_ = other.api_;
            errors_ = other.errors_;
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    ~OwnedHandle() { Reset(); }

    HandleType Get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }

    void Reset() {
        if (handle_ != 0 && api_ != nullptr) {
            platform::Dword kept = errors_->GetLastError();
            (api_->*Close)(handle_);
            errors_->SetLastError(kept);
        }
        handle_ = 0;
    }

private:
    Api* api_ = nullptr;
    platform::ErrorApi* errors_ = nullptr;
    HandleType handle_ = 0;
};

// Threads and events.
using OwnedKernelHandle =
    OwnedHandle<platform::ThreadApi, platform::Handle, &platform::ThreadApi::CloseHandle>;
// The service control manager and the services opened through it.
using OwnedScHandle = OwnedHandle<platform::ServiceApi, platform::ScHandle,
                                  &platform::ServiceApi::CloseServiceHandle>;

} // namespace palvex::service
