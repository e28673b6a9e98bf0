// The whole operating-system boundary, as one bundle of narrow interfaces.
//
// The logic is handed a Platform and makes every operating-system call through
// it. The real one (src/platform/win32/) is built once, in the program's entry
// point; tests build the in-memory model of Windows (tests/model/). Nothing
// here fails by itself.
#pragma once

#include "platform/error_api.h"
#include "platform/eventlog_api.h"
#include "platform/file_api.h"
#include "platform/process_api.h"
#include "platform/random_api.h"
#include "platform/registry_api.h"
#include "platform/security_api.h"
#include "platform/service_api.h"
#include "platform/text_api.h"
#include "platform/thread_api.h"
#include "platform/window_api.h"

namespace palvex::platform {

struct Platform {
    ErrorApi& errors;
    FileApi& files;
    RegistryApi& registry;
    TextApi& text;
    ProcessApi& processes;
    ThreadApi& threads;
    WindowApi& windows;
    ServiceApi& services;
    EventLogApi& eventLog;
    SecurityApi& security;
    RandomApi& random;
};

} // namespace palvex::platform
