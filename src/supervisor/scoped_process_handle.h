// Owns one handle of the process part of the boundary (a process snapshot or
// an opened process) and closes it through ProcessApi::CloseHandle. Move-only.
//
// Both failure values of the calls that hand out such handles, 0 (OpenProcess)
// and INVALID_HANDLE_VALUE (the snapshot), count as "no handle": nothing is
// closed for them. A failed close is not reported; nothing above looks at it.
#pragma once

#include <utility>

#include "platform/process_api.h"

namespace palvex::supervisor {

class ScopedProcessHandle {
public:
    ScopedProcessHandle(platform::ProcessApi& processes, platform::Handle handle)
        : processes_(&processes), handle_(handle) {}
    ScopedProcessHandle(ScopedProcessHandle&& other) noexcept
        : processes_(other.processes_), handle_(std::exchange(other.handle_, 0)) {}
    ScopedProcessHandle& operator=(ScopedProcessHandle&& other) noexcept {
        if (this != &other) {
            Close();
            processes_ = other.processes_;
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    ScopedProcessHandle(const ScopedProcessHandle&) = delete;
    ScopedProcessHandle& operator=(const ScopedProcessHandle&) = delete;
    ~ScopedProcessHandle() { Close(); }

    platform::Handle Get() const { return handle_; }
    bool IsValid() const { return handle_ != 0 && handle_ != platform::kInvalidHandleValue; }

    void Close() {
        if (IsValid()) {
            processes_->CloseHandle(handle_);
        }
        handle_ = 0;
    }

private:
    platform::ProcessApi* processes_;
    platform::Handle handle_;
};

} // namespace palvex::supervisor
