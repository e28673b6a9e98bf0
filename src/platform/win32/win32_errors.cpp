/*
 * Passes the thread's last-error code straight between ErrorApi and Windows, in both directions.
 */
#include "platform/win32/win32_errors.h"

#include "platform/win32/windows_include.h"

namespace palvex::platform::win32 {

Dword Win32Errors::GetLastError() { return ::GetLastError(); }

void Win32Errors::SetLastError(Dword code) { ::SetLastError(code); }

} // namespace palvex::platform::win32
