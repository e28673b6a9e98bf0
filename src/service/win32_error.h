// EWin32Error: the failure of an operating-system call, carrying the system's error code.
//
// Its message is "Win32 Error.  Code: <code>." followed by a line feed and the system's text for
// the code (trailing blanks, control characters and full stops removed), or "A Win32 API
// function failed" for code 0. Building the message never fails: a code without a system text
// gives an empty second line.
#pragma once

#include <string>

#include "files/failures.h"
#include "platform/eventlog_api.h"

namespace palvex::service {

class EWin32Error : public files::Exception {
public:
    EWin32Error(platform::EventLogApi& eventLog, platform::Dword errorCode);
    platform::Dword ErrorCode() const noexcept { return errorCode_; }

private:
    platform::Dword errorCode_;
};

// The message of an EWin32Error for `errorCode` whose system text is `systemText`.
std::string Win32ErrorMessage(platform::Dword errorCode, const std::string& systemText);

} // namespace palvex::service
