// Byte streams over file handles: THandleStream over a handle that the
// caller owns, TFileStream over a file that it opens itself and closes when
// destroyed.
//
// OpenFileStream raises EFCreateError ("Cannot create file %s") or
// EFOpenError ("Cannot open file %s") and leaves nothing open. ReadStream and
// WriteStream report a failed call as 0 bytes; the exact forms raise
// EReadError ("Stream read error") and EWriteError ("Stream write error")
// when fewer bytes than asked for move.
#pragma once

#include <cstdint>
#include <string>

#include "files/file_ops.h"
#include "platform/platform.h"

namespace palvex::files {

class THandleStream {
public:
    THandleStream(platform::Platform& platform, FileHandle file)
        : platform_(&platform), handle_(file) {}
    THandleStream(const THandleStream&) = delete;
    THandleStream& operator=(const THandleStream&) = delete;
    virtual ~THandleStream() = default;

    FileHandle Handle() const { return handle_; }
    platform::Platform& Platform() const { return *platform_; }

    std::int32_t ReadStream(void* buffer, std::uint32_t count);
    std::int32_t WriteStream(const void* buffer, std::uint32_t count);
    void ReadStreamExact(void* buffer, std::uint32_t count);
    void WriteStreamExact(const void* buffer, std::uint32_t count);
    // The new position from the start, or 0xFFFFFFFF when the seek failed.
    std::uint32_t SeekStream(std::int32_t offset, int origin);
    // The size in bytes, or 0xFFFFFFFF when it does not fit in 32 bits or
    // cannot be learnt.
    std::uint32_t StreamSize();
    // Sets the end of the file at `size` and leaves the position there.
    // Raises EWriteError when the file cannot be cut or extended.
    void SetStreamSize(std::uint32_t size);

protected:
    THandleStream(THandleStream&& other) noexcept
        : platform_(other.platform_), handle_(other.handle_) {
        other.handle_ = platform::kInvalidHandleValue;
    }

    platform::Platform* platform_;
    FileHandle handle_;
};

class TFileStream final : public THandleStream {
public:
    TFileStream(TFileStream&& other) noexcept = default;
    ~TFileStream() override;

private:
    friend TFileStream OpenFileStream(platform::Platform&, const std::string&, std::uint16_t);
    TFileStream(platform::Platform& platform, FileHandle file) : THandleStream(platform, file) {}
};

// kCreateRequest creates or empties the file (CreateOrTruncateFile); any
// other value opens an existing file with that open mode (OpenExistingFile).
TFileStream OpenFileStream(platform::Platform& platform, const std::string& path,
                           std::uint16_t openMode);

} // namespace palvex::files
