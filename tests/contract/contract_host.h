// The operating system that a contract case runs against: the in-memory model
// natively, the real Windows layer in the Windows build (run under Wine).
// Written once here so that every contract suite checks the same pair.
#pragma once

#if defined(_WIN32)
#include "platform/win32/win32_platform.h"
#else
#include "model/model_windows.h"
#endif

namespace palvex::contract {

#if defined(_WIN32)
using ContractHost = platform::win32::Win32Platform;
#else
using ContractHost = model::ModelWindows;
#endif

} // namespace palvex::contract
