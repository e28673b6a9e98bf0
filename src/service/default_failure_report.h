// The default failure report: what the program shows for a failure that
// leaves its main sequence, just before it ends with exit code 1, and for a
// failure of an unknown kind that reaches the exception router.
//
// A task-modal error box without owner, caption "Application Error", names
// the failure's class, the module and an address, and the failure's message.
// Showing it never raises.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/platform.h"

namespace palvex::service {

// The class name of the failure object, without namespaces ("EFOpenError",
// "bad_alloc").
std::string FailureClassName(std::exception_ptr failure);

// "Exception <class> in module <module> at <address>.\n<message><.>", cut to
// 1023 characters.
std::string DefaultFailureReportText(const std::string& className, const std::string& moduleName,
                                     std::uint32_t address, const std::string& message);

void ShowDefaultFailureReport(const platform::Platform& platform,
                              std::exception_ptr failure) noexcept;

} // namespace palvex::service
