// GetLastError / SetLastError forwarded to Windows.
#pragma once

#include "platform/error_api.h"

namespace palvex::platform::win32 {

class Win32Errors final : public ErrorApi {
public:
    Dword GetLastError() override;
    void SetLastError(Dword code) override;
};

} // namespace palvex::platform::win32
