/*
 * Builds the failure event texts for control codes and caught exceptions.
 */
#include "service/service_events.h"

#include <cstdint>

#include "files/failures.h"

namespace palvex::service {

const char* ControlWord(platform::Dword code) {
    switch (code) {
    case 1:
        return "stop";
    case 2:
        return "pause";
    case 3:
        return "continue";
    case 4:
        return "interrogate";
    case 5:
        return "shutdown";
    default:
        return nullptr;
    }
}

std::string ServiceFailedText(const std::string& word, const std::string& message) {
    return "Service failed on " + word + ": " + message;
}

std::string ControlFailedText(platform::Dword code, const std::string& message) {
    if (const char* word = ControlWord(code)) {
        return ServiceFailedText(word, message);
    }
    // The code is printed as a signed 32-bit number, so 128 gives "custom message(128)", and codes
    // above 2147483647 appear negative.
    return "Service failed in custom message(" + std::to_string(static_cast<std::int32_t>(code)) +
           "): " + message;
}

std::string FailureMessage(std::exception_ptr failure) {
    if (!failure) {
        return std::string();
    }
    try {
        // Rethrowing is the only way to look inside an exception_ptr. files::Exception is caught
        // first, so its Message is used before any std::exception description.
        std::rethrow_exception(failure);
    } catch (const files::Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string();
    }
}

} // namespace palvex::service
