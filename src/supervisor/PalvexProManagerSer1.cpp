#include "supervisor/PalvexProManagerSer1.h"

#include <exception>
#include <new>

#include "files/failures.h"
#include "files/file_ops.h"
#include "files/ini_file.h"
#include "files/marked_lines.h"
#include "files/numbers.h"
#include "platform/owned_handle.h"
#include "platform/thread_api.h"
#include "service/event_failure.h"
#include "service/host_failures.h"
#include "service/program_folder_lock.h"
#include "service/service_application.h"
#include "service/service_definition.h"
#include "service/service_thread.h"
#include "supervisor/command_lines.h"
#include "supervisor/data_cleanup.h"
#include "supervisor/event_file.h"
#include "supervisor/group_list_check.h"
#include "supervisor/kernel_events.h"
#include "supervisor/program_start.h"
#include "supervisor/shared_folder.h"

namespace palvex::supervisor {

namespace {

constexpr std::uint32_t kKernelTick = 3;
constexpr platform::Dword kKernelPause = 500;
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
      application_(&owner.WindowApplication()),
      processControl_(owner.Platform().processes, owner.Platform().errors),
      kernels_(owner.Platform().processes), hangWatch_(owner.Platform().windows),
      kernelCloser_(owner.Platform()), folderWatch_(platform_),
      state_(owner.Platform().processes, PALVEX_VERSION_TEXT), stateFile_(owner.Platform()),
      metrics_(owner.Platform()) {
    DefineService();
    // A stopping service must not go on starting kernels.
    SetStopSignal(StopSignal());
    timer1_ = std::make_unique<service::TTimer>(owner.Platform(), owner.WindowApplication());
    // The timer runs in every process that builds the service object, but only the service
    // does the service's work: a process that installs or removes the service, or one started
    // by hand, must never start or end kernels nor touch the shared folder while its box waits
    // or its dispatcher call fails. A period that passes before the service main has run does
    // not count as a tick.
    timer1_->SetOnTimer([this, &owner](files::TObject* Sender) {
        if (ServiceMainHasRun()) {
            Timer1Timer(Sender);
            // Reached only when the tick raised nothing: a failure repeated tick after tick
            // has ended.
            owner.TickRanThrough();
            ReportAtWork();
        }
    });
}

TPalvexProManagerService::TPalvexProManagerService(platform::Platform platform)
    : service::TService(platform), platform_(platform),
      processControl_(platform.processes, platform.errors), kernels_(platform.processes),
      hangWatch_(platform.windows), kernelCloser_(platform), folderWatch_(platform_),
      state_(platform.processes, PALVEX_VERSION_TEXT), stateFile_(platform), metrics_(platform) {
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
    CheckProgramFolder();
    // The thread sleeps until a request comes and takes it at once; nothing wakes it otherwise.
    while (!IsTerminated()) {
        WaitForRequest();
        ServiceThread()->ProcessControlRequests(false);
    }
    if (timer1_) {
        timer1_->SetEnabled(false);
    }
    service::TEventLogger events(platform_, Name());
    events.WriteEntry(service::TableEvent(service::kEventServiceStopped, {PALVEX_PRODUCT_VERSION}));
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

TPalvexProManagerService::~TPalvexProManagerService() {
    if (application_ != nullptr && folderWaitId_ != 0) {
        application_->RemoveWaitObject(folderWaitId_);
    }
}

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
    // The failure still ends the tick and goes on to the application's report; the state
    // only keeps note of it.
    try {
        RunTickSteps();
    } catch (const std::bad_alloc&) {
        // Said as an event of its own; what the tick held is given back by now.
        service::EEventFailure failure(service::TableEvent(service::kEventTickOutOfMemory, {}));
        state_.TickFailed(failure.Message());
        PublishState();
        throw failure;
    } catch (const std::exception& E) {
        state_.TickFailed(E.what());
        PublishState();
        throw;
    }
    PublishState();
    if (mailboxAfterTick_) {
        RunMailboxStep();
    }
}

void TPalvexProManagerService::FolderChanged() {
    // Taken first, so that the watch's event is unset whatever follows.
    folderWatch_.TakeReport();
    // Commands run only while the ticks do: none once the timer is off (the service stops).
    if (timer1_ && !timer1_->Enabled()) {
        return;
    }
    if (tickRunning_) {
        mailboxAfterTick_ = true;
        return;
    }
    RunMailboxStep();
}

void TPalvexProManagerService::RunMailboxStep() {
    mailboxAfterTick_ = false;
    try {
        ProcessCommandMailbox();
    } catch (const std::bad_alloc&) {
        state_.TickFailed(service::EOutOfMemory().Message());
        PublishState();
        throw;
    } catch (const std::exception& E) {
        state_.TickFailed(E.what());
        PublishState();
        throw;
    }
    PublishState();
}

void TPalvexProManagerService::RunTickSteps() {
    if (tickCount_ == 1) {
        metrics_.ReadDirectory();
    }
    // The kernels are looked after first: nothing that fails in the shared
    // folder may keep them from it.
    SuperviseKernels();
    if (!setupDone_) {
        RunFirstTickSetup();
    }
    WatchLastEvent();
    ProcessCommandMailbox();
    if (tickCount_ == kKernelTick) {
        // The settings first: how kernels left from an earlier run are ended is one of them.
        ReadSettings();
        StartKernels();
    }
}

void TPalvexProManagerService::ReportAtWork() {
    // Once, after the first tick from the third on that ran through: only then are the folder
    // and the settings known.
    if (atWorkReported_ || !setupDone_ || tickCount_ < kKernelTick) {
        return;
    }
    atWorkReported_ = true;
    WriteKernelEvent(
        service::TableEvent(service::kEventServiceAtWork,
                            {PALVEX_PRODUCT_VERSION, sharedFolder_, std::to_string(mailEnabled_),
                             std::to_string(restartEnabled_), std::to_string(hangWatch_.Limit()),
                             std::to_string(closeSeconds_)}));
}

void TPalvexProManagerService::RunFirstTickSetup() {
    std::string desktop =
        ReadKeyText(platform_, platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop")
            .value_or(std::string());
    programFolder_ = files::DirectoryPartOf(platform_, ExecutablePath(platform_.processes));
    sharedFolder_ = SharedFolderBeside(desktop);
    state_.SharedFolderKnown(sharedFolder_);
    listSeparator_ = ReadKeyText(platform_, platform::kHkeyCurrentUser, kInternationalKey, "sList")
                         .value_or(",");

    WriteUserPathRecord(platform_, programFolder_ + "UserPath.dat", sharedFolder_, listSeparator_);
    if (!files::DirectoryIsPresent(platform_, sharedFolder_)) {
        files::MakeDirectory(platform_, sharedFolder_);
    }
    // From here on the folder is reached only through this handle, which
    // also keeps it from being renamed, moved or deleted while the service runs.
    sharedHandle_.emplace(HoldSharedFolder(platform_, sharedFolder_));
    WatchSharedFolder();
    CreateEmptyFileIfAbsent(*sharedHandle_, "GroupName.txt");
    CreateEmptyFileIfAbsent(*sharedHandle_, "GroupList.txt");
    groupPortList_ = std::make_unique<files::TStringList>(platform_);
    setupDone_ = true;
}

void TPalvexProManagerService::WatchSharedFolder() {
    folderWatch_.Start(*sharedHandle_, sharedFolder_);
    if (application_ != nullptr && folderWatch_.Watching()) {
        folderWaitId_ =
            application_->AddWaitObject(folderWatch_.Event(), [this] { FolderChanged(); });
    }
}

void TPalvexProManagerService::SuperviseKernels() {
    if (kernels_.Kernels().empty()) {
        return;
    }
    bool restart = restartEnabled_ == 1;
    for (const EndedKernel& ended :
         kernels_.CollectEnded(platform_.threads.GetTickCount(), restart)) {
        state_.KernelEnded(ended);
        WriteKernelEvent(KernelEndedEvent(ended));
    }
    LookForHungKernels(restart);
    if (restart) {
        RestartDueKernels();
    }
}

void TPalvexProManagerService::LookForHungKernels(bool restart) {
    platform::Dword now = platform_.threads.GetTickCount();
    for (const HangChange& change : hangWatch_.Look(kernels_.Kernels(), now, restart)) {
        if (change.kind == HangChange::Kind::kAnswersAgain) {
            state_.KernelAnswers(change.port);
            WriteKernelEvent(
                KernelAnswersAgainEvent(change.port, change.processId, change.seconds));
        } else if (restart) {
            // A hung program cannot close: it is ended at once and counted as an end.
            EndedKernel ended = kernels_.EndForRestart(change.index, kHungKernelExitCode, now);
            state_.KernelEnded(ended);
            WriteKernelEvent(
                KernelHungEvent(change.port, change.processId, change.seconds, ended.restartDelay));
        } else {
            state_.KernelHung(change.port);
            WriteKernelEvent(KernelHungEvent(change.port, change.processId, change.seconds, 0));
        }
    }
}

void TPalvexProManagerService::RestartDueKernels() {
    std::vector<std::size_t> due = kernels_.DueRestarts(platform_.threads.GetTickCount());
    restartPacing_.BeginTick();
    for (std::size_t index : due) {
        if (StopSignalled()) {
            return;
        }
        // Several restarts due at once are paced like the kernels' first
        // starts; those the tick has no time left for are due again next tick.
        std::optional<platform::Dword> pause =
            restartPacing_.PauseBefore(platform_.threads.GetTickCount());
        if (!pause) {
            return;
        }
        if (*pause > 0) {
            restartPacing_.Paused(*pause);
            if (Pause(*pause)) {
                return;
            }
        }
        std::int32_t port = kernels_.Kernels()[index].port;
        std::string commandLine = KernelCommandLine(programFolder_, port);
        ProgramStart started = StartProgram(platform_, commandLine, platform::kSwRestore);
        platform::Dword now = platform_.threads.GetTickCount();
        restartPacing_.Restarted(now);
        if (started.Started()) {
            platform::Dword processId = started.processId;
            kernels_.Restarted(index, std::move(started), now);
            state_.KernelRestarted(port, processId);
            WriteKernelEvent(KernelRestartedEvent(port, processId));
        } else {
            std::string reason = StartFailureReason(platform_.eventLog, started.error);
            platform::Dword next = kernels_.RestartFailed(index, now);
            state_.KernelRestartFailed(port, next);
            WriteKernelEvent(KernelRestartFailedEvent(port, commandLine, reason, next));
        }
    }
}

void TPalvexProManagerService::CheckProgramFolder() {
    // On the service thread, with a writer of its own: the tick's writer belongs to the tick.
    service::TEventLogger events(platform_, Name());
    service::CheckProgramFolderLock(platform_, events);
}

void TPalvexProManagerService::WriteKernelEvent(const service::EventEntry& entry) {
    // Written on the tick's thread only, so the writer is the tick's own.
    if (!kernelEvents_) {
        kernelEvents_ = std::make_unique<service::TEventLogger>(platform_, Name());
    }
    kernelEvents_->WriteEntry(entry);
}

void TPalvexProManagerService::ReportMoreNames(service::EventId event, const std::string& path,
                                               const files::FileIdentity& identity) {
    if (linkedFiles_.FirstReport(path, identity)) {
        WriteServiceEntry(service::TableEvent(event, {path}));
    }
}

void TPalvexProManagerService::WatchLastEvent() {
    if (!sharedHandle_ || (eventFileQuiet_ && folderWatch_.Unchanged(*eventFileQuiet_))) {
        return;
    }
    std::uint64_t generation = folderWatch_.BeginLook();
    eventFileQuiet_.reset();
    std::string path = sharedFolder_ + "LastEvent.Txt";
    std::optional<files::FileIdentity> leftLong;
    std::optional<EventFileRead> taken =
        TakeLastEventIn(platform_, *sharedHandle_, "LastEvent.Txt", path, &leftLong);
    if (!taken) {
        eventFileQuiet_ = generation;
        return;
    }
    EventFileRead& read = *taken;
    if (leftLong) {
        ReportMoreNames(service::kEventEventFileMoreNames, path, *leftLong);
    } else {
        linkedFiles_.Forget(path);
    }
    if (read.cutAtOnce) {
        WriteServiceEntry(EventFileCutEvent(path, read.linesHeld, read.linesRemoved));
    }
    if (mailEnabled_ == 1 && lastEvent_ != read.lastLine) {
        KillProcessesByName(kNotifierImageName, kKillEveryMatch);
        StartNotifier("1");
    }
    lastEvent_ = std::move(read.lastLine);
    // Its last line seen and nothing to shorten: nothing to do until it changes.
    if (read.linesHeld <= 3) {
        eventFileQuiet_ = generation;
    }
}

void TPalvexProManagerService::ProcessCommandMailbox() {
    if (!sharedHandle_ || (mailboxQuiet_ && folderWatch_.Unchanged(*mailboxQuiet_))) {
        return;
    }
    std::uint64_t generation = folderWatch_.BeginLook();
    mailboxQuiet_.reset();
    const char* name = "Cmdbuffer.Dat";
    std::string path = sharedFolder_ + name;
    MailboxStamp stamp;
    MailboxRead read =
        ReadMailbox(platform_, *sharedHandle_, name, commandCode_, mailboxRun_, &stamp);
    if (read == MailboxRead::kUnreadable) {
        // No mailbox file: nothing to do until one comes.
        platform::Dword error = platform_.errors.GetLastError();
        if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
            mailboxQuiet_ = generation;
        }
        return;
    }
    if (read == MailboxRead::kMoreNames) {
        ReportMoreNames(service::kEventCommandFileMoreNames, path, stamp.File());
        return;
    }
    linkedFiles_.Forget(path);
    if (read == MailboxRead::kNew) {
        mailboxRun_.reset();
        TakeCommand(commandCode_[0]);
    }
    switch (RemoveMailbox(platform_, *sharedHandle_, name, stamp)) {
    case MailboxRemoval::kRemoved:
    case MailboxRemoval::kChanged:
        mailboxRun_.reset();
        break;
    case MailboxRemoval::kInUse:
        mailboxRun_ = stamp;
        break;
    case MailboxRemoval::kMoreNames:
        mailboxRun_ = stamp;
        ReportMoreNames(service::kEventCommandFileMoreNamesAfterRun, path, stamp.File());
        break;
    case MailboxRemoval::kStays:
        // Said once per file: the file stays, and so does its reason.
        if (read == MailboxRead::kNew) {
            WriteServiceEntry(service::TableEvent(service::kEventCommandFileStays, {path}));
        }
        mailboxRun_ = stamp;
        break;
    }
}

void TPalvexProManagerService::TakeCommand(std::uint8_t command) {
    state_.CommandTaken(command);
    // Shown while it runs: restarting a long list of kernels takes a while.
    PublishState();
    try {
        RunCommand(command);
    } catch (const std::bad_alloc&) {
        state_.CommandFinished("failed: " + service::EOutOfMemory().Message());
        throw;
    } catch (const std::exception& E) {
        state_.CommandFinished(std::string("failed: ") + E.what());
        throw;
    }
    state_.CommandFinished("done");
}

void TPalvexProManagerService::PublishState() {
    if (std::optional<service::EventEntry> failure = stateFile_.WriteIfChanged(state_.State())) {
        WriteServiceEntry(*failure);
    }
    if (std::optional<service::EventEntry> failure = metrics_.Publish(state_.State())) {
        WriteServiceEntry(*failure);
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
    WarnOfSurprisingGroupList();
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
        std::vector<KeptLinkedFile> kept;
        RemoveFolderTree(platform_, *sharedHandle_, text, sharedFolder_ + text + "\\", &kept);
        for (const KeptLinkedFile& file : kept) {
            ReportMoreNames(service::kEventDataFileMoreNames, file.path, file.identity);
        }
    }
    StartListedKernels();
}

void TPalvexProManagerService::StartKernels() {
    // Loaded first, so that a list that cannot be read terminates no kernel.
    LoadGroupList();
    WarnOfSurprisingGroupList();
    StartListedKernels();
}

void TPalvexProManagerService::StartListedKernels() {
    EndKernels();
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
    state_.PortsListed(ports);
    return ports;
}

void TPalvexProManagerService::StopKernels() {
    EndKernels();
}

void TPalvexProManagerService::EndKernels() {
    if (closeSeconds_ == 0) {
        KillProcessesByName(kKernelImageName, kKillEveryMatch);
    } else {
        for (const service::EventEntry& event :
             kernelCloser_.CloseKernels(kernels_, processControl_, closeSeconds_, stopSignal_)) {
            WriteKernelEvent(event);
        }
    }
    EndHeldKernels();
}

void TPalvexProManagerService::StartKernel(std::int32_t port) {
    std::string commandLine = KernelCommandLine(programFolder_, port);
    ProgramStart started = StartProgram(platform_, commandLine, platform::kSwRestore);
    if (started.Started()) {
        state_.KernelStarted(port, started.processId);
        kernels_.Hold(port, std::move(started), platform_.threads.GetTickCount());
    } else {
        state_.KernelStartFailed(port);
        WriteKernelEvent(KernelStartFailedEvent(
            port, commandLine, StartFailureReason(platform_.eventLog, started.error)));
    }
}

void TPalvexProManagerService::EndHeldKernels() {
    // Kernels the service ends are not reported, and nothing of theirs is restarted.
    kernels_.EndAll();
    state_.KernelsEnded();
}

void TPalvexProManagerService::ReadSettings() {
    metrics_.ReadDirectory();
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
    hangWatch_.SetLimit(
        HangLimitOf(settings->ReadSettingInteger("Kernels", "HangSeconds", kDefaultHangSeconds)));
    if (hangWatch_.Limit() == 0) {
        state_.NoKernelHung();
    }
    closeSeconds_ =
        CloseSecondsFromSetting(settings->ReadSettingInteger("Kernels", "CloseSeconds", 0));
    state_.SettingsRead(mailEnabled_, restartEnabled_, hangWatch_.Limit(), closeSeconds_);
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
    std::string commandLine = NotifierCommandLine(programFolder_, argument);
    ProgramStart started = StartProgram(platform_, commandLine, platform::kSwHide);
    if (!started.Started()) {
        WriteKernelEvent(NotifierStartFailedEvent(
            commandLine, StartFailureReason(platform_.eventLog, started.error)));
    }
}

bool TPalvexProManagerService::PauseAfterKernel() {
    return Pause(kKernelPause);
}

bool TPalvexProManagerService::Pause(platform::Dword milliseconds) {
    if (stopSignal_ != 0) {
        platform::Dword result = platform_.threads.WaitForSingleObject(stopSignal_, milliseconds);
        if (result == platform::kWaitObject0) {
            return true;
        }
        if (result != platform::kWaitFailed) {
            return false;
        }
        // An event that cannot be waited on must not cut the pause short.
    }
    platform_.threads.Sleep(milliseconds);
    return false;
}

bool TPalvexProManagerService::StopSignalled() {
    return stopSignal_ != 0 &&
           platform_.threads.WaitForSingleObject(stopSignal_, 0) == platform::kWaitObject0;
}

void TPalvexProManagerService::WarnOfSurprisingGroupList() {
    // Only an empty list needs to know whether kernels run, and only then is
    // the process list walked for them.
    const files::TStringList& ports = PortList();
    bool kernelsRunning =
        ports.LineCount() == 0 &&
        (!kernels_.Kernels().empty() || KillProcessesByName(kKernelImageName, kFindOnly) > 0);
    if (std::optional<service::EventEntry> warning = GroupListWarning(ports, kernelsRunning)) {
        WriteKernelEvent(*warning);
    }
}

files::TStringList& TPalvexProManagerService::PortList() {
    if (!groupPortList_) {
        groupPortList_ = std::make_unique<files::TStringList>(platform_);
    }
    return *groupPortList_;
}

} // namespace palvex::supervisor
