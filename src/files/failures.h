// The failure kinds that the file, registry, line-list and settings
// operations raise, each carrying its message text.
//
// `Exception` is the root; callers catch by class. The message texts are
// fixed by the operation that raises them and reach the event log unchanged.
// Constructing a failure never fails except by running out of memory.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace palvex::files {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A failed system call of the input/output kind; carries the system's error
// code, and its message is chosen by that code (InOutErrorMessage).
class EInOutError : public Exception {
public:
    explicit EInOutError(std::int32_t errorCode);
    std::int32_t ErrorCode() const noexcept { return errorCode_; }

private:
    std::int32_t errorCode_;
};

// "File not found" for 2, "Invalid filename" for 3, ... "I/O error %d" for
// codes without a text of their own.
std::string InOutErrorMessage(std::int32_t errorCode);

class EConvertError : public Exception {
    using Exception::Exception;
};

class ERegistryException : public Exception {
    using Exception::Exception;
};

class EStreamError : public Exception {
    using Exception::Exception;
};

class EFCreateError : public EStreamError {
    using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError {
    using EStreamError::EStreamError;
};

class EFilerError : public EStreamError {
    using EStreamError::EStreamError;
};

class EReadError : public EFilerError {
    using EFilerError::EFilerError;
};

class EWriteError : public EFilerError {
    using EFilerError::EFilerError;
};

class EStringListError : public Exception {
    using Exception::Exception;
};

} // namespace palvex::files
