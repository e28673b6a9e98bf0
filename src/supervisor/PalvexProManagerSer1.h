// TPalvexProManagerService: the manager service's own logic, driven by its
// timer. Each tick (Timer1Timer) looks after the kernels it started (reports
// those that ended by themselves or stopped answering and, when asked to,
// restarts them), sets up
// the shared folder on the first tick that gets that far (and from then on
// holds it open, reaching every file in it through that handle), watches the
// suite's event file, carries out the command left in the mailbox file, and on the
// third tick starts the kernels and reads the settings.
//
// A failure in a step ends the tick as an exception of the file and registry
// primitives (Exception and its kinds), or as service::EEventFailure for the
// failures the service adds (the shared folder refused, the tick out of
// memory); the tick catches none itself, and the next tick starts afresh. The state lives in the
// object from tick to tick and is touched only by the ticks, which run one at a time on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "files/held_folder.h"
#include "files/string_list.h"
#include "platform/platform.h"
#include "service/application.h"
#include "service/event_logger.h"
#include "service/event_messages.h"
#include "service/service.h"
#include "service/timer.h"
#include "supervisor/command_mailbox.h"
#include "supervisor/event_line_mark.h"
#include "supervisor/folder_watch.h"
#include "supervisor/hang_watch.h"
#include "supervisor/kernel_closer.h"
#include "supervisor/kernel_table.h"
#include "supervisor/linked_file_reports.h"
#include "supervisor/metrics_file.h"
#include "supervisor/process_control.h"
#include "supervisor/restart_pacing.h"
#include "supervisor/service_state.h"
#include "supervisor/state_file_writer.h"
#include "supervisor/state_keeper.h"

namespace palvex::service {
class TServiceApplication;
} // namespace palvex::service

namespace palvex::supervisor {

class TPalvexProManagerService : public service::TService {
public:
    // The service as the program builds it, from its definition: "PalvexProManagerService",
    // errors at start ignored, and Timer1, which fires every 1000 ms from now on whenever the
    // calling thread (the main thread) takes messages; it runs a tick only once the service
    // main has run, so that no other process does the service's work. Raises EOutOfResources
    // when the timer cannot be had.
    explicit TPalvexProManagerService(service::TServiceApplication& owner);
    // The same definition without Timer1 and without a stop signal: ticks are run by calling
    // Timer1Timer.
    explicit TPalvexProManagerService(platform::Platform platform);
    ~TPalvexProManagerService() override;
    TPalvexProManagerService(const TPalvexProManagerService&) = delete;
    TPalvexProManagerService& operator=(const TPalvexProManagerService&) = delete;

    // The tick. The sender (the timer) is not looked at.
    void Timer1Timer(void* Sender);
    // The service's work loop on the service thread: checks once that the program folder is
    // locked (program_folder_lock.h), then waits for control requests and takes each as it
    // arrives until the service is told to end, then switches Timer1 off.
    void ServiceExecute(service::TService* Sender);
    // Starts the service that has just been installed; never fails.
    void ServiceAfterInstall(service::TService* Sender);
    platform::HandlerFunction GetControlEntry() override;
    // Null when built without the timer.
    service::TTimer* Timer1() const { return timer1_.get(); }

    // Writes one warning event when others than SYSTEM, Administrators and TrustedInstaller may
    // change the program folder, or when its access list cannot be read.
    void CheckProgramFolder();

    // The information event that the service is at work, with its version, shared folder
    // and settings: written once, after the first tick from the third on that ran through
    // (the timer calls it after such a tick).
    void ReportAtWork();

    // The tick's steps.
    void RunFirstTickSetup();
    // Reports the held kernels that ended by themselves, one error event each
    // under the service's name, and restarts those due when restarting is on.
    void SuperviseKernels();
    // Each skips its file calls while nothing has changed in the shared folder
    // since its last look found nothing to do (folder_watch.h).
    void WatchLastEvent();
    void ProcessCommandMailbox();
    // The mailbox step run as soon as the shared folder changed, outside the
    // ticks: right away between ticks, right after the tick that is running
    // (one that waits in a message loop, say). Its failure goes the way of a
    // tick's.
    void FolderChanged();
    void StartKernels();
    void StopKernels();
    void ReadSettings();
    std::int32_t KillProcessesByName(const std::string& name, std::int32_t mode);
    bool BindProcessSnapshot();

    // A manual-reset event that the host sets once the service stops or is
    // stopping: the pause between kernel starts then waits on it and ends as
    // soon as it is set, and no further kernel is started. Without one (0) the
    // pause is a plain sleep. The object does not own the event.
    void SetStopSignal(platform::Handle event) { stopSignal_ = event; }

    // The state, as the ticks left it.
    std::uint32_t TickCount() const { return tickCount_; }
    bool SetupDone() const { return setupDone_; }
    const std::string& SharedFolder() const { return sharedFolder_; }
    const std::string& ProgramFolder() const { return programFolder_; }
    const std::string& ListSeparator() const { return listSeparator_; }
    // Null until the set-up has created it.
    const files::TStringList* GroupPortList() const { return groupPortList_.get(); }
    const CommandCode& CurrentCommandCode() const { return commandCode_; }
    std::uint8_t MailEnabled() const { return mailEnabled_; }
    // [Kernels] Restart, read like [Email] Enable; restarting is on only at 1.
    std::uint8_t RestartEnabled() const { return restartEnabled_; }
    // [Kernels] HangSeconds as in force (hang_watch.h); 0 when hung kernels are not looked for.
    platform::Dword HangSeconds() const { return hangWatch_.Limit(); }
    // [Kernels] CloseSeconds: how long kernels are given to close when asked to before they
    // are terminated; 0 ends them at once.
    platform::Dword CloseSeconds() const { return closeSeconds_; }
    const KernelTable& Kernels() const { return kernels_; }
    // The last line of the event file as last seen; empty when it was longer
    // than EventLineMark::kKeptLength, which is kept by length and digest only.
    const std::string& LastEventLine() const { return lastEvent_.Text(); }
    const EventLineMark& LastEvent() const { return lastEvent_; }
    // What the service knows of itself and its kernels, as the state file shows it. (State()
    // is the service's run state, which the service control manager sees.)
    const ServiceState& StateRecord() const { return state_.State(); }
    const MetricsFile& Metrics() const { return metrics_; }
    const FolderWatch& SharedFolderWatch() const { return folderWatch_; }

private:
    void RunTickSteps();
    // Starts the shared folder's watch and, in the program, has the main
    // thread's idle wait take its reports.
    void WatchSharedFolder();
    // The mailbox step outside a tick, its failure kept in the state as a tick's is.
    void RunMailboxStep();
    // Runs the command just taken from the mailbox, keeping its course in the state.
    void TakeCommand(std::uint8_t command);
    void RunCommand(std::uint8_t command);
    // Writes the views made from the state (the state file, the metrics file)
    // that changed; a view that cannot be written is said in one event.
    void PublishState();
    void CleanData();
    // Terminates every kernel and starts one per line of the group port list
    // as it was last loaded.
    void StartListedKernels();
    // Reloads the group port list from "GroupList.txt"; on failure it keeps
    // its lines and the failure leaves.
    files::TStringList& LoadGroupList();
    // One warning event for the lines of the group port list, as last loaded,
    // that do not mean what they seem; none for a list of plain ports.
    void WarnOfSurprisingGroupList();
    void StartNotifier(const std::string& argument);
    void StartKernel(std::int32_t port);
    // Ends every kernel, those from an earlier run found by name as well as the held ones.
    void EndKernels();
    void EndHeldKernels();
    void RestartDueKernels();
    // Reports the running kernels that stopped answering or answer again, and
    // with restarting on ends a hung one to restart it.
    void LookForHungKernels(bool restart);
    void WriteKernelEvent(const service::EventEntry& entry);
    // Says once per file, until it changes, that the file at `path` was left
    // as it is for having more than one name: `event` names the file's part
    // and what was not done.
    void ReportMoreNames(service::EventId event, const std::string& path,
                         const files::FileIdentity& identity);
    // The pause after a kernel line; true when the stop signal ended it.
    bool PauseAfterKernel();
    // A pause of that length, ended early by the stop signal (then true).
    bool Pause(platform::Dword milliseconds);
    bool StopSignalled();
    files::TStringList& PortList();

    void DefineService();

    platform::Platform platform_;
    // The main thread's window application; null when built without the timer.
    service::TApplication* application_ = nullptr;
    service::TApplication::WaitId folderWaitId_ = 0;
    std::unique_ptr<service::TTimer> timer1_;
    ProcessControl processControl_;
    KernelTable kernels_;
    HangWatch hangWatch_;
    KernelCloser kernelCloser_;
    RestartPacing restartPacing_;
    std::unique_ptr<service::TEventLogger> kernelEvents_;
    platform::Handle stopSignal_ = 0;

    bool tickRunning_ = false;
    bool atWorkReported_ = false;
    std::uint32_t tickCount_ = 0;
    bool setupDone_ = false;
    std::string sharedFolder_;
    // The shared folder, held from the set-up on; every file in it is opened
    // relative to this handle.
    std::optional<files::HeldFolder> sharedHandle_;
    FolderWatch folderWatch_;
    // The watch's generation at which each step's last look found nothing to
    // do; none while it must look.
    std::optional<std::uint64_t> eventFileQuiet_;
    std::optional<std::uint64_t> mailboxQuiet_;
    // The folder changed while a tick ran: the mailbox step runs after it.
    bool mailboxAfterTick_ = false;
    std::string programFolder_;
    std::string listSeparator_;
    std::unique_ptr<files::TStringList> groupPortList_;
    CommandCode commandCode_{};
    // The mailbox file whose command ran but which was not deleted: it is not
    // run again while it stays as it is.
    std::optional<MailboxStamp> mailboxRun_;
    LinkedFileReports linkedFiles_;
    std::uint8_t mailEnabled_ = 0;
    std::uint8_t restartEnabled_ = 0;
    platform::Dword closeSeconds_ = 0;
    EventLineMark lastEvent_;
    StateKeeper state_;
    StateFileWriter stateFile_;
    MetricsFile metrics_;
};

// The service object variable: the one service object, set once its construction has finished.
extern std::atomic<TPalvexProManagerService*> PalvexProManagerService;

// The control handler registered with the service control manager: hands each control code to
// the service object, on the dispatcher's thread.
void PALVEX_WINAPI ControlEntry(platform::Dword CtrlCode);

} // namespace palvex::supervisor
