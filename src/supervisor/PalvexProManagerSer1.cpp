#include "supervisor/PalvexProManagerSer1.h"

#include "files/failures.h"
#include "files/file_ops.h"
#include "files/ini_file.h"
#include "files/marked_lines.h"
#include "files/numbers.h"
#include "platform/owned_handle.h"
#include "platform/thread_api.h"
#include "service/service_application.h"
#include "service/service_definition.h"
#include "service/service_thread.h"
#include "service/system_error_text.h"
#include "supervisor/command_lines.h"
#include "supervisor/data_cleanup.h"
#include "supervisor/event_file.h"
#include "supervisor/kernel_events.h"
#include "supervisor/program_start.h"
#include "supervisor/shared_folder.h"

namespace palvex::supervisor {

namespace {

constexpr std::uint32_t kKernelTick = 3;
constexpr platform::Dword kKernelPause = 500;
constexpr std::int32_t kUnreadablePort = 7000;
constexpr std::int32_t kFirstDataPort = 7001;
constexpr std::int32_t kLastDataPort = 7128;

constexpr const char* kDesktopKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders";
constexpr const char* kInternationalKey = "Control Panel\\International";

} // namespace

std::atomic<TPalvexProManagerService*> PalvexProManagerService{nullptr};

void PALVEX_WINAPI ControlEntry(platform::Dword CtrlCode) {
    if (TPalvexProManagerService* service = PalvexProManagerService.load()) {
        service->ForwardControl(CtrlCode);
    }
}

TPalvexProManagerService::TPalvexProManagerService(service::TServiceApplication& owner)
    : service::TService(owner.Platform()), platform_(owner.Platform()),
      processControl_(owner.Platform().processes, owner.Platform().errors),
      kernels_(owner.Platform().processes) {
    DefineService();
    // A stopping service must not go on starting kernels.
    SetStopSignal(StopSignal());
    timer1_ = std::make_unique<service::TTimer>(owner.Platform(), owner.WindowApplication());
    // The timer runs in every process that builds the service object, but only the service
    // does the service's work: a process that installs or removes the service, or one started
    // by hand, must never start or end kernels nor touch the shared folder while its box waits
    // or its dispatcher call fails. A period that passes before the service main has run does
    // not count as a tick.
    timer1_->SetOnTimer([this](files::TObject* Sender) {
        if (ServiceMainHasRun()) {
            Timer1Timer(Sender);
        }
    });
}

TPalvexProManagerService::TPalvexProManagerService(platform::Platform platform)
    : service::TService(platform), platform_(platform),
      processControl_(platform.processes, platform.errors), kernels_(platform.processes) {
    DefineService();
}

void TPalvexProManagerService::DefineService() {
    service::ReadServiceDefinition(*this, service::PalvexProManagerServiceDefinition());
    SetAfterInstall([this](service::TService* Sender) { ServiceAfterInstall(Sender); });
    SetOnExecute([this](service::TService* Sender) { ServiceExecute(Sender); });
}

platform::HandlerFunction TPalvexProManagerService::GetControlEntry() {
    return &ControlEntry;
}

void TPalvexProManagerService::ServiceExecute(service::TService* /*Sender*/) {
    // The thread sleeps until a request comes and takes it at once; nothing wakes it otherwise.
    while (!IsTerminated()) {
        WaitForRequest();
        ServiceThread()->ProcessControlRequests(false);
    }
    if (timer1_) {
        timer1_->SetEnabled(false);
    }
}

void TPalvexProManagerService::ServiceAfterInstall(service::TService* /*Sender*/) {
    platform::ServiceApi& services = platform_.services;
    platform::OwnedScHandle manager(
        services, platform_.errors,
        services.OpenSCManagerA(nullptr, nullptr, platform::kScManagerAllAccess));
    if (static_cast<platform::Long>(manager.Get()) <= 0) {
        return;
    }
    platform::OwnedScHandle installed(
        services, platform_.errors,
        services.OpenServiceA(manager.Get(), Name().c_str(), platform::kServiceAllAccess));
    if (static_cast<platform::Long>(installed.Get()) > 0) {
        const char* noArguments = nullptr;
        services.StartServiceA(installed.Get(), 0, &noArguments);
    }
}

TPalvexProManagerService::~TPalvexProManagerService() = default;

void TPalvexProManagerService::Timer1Timer(void* Sender) {
    (void)Sender;
    // A tick never runs inside another: one that falls due while a tick waits in a message loop
    // (a box's, say) is skipped and not counted.
    if (tickRunning_) {
        return;
    }
    tickRunning_ = true;
    struct TickEnd {
        bool& running;
        ~TickEnd() { running = false; }
    } tickEnd{tickRunning_};
    // Counted first, so that a tick that fails still counts.
    ++tickCount_;
    // The kernels are looked after first: nothing that fails in the shared
    // folder may keep them from it.
    SuperviseKernels();
    if (!setupDone_) {
        RunFirstTickSetup();
    }
    WatchLastEvent();
    ProcessCommandMailbox();
    if (tickCount_ == kKernelTick) {
        StartKernels();
        ReadSettings();
    }
}

void TPalvexProManagerService::RunFirstTickSetup() {
    std::string desktop =
        ReadKeyText(platform_, platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop")
            .value_or(std::string());
    programFolder_ = files::DirectoryPartOf(platform_, ExecutablePath(platform_.processes));
    sharedFolder_ = SharedFolderBeside(desktop);
    listSeparator_ = ReadKeyText(platform_, platform::kHkeyCurrentUser, kInternationalKey, "sList")
                         .value_or(",");

    WriteUserPathRecord(platform_, programFolder_ + "UserPath.dat", sharedFolder_, listSeparator_);
    if (!files::DirectoryIsPresent(platform_, sharedFolder_)) {
        files::MakeDirectory(platform_, sharedFolder_);
    }
    // From here on the folder is reached only through this handle, which
    // also keeps it from being renamed, moved or deleted while the service runs.
    sharedHandle_.emplace(HoldSharedFolder(platform_, sharedFolder_));
    CreateEmptyFileIfAbsent(*sharedHandle_, "GroupName.txt");
    CreateEmptyFileIfAbsent(*sharedHandle_, "GroupList.txt");
    groupPortList_ = std::make_unique<files::TStringList>(platform_);
    setupDone_ = true;
}

void TPalvexProManagerService::SuperviseKernels() {
    if (kernels_.Kernels().empty()) {
        return;
    }
    bool restart = restartEnabled_ == 1;
    for (const EndedKernel& ended :
         kernels_.CollectEnded(platform_.threads.GetTickCount(), restart)) {
        WriteKernelEvent(KernelEndedText(ended), platform::kEventLogErrorType);
    }
    if (restart) {
        RestartDueKernels();
    }
}

void TPalvexProManagerService::RestartDueKernels() {
    std::vector<std::size_t> due = kernels_.DueRestarts(platform_.threads.GetTickCount());
    for (std::size_t i = 0; i < due.size(); ++i) {
        // Several restarts due at once are paced like the kernels' first starts.
        if (StopSignalled() || (i > 0 && PauseAfterKernel())) {
            return;
        }
        std::int32_t port = kernels_.Kernels()[due[i]].port;
        ProgramStart started =
            StartProgram(platform_, KernelCommandLine(programFolder_, port), platform::kSwRestore);
        platform::Dword now = platform_.threads.GetTickCount();
        if (started.Started()) {
            platform::Dword processId = started.processId;
            kernels_.Restarted(due[i], std::move(started), now);
            WriteKernelEvent(KernelRestartedText(port, processId), platform::kEventLogWarningType);
        } else {
            std::string reason = service::SystemErrorText(platform_.eventLog, started.error);
            platform::Dword next = kernels_.RestartFailed(due[i], now);
            WriteKernelEvent(KernelRestartFailedText(port, reason, next),
                             platform::kEventLogErrorType);
        }
    }
}

void TPalvexProManagerService::WriteKernelEvent(const std::string& text, platform::Word type) {
    // Written on the tick's thread only, so the writer is the tick's own.
    if (!kernelEvents_) {
        kernelEvents_ = std::make_unique<service::TEventLogger>(platform_, Name());
    }
    kernelEvents_->WriteEvent(text, type, 0, 0);
}

void TPalvexProManagerService::WatchLastEvent() {
    if (!sharedHandle_) {
        return;
    }
    std::optional<std::string> taken = TakeLastEventLine(platform_, *sharedHandle_, "LastEvent.Txt",
                                                         sharedFolder_ + "LastEvent.Txt");
    if (!taken) {
        return;
    }
    std::string candidate = std::move(*taken);
    if (mailEnabled_ == 1 && lastEventLine_ != candidate) {
        KillProcessesByName(kNotifierImageName, kKillEveryMatch);
        StartNotifier("1");
    }
    lastEventLine_ = candidate;
}

void TPalvexProManagerService::ProcessCommandMailbox() {
    if (!sharedHandle_) {
        return;
    }
    const char* name = "Cmdbuffer.Dat";
    MailboxStamp stamp;
    MailboxRead read =
        ReadMailbox(platform_, *sharedHandle_, name, commandCode_, mailboxRun_, &stamp);
    if (read == MailboxRead::kUnreadable) {
        return;
    }
    if (read == MailboxRead::kNew) {
        mailboxRun_.reset();
        RunCommand(commandCode_[0]);
    }
    switch (RemoveMailbox(platform_, *sharedHandle_, name, stamp)) {
    case MailboxRemoval::kRemoved:
    case MailboxRemoval::kChanged:
        mailboxRun_.reset();
        break;
    case MailboxRemoval::kInUse:
        mailboxRun_ = stamp;
        break;
    case MailboxRemoval::kStays:
        // Said once per file: the file stays, and so does its reason.
        if (read == MailboxRead::kNew) {
            WriteServiceEvent("The command file " + sharedFolder_ + name +
                                  " cannot be deleted; its command is not run again until the "
                                  "file changes",
                              platform::kEventLogErrorType, 0, 0);
        }
        mailboxRun_ = stamp;
        break;
    }
}

void TPalvexProManagerService::RunCommand(std::uint8_t command) {
    switch (command) {
    case kStopKernels:
        StopKernels();
        break;
    case kRestartKernels:
        StartKernels();
        break;
    case kCleanData:
        CleanData();
        break;
    case kRestartNotifier:
        if (mailEnabled_ == 1) {
            KillProcessesByName(kNotifierImageName, kKillEveryMatch);
            StartNotifier("0");
        }
        break;
    case kReloadSettings:
        ReadSettings();
        break;
    default:
        break;
    }
}

void TPalvexProManagerService::CleanData() {
    // Loaded before anything is stopped or removed: a list that cannot be read
    // must leave the kernels running and every folder in place. The kernels are
    // then started from the same lines that decided which folders go.
    files::TStringList& ports = LoadGroupList();
    StopKernels();
    for (std::int32_t port = kFirstDataPort; port <= kLastDataPort; ++port) {
        std::string text = files::IntegerToText(port);
        bool listed = false;
        std::int32_t count = ports.LineCount();
        for (std::int32_t i = 0; i < count && !listed; ++i) {
            listed = ports.LineAt(i) == text;
        }
        if (listed) {
            continue;
        }
        RemoveFolderTree(platform_, *sharedHandle_, text);
    }
    StartListedKernels();
}

void TPalvexProManagerService::StartKernels() {
    // Loaded first, so that a list that cannot be read terminates no kernel.
    LoadGroupList();
    StartListedKernels();
}

void TPalvexProManagerService::StartListedKernels() {
    KillProcessesByName(kKernelImageName, kKillEveryMatch);
    EndHeldKernels();
    files::TStringList& ports = PortList();
    std::int32_t count = ports.LineCount();
    if (count == 0 || StopSignalled()) {
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t port = files::TextToIntegerOr(std::string(ports.LineAt(i)), kUnreadablePort);
        if (port > 0) {
            StartKernel(port);
        }
        if (PauseAfterKernel()) {
            return;
        }
    }
}

files::TStringList& TPalvexProManagerService::LoadGroupList() {
    files::TStringList& ports = PortList();
    std::string path = sharedFolder_ + "GroupList.txt";
    if (!sharedHandle_) {
        throw files::EFOpenError("Cannot open file " + path);
    }
    LoadListFile(platform_, *sharedHandle_, "GroupList.txt", path, ports);
    return ports;
}

void TPalvexProManagerService::StopKernels() {
    KillProcessesByName(kKernelImageName, kKillEveryMatch);
    EndHeldKernels();
}

void TPalvexProManagerService::StartKernel(std::int32_t port) {
    ProgramStart started =
        StartProgram(platform_, KernelCommandLine(programFolder_, port), platform::kSwRestore);
    if (started.Started()) {
        kernels_.Hold(port, std::move(started), platform_.threads.GetTickCount());
    }
}

void TPalvexProManagerService::EndHeldKernels() {
    // Kernels the service ends are not reported, and nothing of theirs is restarted.
    kernels_.EndAll();
}

void TPalvexProManagerService::ReadSettings() {
    if (!sharedHandle_) {
        return;
    }
    std::unique_ptr<files::TMemIniFile> settings;
    try {
        settings = ReadSettingsFile(platform_, *sharedHandle_, "PalvexManager.ini",
                                    sharedFolder_ + "PalvexManager.ini");
    } catch (const files::Exception&) {
        return;
    }
    mailEnabled_ = static_cast<std::uint8_t>(settings->ReadSettingInteger("Email", "Enable", 0));
    restartEnabled_ =
        static_cast<std::uint8_t>(settings->ReadSettingInteger("Kernels", "Restart", 0));
}

std::int32_t TPalvexProManagerService::KillProcessesByName(const std::string& name,
                                                           std::int32_t mode) {
    return processControl_.KillProcessesByName(name, mode);
}

bool TPalvexProManagerService::BindProcessSnapshot() {
    return processControl_.BindProcessSnapshot();
}

void TPalvexProManagerService::StartNotifier(const std::string& argument) {
    // The notifier is not watched: its handles are closed at once.
    StartProgram(platform_, NotifierCommandLine(programFolder_, argument), platform::kSwHide);
}

bool TPalvexProManagerService::PauseAfterKernel() {
    if (stopSignal_ != 0) {
        platform::Dword result = platform_.threads.WaitForSingleObject(stopSignal_, kKernelPause);
        if (result == platform::kWaitObject0) {
            return true;
        }
        if (result != platform::kWaitFailed) {
            return false;
        }
        // An event that cannot be waited on must not cut the pause short.
    }
    platform_.threads.Sleep(kKernelPause);
    return false;
}

bool TPalvexProManagerService::StopSignalled() {
    return stopSignal_ != 0 &&
           platform_.threads.WaitForSingleObject(stopSignal_, 0) == platform::kWaitObject0;
}

files::TStringList& TPalvexProManagerService::PortList() {
    if (!groupPortList_) {
        groupPortList_ = std::make_unique<files::TStringList>(platform_);
    }
    return *groupPortList_;
}

} // namespace palvex::supervisor
