/*
 * Builds and shows the error box for a failure that nothing else handled. FailureClassName
 * rethrows the stored exception so that the C++ runtime can name its type, then demangles that
 * name and strips its namespaces. DefaultFailureReportText lays out the single report string.
 * ShowDefaultFailureReport joins the two, adding the message of a files::Exception and the
 * executable's file name, and hands the text to a message box.
 */
#include "service/default_failure_report.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "files/failures.h"
#include "service/executable_path.h"

namespace palvex::service {
namespace {

constexpr char kApplicationErrorCaption[] = "Application Error";
// The text is cut to this length after it is built, so an over-long message loses its tail,
// including any period added for it.
constexpr std::size_t kMaxReportLength = 1023;

// Keeps what follows the last "::", so "palvex::files::EFOpenError" gives "EFOpenError"; a name
// without "::" is returned whole.
std::string Unqualified(const std::string& name) {
    std::size_t scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

} // namespace

std::string FailureClassName(std::exception_ptr failure) {
    if (!failure) {
        return {};
    }
    try {
        // Rethrowing makes the failure the current exception, which is what
        // __cxa_current_exception_type reads inside the handler.
        std::rethrow_exception(failure);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) {
            return {};
        }
        int status = 0;
        // The demangler's buffer is released with std::free. When demangling fails (status not 0),
        // the raw type name is used instead.
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
        return Unqualified(status == 0 && demangled ? demangled.get() : type->name());
    }
}

std::string DefaultFailureReportText(const std::string& className, const std::string& moduleName,
                                     std::uint32_t address, const std::string& message) {
    // Eight hex digits plus the closing zero, so address 0x1A2B prints as "00001A2B".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(address));
    std::string text =
        "Exception " + className + " in module " + moduleName + " at " + hex + ".\n" + message;
    // "File not found" ends as "File not found.". An empty message adds nothing, so the text then
    // ends with the newline.
    if (!message.empty() && message.back() != '.') {
        text += '.';
    }
    if (text.size() > kMaxReportLength) {
        text.resize(kMaxReportLength);
    }
    return text;
}

void ShowDefaultFailureReport(const platform::Platform& platform,
                              std::exception_ptr failure) noexcept {
    try {
        std::string message;
        try {
            std::rethrow_exception(failure);
        } catch (const files::Exception& E) {
            message = E.Message();
        } catch (...) {
            // A failure of another kind carries no message of ours.
        }
        // A thrown object has no address of its own here: the report names
        // the program's module and address 0.
        std::string text = DefaultFailureReportText(
            FailureClassName(failure), ExtractFileName(ExecutablePath(platform.processes)), 0,
            message);
        platform.windows.MessageBoxA(0, text, kApplicationErrorCaption,
                                     platform::kMbTaskModal | platform::kMbIconHand);
    } catch (...) {
        // Out of memory while reporting: nothing more can be shown.
    }
}

} // namespace palvex::service
