/*
 * THandleStream reads, writes and seeks over the file primitives. It turns their -1 results into
 * short counts, or into EReadError and EWriteError where an exact count is needed. TFileStream
 * owns its handle and closes it when destroyed. OpenFileStream either creates or opens according
 * to the mode word, and throws EFCreateError or EFOpenError naming the path.
 */
#include "files/file_stream.h"

#include "files/failures.h"

namespace palvex::files {
namespace {

constexpr std::uint32_t kSeekFailed = 0xFFFFFFFFu;

} // namespace

std::int32_t THandleStream::ReadStream(void* buffer, std::uint32_t count) {
    std::int32_t done = ReadFileBytes(*platform_, handle_, buffer, count);
    // A failed read looks like the end of the file here, so only ReadStreamExact reports it, by
    // throwing.
    return done == -1 ? 0 : done;
}

std::int32_t THandleStream::WriteStream(const void* buffer, std::uint32_t count) {
    std::int32_t done = WriteFileBytes(*platform_, handle_, buffer, count);
    return done == -1 ? 0 : done;
}

void THandleStream::ReadStreamExact(void* buffer, std::uint32_t count) {
    // A count of zero never reaches the system.
    if (count != 0 && static_cast<std::uint32_t>(ReadStream(buffer, count)) != count) {
        throw EReadError("Stream read error");
    }
}

void THandleStream::WriteStreamExact(const void* buffer, std::uint32_t count) {
    if (count != 0 && static_cast<std::uint32_t>(WriteStream(buffer, count)) != count) {
        throw EWriteError("Stream write error");
    }
}

std::uint32_t THandleStream::SeekStream(std::int32_t offset, int origin) {
    return SetFilePosition(*platform_, handle_, offset, origin);
}

// The current position is saved and restored around the seek to the end, so asking for the size
// leaves the position where it was.
std::uint32_t THandleStream::StreamSize() {
    std::uint32_t position = SeekStream(0, kFromCurrent);
    std::uint32_t size = SeekStream(0, kFromEnd);
    SeekStream(static_cast<std::int32_t>(position), kFromBeginning);
    // Some systems answer a seek past 4 GiB with the low part of the new
    // position instead of failing; the file's full size tells.
    platform::Dword high = 0;
    platform_->files.GetFileSize(handle_, &high);
    return high != 0 ? kSeekFailed : size;
}

void THandleStream::SetStreamSize(std::uint32_t size) {
    // Sizes above 0x7FFFFFFF are refused because the seek takes a signed 32-bit offset and the
    // cast would make them negative.
    if (size > 0x7FFFFFFFu ||
        SeekStream(static_cast<std::int32_t>(size), kFromBeginning) == kSeekFailed ||
        !platform_->files.SetEndOfFile(handle_)) {
        throw EWriteError("Stream write error");
    }
}

TFileStream::~TFileStream() {
    if (handle_ != platform::kInvalidHandleValue) {
        CloseFileHandle(*platform_, handle_);
    }
}

TFileStream OpenFileStream(platform::Platform& platform, const std::string& path,
                           std::uint16_t openMode) {
    // The create request is checked first, because its access bits (3) would be refused by
    // OpenExistingFile.
    if (openMode == kCreateRequest) {
        FileHandle file = CreateOrTruncateFile(platform, path);
        if (file == platform::kInvalidHandleValue) {
            throw EFCreateError("Cannot create file " + path);
        }
        return TFileStream(platform, file);
    }
    FileHandle file = OpenExistingFile(platform, path, openMode);
    if (file == platform::kInvalidHandleValue) {
        throw EFOpenError("Cannot open file " + path);
    }
    return TFileStream(platform, file);
}

} // namespace palvex::files
