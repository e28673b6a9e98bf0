// The texts of the service object's failure events: "Service failed on <word>: <message>" for
// the start, the run and the control requests 1 to 5, "Service failed in custom message(<code>):
// <message>" for every other control code, and the message a caught failure carries.
//
// Nothing here fails except by running out of memory.
#pragma once

#include <exception>
#include <string>

#include "platform/types.h"

namespace palvex::service {

constexpr char kWordStart[] = "start";
constexpr char kWordExecute[] = "execute";

// The word of control codes 1 to 5 ("stop", "pause", "continue", "interrogate", "shutdown");
// null for every other code.
const char* ControlWord(platform::Dword code);

std::string ServiceFailedText(const std::string& word, const std::string& message);
// The text of a failure while control request `code` was handled.
std::string ControlFailedText(platform::Dword code, const std::string& message);

// The message of a caught failure: an `Exception`'s message, any other standard failure's
// description, or an empty text.
std::string FailureMessage(std::exception_ptr failure);

} // namespace palvex::service
