// The real operating system: one object of each Win32 forwarder, bundled as a
// Platform. Built once, in the program's entry point (and in the Windows test
// executable).
#pragma once

#include "platform/platform.h"
#include "platform/win32/win32_errors.h"
#include "platform/win32/win32_eventlog.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_processes.h"
#include "platform/win32/win32_random.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_security.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_threads.h"
#include "platform/win32/win32_windowing.h"

namespace palvex::platform::win32 {

class Win32Platform {
public:
    Platform platform() {
        return Platform{errors_,  files_,    registry_, text_,     processes_, threads_,
                        windows_, services_, eventLog_, security_, random_};
    }

private:
    Win32Errors errors_;
    Win32Files files_;
    Win32Registry registry_;
    Win32Text text_;
    Win32Processes processes_;
    Win32Threads threads_;
    Win32Windowing windows_;
    Win32Services services_;
    Win32EventLog eventLog_;
    Win32Security security_;
    Win32Random random_;
};

} // namespace palvex::platform::win32
