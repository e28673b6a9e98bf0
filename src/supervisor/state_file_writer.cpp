/*
 * Writes the state file only when the record differs from the last one written, after turning its
 * texts from the ANSI code page into UTF-8. Each write goes to a ".new" file that then replaces
 * the state file by rename, so readers find the old text or the new one whole. A run of failures
 * yields one event, at its start.
 */
#include "supervisor/state_file_writer.h"

#include "files/file_ops.h"
#include "files/temporary_name.h"
#include "platform/owned_handle.h"
#include "service/executable_path.h"
#include "service/system_error_text.h"
#include "supervisor/ansi_text.h"
#include "supervisor/state_file.h"

namespace palvex::supervisor {

namespace {

// The record with its texts in UTF-8, as the file holds them.
ServiceState InUtf8(platform::TextApi& text, ServiceState state) {
    // Works on its own copy, so the caller's record, the one compared and kept, stays in the ANSI
    // code page.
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
    // Compared with the last record written with success, so after a failure the same record is
    // tried again.
    if (written_ && *written_ == state) {
        return std::nullopt;
    }
    if (path_.empty()) {
        // Found once, on the first write: the executable's folder plus kStateFileName.
        path_ = files::DirectoryPartOf(platform_, service::ExecutablePath(platform_.processes)) +
                kStateFileName;
    }
    platform::Dword error = Write(state);
    if (error == 0) {
        written_ = state;
        failing_ = false;
        return std::nullopt;
    }
    // Only the first failure after a success is reported; later ones stay silent until a write
    // succeeds and clears failing_.
    if (failing_) {
        return std::nullopt;
    }
    failing_ = true;
    std::string reason = service::SystemErrorText(platform_.eventLog, error);
    // The second text reads "<system text> (error 5)", or "error 5" when the system has no text
    // for the code.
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
    platform::Dword error = files::WriteAllAndFlush(files, platform_.errors, file.Get(), text);
    // The handle is given up before the rename; opened with no sharing, it would stand in its way.
    file.Reset();
    if (error == 0 &&
        !files.MoveFileExA(newPath, path_,
                           platform::kMovefileReplaceExisting | platform::kMovefileWriteThrough)) {
        error = platform_.errors.GetLastError();
        // A refusal without a code of its own is still a refusal.
        if (error == 0) {
            error = platform::kErrorAccessDenied;
        }
    }
    // On any failure the ".new" file is removed, so it does not linger beside the state file.
    if (error != 0) {
        files.DeleteFileA(newPath);
        return error;
    }
    return 0;
}

} // namespace palvex::supervisor
