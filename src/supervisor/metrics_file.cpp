/*
 * Turns a ServiceState into Prometheus text and keeps one file in a configured folder up to date
 * with it. RenderMetrics fills one Family per metric name, each gathering its sample lines, then
 * joins them in a fixed order and drops families that got no samples. MetricsFile holds the folder
 * (from ReadDirectory or SetDirectory), the text last written and whether a failure was already
 * reported. Publish renders the text, skips it when it matches the last write, and otherwise calls
 * WriteWhole, which writes a temporary file and moves it over the target. A failed write yields
 * one warning event, then silence until a write succeeds or the folder changes.
 */
#include "supervisor/metrics_file.h"

#include <set>
#include <vector>

#include "files/failures.h"
#include "files/temporary_name.h"
#include "platform/owned_handle.h"
#include "supervisor/kernel_events.h"
#include "supervisor/shared_folder.h"

namespace palvex::supervisor {

namespace {

using platform::Dword;

// One metric family: its lines are left out when it has no samples.
class Family {
public:
    // The three texts are kept as pointers, not copied, so they must outlive the Family; every
    // caller here passes string literals.
    Family(const char* name, const char* type, const char* help)
        : name_(name), type_(type), help_(help) {}

    // Builds one sample line per call, for example Add("port=\"4000\"", "1") on palvex_kernel_up
    // gives palvex_kernel_up{port="4000"} 1 and a line feed; empty labels leave out the braces.
    void Add(const std::string& labels, const std::string& value) {
        samples_ += name_;
        if (!labels.empty()) {
            samples_ += "{" + labels + "}";
        }
        samples_ += " " + value + "\n";
    }

    // HELP and TYPE are written only once a sample exists, so a family such as the restart delay
    // disappears completely while no kernel is pending.
    void AppendTo(std::string& text) const {
        if (samples_.empty()) {
            return;
        }
        text += std::string("# HELP ") + name_ + " " + help_ + "\n";
        text += std::string("# TYPE ") + name_ + " " + type_ + "\n";
        text += samples_;
    }

private:
    const char* name_;
    const char* type_;
    const char* help_;
    std::string samples_;
};

// For example Label("version", "a\"b") gives version="a\"b", with the inner quote escaped by
// EscapeLabelValue.
std::string Label(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + EscapeLabelValue(value) + "\"";
}

std::string Flag(bool on) {
    return on ? "1" : "0";
}

// A hung kernel counts as up along with a running one; restart pending, ended and start failed do
// not.
bool ProcessRuns(KernelRunState state) {
    return state == KernelRunState::kRunning || state == KernelRunState::kHung;
}

} // namespace

// The reserve covers only the unescaped length; each backslash, double quote or line feed grows by
// one character, so a\b becomes a\\b.
std::string EscapeLabelValue(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string RenderMetrics(const ServiceState& state) {
    Family info("palvex_manager_info", "gauge", "The manager service's version; always 1.");
    info.Add(Label("version", state.productVersion), "1");
    Family started("palvex_manager_start_time_seconds", "gauge",
                   "When the service started, in seconds since 1970-01-01 UTC.");
    // A start time of 0 means none is known, so the sample is left out rather than published as 0.
    if (state.startedAt != 0) {
        started.Add("", std::to_string(UnixSeconds(state.startedAt)));
    }
    Family mail("palvex_manager_mail_enabled", "gauge",
                "1 when [Email] Enable=1 is in force (the notifier runs on new events).");
    // Only the exact value 1 shows as 1; any other value, 2 say, shows as 0.
    mail.Add("", Flag(state.mailEnabled == 1));
    Family restart("palvex_manager_kernel_restart_enabled", "gauge",
                   "1 when [Kernels] Restart=1 is in force (ended kernels are started again).");
    restart.Add("", Flag(state.restartEnabled == 1));

    // Every command the service knows is shown from the start, so that a rate
    // over the counter sees its first run.
    Family commands("palvex_commands_total", "counter",
                    "Commands of the command file carried out since the service started.");
    std::set<std::string> shown;
    // Codes 1 to 5 are the ones CommandName names; each gets a sample even with a count of 0.
    for (std::uint8_t code = 1; code <= 5; ++code) {
        std::string name = CommandName(code);
        auto found = state.commandsTotal.find(name);
        commands.Add(Label("command", name),
                     std::to_string(found == state.commandsTotal.end() ? 0 : found->second));
        shown.insert(name);
    }
    // Names outside those five are added after them in the map's order; the set keeps a name
    // already shown from appearing twice.
    for (const auto& [name, count] : state.commandsTotal) {
        if (shown.insert(name).second) {
            commands.Add(Label("command", name), std::to_string(count));
        }
    }
    Family failures("palvex_tick_failures_total", "counter",
                    "Ticks that ended in a failure since the service started.");
    failures.Add("", std::to_string(state.tickFailures));

    Family up("palvex_kernel_up", "gauge", "1 while the port's kernel process runs.");
    Family pending("palvex_kernel_restart_pending", "gauge",
                   "1 while the port's kernel waits to be started again.");
    Family delay("palvex_kernel_restart_delay_seconds", "gauge",
                 "The back-off of the port's pending restart.");
    Family hung("palvex_kernel_hung", "gauge", "1 while the port's kernel does not respond.");
    Family restarts("palvex_kernel_restarts_total", "counter",
                    "Restarts of the port's kernel since the service started.");
    Family exitCode("palvex_kernel_last_exit_code", "gauge",
                    "The exit code of the port's kernel when it last ended by itself.");
    Family kernelStarted(
        "palvex_kernel_start_time_seconds", "gauge",
        "When the port's running kernel started, in seconds since 1970-01-01 UTC.");
    // Two series of one name and labels would make the whole file unreadable.
    std::set<std::int32_t> ports;
    for (const KernelState& kernel : state.kernels) {
        // Only the first entry for a port is used; later entries with the same port are skipped
        // whole.
        if (!ports.insert(kernel.port).second) {
            continue;
        }
        std::string port = Label("port", std::to_string(kernel.port));
        bool runs = ProcessRuns(kernel.state);
        up.Add(port, Flag(runs));
        pending.Add(port, Flag(kernel.state == KernelRunState::kRestartPending));
        if (kernel.state == KernelRunState::kRestartPending) {
            delay.Add(port, std::to_string(kernel.restartDelaySeconds));
        }
        hung.Add(port, Flag(kernel.state == KernelRunState::kHung));
        restarts.Add(port, std::to_string(kernel.restarts));
        // An exit code is shown only once one has been recorded.
        if (kernel.lastExitCode) {
            exitCode.Add(port, std::to_string(*kernel.lastExitCode));
        }
        // A start time is shown only while the process counts as up, so an ended kernel's old
        // start time is not published.
        if (runs && kernel.startedAt != 0) {
            kernelStarted.Add(port, std::to_string(UnixSeconds(kernel.startedAt)));
        }
    }

    std::string text;
    // This list sets the order of families in the file; empty ones add nothing.
    for (const Family* family : {&info, &started, &mail, &restart, &commands, &failures, &up,
                                 &pending, &delay, &hung, &restarts, &exitCode, &kernelStarted}) {
        family->AppendTo(text);
    }
    return text;
}

std::string ReadMetricsDirectory(platform::Platform& platform) {
    std::optional<std::string> folder;
    // ReadKeyText throwing files::Exception is caught here; a missing value arrives as an empty
    // optional instead.
    try {
        folder = ReadKeyText(platform, platform::kHkeyLocalMachine, kServiceParametersKey,
                             kMetricsDirectoryValue);
    } catch (const files::Exception&) {
        // A value that is not text names no folder.
        return std::string();
    }
    if (!folder || folder->empty()) {
        return std::string();
    }
    return *folder;
}

void MetricsFile::ReadDirectory() {
    SetDirectory(ReadMetricsDirectory(platform_));
}

// For example "C:\m" becomes "C:\m\"; an empty folder stays empty and turns metrics off. Resetting
// written_ and failureSaid_ only on a real change means the new folder gets the current text at
// the next Publish and its failures are reported afresh.
void MetricsFile::SetDirectory(const std::string& given) {
    std::string folder = given;
    if (!folder.empty() && folder.back() != '\\') {
        folder += '\\';
    }
    if (folder == directory_) {
        return;
    }
    directory_ = folder;
    written_.reset();
    failureSaid_ = false;
}

std::optional<service::EventEntry> MetricsFile::Publish(const ServiceState& state) {
    if (directory_.empty()) {
        return std::nullopt;
    }
    std::string text = RenderMetrics(state);
    // Identical text is not rewritten; this holds only because the text carries no time stamps.
    if (written_ && *written_ == text) {
        return std::nullopt;
    }
    std::string failedPath;
    std::optional<Dword> error;
    // On success the text is remembered, so that the next unchanged render writes nothing, and a
    // later failure is reported again.
    if (WriteWhole(text, &failedPath, &error)) {
        written_ = std::move(text);
        failureSaid_ = false;
        ++writes_;
        return std::nullopt;
    }
    // A failure already reported stays silent until a write succeeds or the folder changes.
    if (failureSaid_) {
        return std::nullopt;
    }
    failureSaid_ = true;
    // No error code means the temporary file got no name at all; otherwise the code is turned into
    // text by StartFailureReason.
    std::string reason =
        error ? StartFailureReason(platform_.eventLog, *error) : "no random name could be had";
    return service::EventEntry{service::kEventMetricsFileNotWritten,
                               platform::kEventLogWarningType,
                               {directory_ + kMetricsFileName, failedPath, reason}};
}

bool MetricsFile::WriteWhole(const std::string& text, std::string* failedPath,
                             std::optional<Dword>* failure) {
    files::TemporaryFile temporary = files::CreateTemporaryFile(
        platform_.files, platform_.errors, platform_.random, directory_, kMetricsFileName);
    // Nothing was created, so there is nothing to delete; the failure is blamed on the temporary
    // path.
    if (!temporary.file) {
        *failedPath = temporary.path;
        *failure = temporary.error;
        return false;
    }
    Dword error =
        files::WriteAllAndFlush(platform_.files, platform_.errors, temporary.file.Get(), text);
    // The handle is closed before the move, so the rename does not meet the file still open here.
    temporary.file.Reset();
    std::string target = directory_ + kMetricsFileName;
    // The move is tried only after a complete write, replacing any existing file.
    if (error == 0 && platform_.files.MoveFileExA(temporary.path, target,
                                                  platform::kMovefileReplaceExisting |
                                                      platform::kMovefileWriteThrough)) {
        return true;
    }
    // Error 0 here means the write worked and the move failed, so the move's error is read and the
    // target is blamed; otherwise the write failed and the temporary file is blamed.
    if (error == 0) {
        error = platform_.errors.GetLastError();
        *failedPath = target;
    } else {
        *failedPath = temporary.path;
    }
    // The temporary file is removed on either failure; the result of the delete is not checked.
    platform_.files.DeleteFileA(temporary.path);
    *failure = error;
    return false;
}

} // namespace palvex::supervisor
