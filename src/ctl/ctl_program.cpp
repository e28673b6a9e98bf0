/*
 * Carries out one parsed palvexctl request: Program keeps the platform, the random source and both
 * streams, and Run sends each request kind to its handler. Status, check and command first find
 * the shared folder, from the record beside the program or from the all-users desktop, and fail
 * with the usage exit code without one. Command checks the service through the service control
 * manager, leaves the command in the mailbox and, when asked to wait, follows it through the state
 * file until it is finished, taken or out of time.
 */
#include "ctl/ctl_program.h"

#include <optional>

#include "ctl/command_follow.h"
#include "ctl/config_check.h"
#include "ctl/ctl_request.h"
#include "ctl/ctl_status.h"
#include "ctl/mailbox_writer.h"
#include "ctl/service_control.h"
#include "ctl/state_file.h"
#include "ctl/status_files.h"
#include "platform/owned_handle.h"
#include "supervisor/service_state.h"
#include "supervisor/shared_folder.h"

namespace palvex::ctl {
namespace {

using platform::Dword;

// Registry key whose "Common Desktop" value gives the all-users desktop, from which the shared
// folder is worked out when no record exists.
constexpr const char* kDesktopKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders";
// Only connect and status-query rights are asked for; nothing in this file changes the service.
constexpr Dword kScManagerConnect = 0x0001;
constexpr Dword kServiceQueryStatus = 0x0004;
constexpr Dword kErrorServiceDoesNotExist = 1060;

class Program {
public:
    Program(platform::Platform& platform, platform::RandomApi& random, std::ostream& out,
            std::ostream& err)
        : platform_(platform), random_(random), out_(out), err_(err) {}

    int Run(const Request& request) {
        switch (request.kind) {
        case Request::kStatus:
            return Status(request.json);
        case Request::kCommand:
            return GiveCommand(request);
        case Request::kService: {
            ServiceControlResult result =
                RequestServiceState(platform_, request.action, request.timeoutSeconds);
            (result.exitCode == kExitOk ? out_ : err_)
                << (result.exitCode == kExitOk ? "" : "palvexctl: ") << result.text;
            return result.exitCode;
        }
        case Request::kCheck:
            return Check();
        // Help breaks out to the usage text below, which also ends with success.
        case Request::kHelp:
            break;
        }
        out_ << UsageText();
        return kExitOk;
    }

private:
    int Fail(int exitCode, const std::string& message) {
        err_ << "palvexctl: " << message << "\n";
        return exitCode;
    }

    // Keeps everything up to and including the last backslash; with no backslash, npos + 1 wraps
    // to 0 and the result is empty.
    std::string OwnFolder() {
        std::string own = supervisor::ExecutablePath(platform_.processes);
        return own.substr(0, own.find_last_of('\\') + 1);
    }

    std::string StatePath() { return OwnFolder() + kStateFileName; }

    bool IsFolder(const std::string& path) {
        Dword attributes = platform_.files.GetFileAttributesA(path);
        return attributes != platform::kInvalidFileAttributes &&
               (attributes & platform::kFileAttributeDirectory) != 0;
    }

    // The shared folder, ending in a backslash, or a message saying why there is none.
    std::optional<std::string> FindSharedFolder(std::string* why) {
        // The record's first line, up to the first carriage return or line feed, names the folder.
        std::string record = OwnFolder() + "UserPath.dat";
        Dword error = 0;
        std::optional<std::string> bytes = ReadSharedFile(platform_, record, 4096, &error);
        std::string folder;
        if (bytes) {
            folder = bytes->substr(0, bytes->find_first_of("\r\n"));
        } else {
            // Without the record, the folder is worked out from the all-users desktop as the
            // service does it; a missing registry value gives an empty text, which fails the test
            // below.
            std::string desktop = supervisor::ReadKeyText(platform_, platform::kHkeyLocalMachine,
                                                          kDesktopKey, "Common Desktop")
                                      .value_or(std::string());
            folder = supervisor::SharedFolderBeside(desktop);
        }
        // The message tells apart a record that names something that is not a folder from a
        // missing record whose worked-out folder does not exist.
        if (folder.empty() || !IsFolder(folder)) {
            *why = "no shared folder: " +
                   (bytes ? "\"" + folder + "\", named in " + record + ", is no folder"
                          : record + " is missing (" + ErrorText(platform_, error) +
                                ") and the shared folder \"" + folder +
                                "\" does not exist; has the service run yet?");
            return std::nullopt;
        }
        // Callers append file names directly, so the folder returned ends in a backslash.
        if (folder.back() != '\\') {
            folder += '\\';
        }
        return folder;
    }

    ServiceFacts QueryService() {
        ServiceFacts facts;
        platform::ServiceApi& services = platform_.services;
        platform::OwnedScHandle manager(
            services, platform_.errors,
            services.OpenSCManagerA(nullptr, nullptr, kScManagerConnect));
        // A manager that cannot be opened is an error, and `installed` stays false.
        if (!manager) {
            facts.error = "the service control manager cannot be opened: " +
                          ErrorText(platform_, platform_.errors.GetLastError());
            return facts;
        }
        platform::OwnedScHandle service(
            services, platform_.errors,
            services.OpenServiceA(manager.Get(), kServiceName, kServiceQueryStatus));
        // A service that does not exist is no error: the facts stay not installed with an empty
        // error. Any other failure to open it is recorded.
        if (!service) {
            Dword error = platform_.errors.GetLastError();
            if (error != kErrorServiceDoesNotExist) {
                facts.error = ErrorText(platform_, error);
            }
            return facts;
        }
        facts.installed = true;
        platform::ServiceStatusProcess status;
        // The state and process id are taken only from a successful query; the process id later
        // ties the state file to the process that runs the service now.
        if (services.QueryServiceStatusEx(service.Get(), platform::kScStatusProcessInfo, &status)) {
            facts.state = status.status.currentState;
            facts.processId = status.processId;
        } else {
            facts.error = ErrorText(platform_, platform_.errors.GetLastError());
        }
        return facts;
    }

    int Status(bool json) {
        std::string why;
        std::optional<std::string> shared = FindSharedFolder(&why);
        if (!shared) {
            // Without a shared folder nothing is read and the usage exit code is returned;
            // otherwise the report's exit code holds, even for the JSON output.
            return Fail(kExitUsage, why);
        }
        StatusFacts facts;
        facts.service = QueryService();
        facts.sharedFolder = *shared;
        facts.stateFilePath = StatePath();
        facts.stateFile = ReadStateFile(platform_, facts.stateFilePath);
        ReadStatusFiles(platform_, *shared, &facts);
        StatusReport report = ReportStatus(facts);
        out_ << (json ? StatusJson(facts) : report.text);
        return report.exitCode;
    }

    int Check() {
        std::string why;
        std::optional<std::string> shared = FindSharedFolder(&why);
        if (!shared) {
            return Fail(kExitUsage, why);
        }
        CheckReport report = CheckConfiguration(platform_, *shared);
        out_ << report.text;
        // Any warning in the report gives kExitNotWell, so a script can tell a configuration that
        // does not read as it looks.
        return report.warning ? kExitNotWell : kExitOk;
    }

    bool Exists(const std::string& path) {
        Dword error = 0;
        // A file counts as there when it can be read, or when reading fails for any reason other
        // than not found, as with a file held open by the service.
        return ReadSharedFile(platform_, path, 1, &error).has_value() ||
               (error != platform::kErrorFileNotFound && error != platform::kErrorPathNotFound);
    }

    std::string Now() {
        platform::FileTime now;
        platform_.processes.GetSystemTimeAsFileTime(&now);
        // The FILETIME halves are joined as high << 32 | low into one 64-bit count for IsoUtcText.
        return supervisor::IsoUtcText((std::uint64_t{now.highDateTime} << 32) | now.lowDateTime);
    }

    int GiveCommand(const Request& request) {
        std::string why;
        std::optional<std::string> shared = FindSharedFolder(&why);
        if (!shared) {
            return Fail(kExitUsage, why);
        }
        std::string mailbox = *shared + "Cmdbuffer.Dat";
        std::string label =
            std::to_string(request.command) + " (" + CommandName(request.command) + ")";
        ServiceFacts service;
        // Without --force, the command is written only when an installed service is running or
        // paused and the mailbox is empty; any doubt about the service refuses with
        // kExitNoService.
        if (!request.force) {
            service = QueryService();
            if (!service.error.empty()) {
                return Fail(kExitNoService, "cannot tell whether the service runs: " +
                                                service.error + " (--force writes anyway)");
            }
            if (!service.installed) {
                return Fail(kExitNoService, std::string("the service ") + kServiceName +
                                                " is not installed (--force writes anyway)");
            }
            if (service.state != platform::kServiceRunning &&
                service.state != platform::kServicePaused) {
                return Fail(kExitNoService, std::string("the service ") + kServiceName + " is " +
                                                ServiceStateName(service.state) +
                                                ", not running (--force writes anyway)");
            }
            if (Exists(mailbox)) {
                return Fail(kExitNotWell,
                            "a command is already waiting in " + mailbox + "; --force replaces it");
            }
        }

        // Taken before writing, so a finish stamped within that same second still counts as at or
        // after it.
        std::string leftAt = Now();
        MailboxWrite written =
            LeaveCommand(platform_, random_, *shared, request.command, request.force);
        // kAlreadyWaiting gets the same message as the check above, for a command that the writer
        // finds waiting when it writes.
        switch (written.outcome) {
        case MailboxWrite::kLeft:
            break;
        case MailboxWrite::kAlreadyWaiting:
            return Fail(kExitNotWell,
                        "a command is already waiting in " + mailbox + "; --force replaces it");
        case MailboxWrite::kCannotWrite:
            return Fail(kExitCannotWrite,
                        "cannot write " + written.path + ": " +
                            (written.error != 0 ? ErrorText(platform_, written.error)
                                                : std::string("the system gives no random name")));
        }
        out_ << "command " << label << " left for the service\n";
        if (!request.waitSeconds) {
            return kExitOk;
        }
        // With --force the service was not queried above, so its process id is fetched now; a zero
        // id makes no state file current.
        if (request.force) {
            service = QueryService();
        }
        FollowPlace place;
        place.mailboxPath = mailbox;
        place.statePath = StatePath();
        std::uint32_t serviceProcess = service.processId;
        // A state file counts only when it was written by the process that runs the service now,
        // so a file left by an earlier run is not taken for this one.
        place.isCurrent = [serviceProcess](const supervisor::ServiceState& state) {
            return serviceProcess != 0 && state.processId == serviceProcess;
        };
        FollowResult followed =
            FollowCommand(platform_, place, request.command, leftAt, *request.waitSeconds);
        // On time-out the last phase says whether the command still waits in the mailbox or is
        // being run; kTaken never reaches here, because it returns at once.
        if (followed.timedOut) {
            std::string doing = followed.phase == FollowResult::kWaiting
                                    ? "it stays waiting in " + mailbox
                                    : "the service is still running it";
            return Fail(kExitNotTaken, "the service has not finished command " + label +
                                           " within " + std::to_string(*request.waitSeconds) +
                                           " s; " + doing);
        }
        // Taken with no current state file is success, since that is as far as the command can be
        // followed.
        if (followed.phase == FollowResult::kTaken) {
            out_ << "command " << label
                 << " taken by the service (no current state file tells when it ends)\n";
            return kExitOk;
        }
        // Any outcome other than "done", as with "failed: <text>", ends with kExitNotWell and that
        // outcome.
        if (followed.outcome != "done") {
            return Fail(kExitNotWell, "command " + label + " finished: " + followed.outcome);
        }
        out_ << "command " << label << " done\n";
        return kExitOk;
    }

    platform::Platform& platform_;
    platform::RandomApi& random_;
    std::ostream& out_;
    std::ostream& err_;
};

} // namespace

// A request that does not parse prints the reason and the usage to err and gives the usage exit
// code; only a parsed request reaches Program.
int RunPalvexctl(platform::Platform& platform, platform::RandomApi& random,
                 const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    ParsedRequest parsed = ParseRequest(arguments);
    if (!parsed.request) {
        err << "palvexctl: " << parsed.error << "\n" << UsageText();
        return kExitUsage;
    }
    return Program(platform, random, out, err).Run(*parsed.request);
}

} // namespace palvex::ctl
