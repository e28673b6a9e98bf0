#include "supervisor/command_mailbox.h"

#include "files/file_ops.h"
#include "platform/owned_handle.h"

namespace palvex::supervisor {

bool ReadMailbox(platform::Platform& platform, const std::string& path, CommandCode& code) {
    platform::OwnedFileHandle file(platform.files, platform.errors,
                                   files::OpenExistingFile(platform, path, files::kOpenRead));
    if (!file.IsValid()) {
        return false;
    }
    files::SetFilePosition(platform, file.Get(), 0, files::kFromBeginning);
    std::int32_t read = files::ReadFileBytes(platform, file.Get(), code.data(),
                                             static_cast<std::uint32_t>(code.size()));
    return read >= 0;
}

} // namespace palvex::supervisor
