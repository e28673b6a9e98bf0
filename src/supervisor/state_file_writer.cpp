#include "supervisor/state_file_writer.h"

#include "files/file_ops.h"
#include "platform/owned_handle.h"
#include "service/executable_path.h"
#include "service/system_error_text.h"
#include "supervisor/ansi_text.h"
#include "supervisor/state_file.h"

namespace palvex::supervisor {

namespace {

// The record with its texts in UTF-8, as the file holds them.
ServiceState InUtf8(platform::TextApi& text, ServiceState state) {
    state.productVersion = AnsiToUtf8(text, state.productVersion);
    state.sharedFolder = AnsiToUtf8(text, state.sharedFolder);
    for (std::optional<CommandState>* command : {&state.running, &state.lastFinished}) {
        if (*command) {
            (*command)->outcome = AnsiToUtf8(text, (*command)->outcome);
        }
    }
    if (state.lastTickFailure) {
        state.lastTickFailure->text = AnsiToUtf8(text, state.lastTickFailure->text);
    }
    return state;
}

} // namespace

std::optional<service::EventEntry> StateFileWriter::WriteIfChanged(const ServiceState& state) {
    if (written_ && *written_ == state) {
        return std::nullopt;
    }
    if (path_.empty()) {
        path_ = files::DirectoryPartOf(platform_, service::ExecutablePath(platform_.processes)) +
                kStateFileName;
    }
    platform::Dword error = Write(state);
    if (error == 0) {
        written_ = state;
        failing_ = false;
        return std::nullopt;
    }
    if (failing_) {
        return std::nullopt;
    }
    failing_ = true;
    std::string reason = service::SystemErrorText(platform_.eventLog, error);
    return service::EventEntry{service::kEventStateFileNotWritten,
                               platform::kEventLogErrorType,
                               {path_, (reason.empty() ? "error " : reason + " (error ") +
                                           std::to_string(error) + (reason.empty() ? "" : ")")}};
}

platform::Dword StateFileWriter::Write(const ServiceState& state) {
    platform::FileApi& files = platform_.files;
    std::string text = StateJson(InUtf8(platform_.text, state));
    std::string newPath = path_ + ".new";
    auto create = [&] {
        return platform::OwnedFileHandle(files, platform_.errors,
                                         files.CreateFileA(newPath, platform::kGenericWrite, 0,
                                                           platform::kCreateNew,
                                                           platform::kFileAttributeNormal));
    };
    platform::OwnedFileHandle file = create();
    if (!file.IsValid() && platform_.errors.GetLastError() == platform::kErrorFileExists) {
        // Left by a run that ended while it wrote; only its name goes.
        files.DeleteFileA(newPath);
        file = create();
    }
    if (!file.IsValid()) {
        return platform_.errors.GetLastError();
    }
    platform::Dword written = 0;
    bool ok = files.WriteFile(file.Get(), text.data(), static_cast<platform::Dword>(text.size()),
                              &written) &&
              written == text.size() && files.FlushFileBuffers(file.Get());
    platform::Dword error = ok ? 0 : platform_.errors.GetLastError();
    file.Reset();
    if (ok &&
        !files.MoveFileExA(newPath, path_,
                           platform::kMovefileReplaceExisting | platform::kMovefileWriteThrough)) {
        error = platform_.errors.GetLastError();
        ok = false;
    }
    if (!ok) {
        files.DeleteFileA(newPath);
        // A short write sets no error code of its own.
        return error != 0 ? error : platform::kErrorDiskFull;
    }
    return 0;
}

} // namespace palvex::supervisor
