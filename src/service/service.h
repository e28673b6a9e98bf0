// The service object base: the service definition (names, service, start and error values,
// account, dependencies, hooks), the run-time state while the executable runs under the service
// control manager, and the request operations that answer the manager's control codes.
//
// The definition's properties keep their class defaults until set; the setters apply the
// definition's rules (an interactive service has no account, an account makes it
// non-interactive, a stop or pause hook allows the request). Run-time failures are never thrown
// at the service control manager: every failure of a status report, of the control handler's
// registration or of a request operation becomes an error event through the service's own
// event-log writer (`WriteServiceEvent`), and the service goes on. `InstallService` and
// `RemoveService` fail with `EWin32Error` (or whatever a hook throws); a description or recovery
// actions that cannot be set never fail them.
//
// Threads: the definition is set on the main thread before anything runs. `RunServiceMain`,
// `StartAndWait` and the first and last status reports run on the service-main thread; every
// request operation and every other report on the service thread; `ForwardControl` on the
// dispatcher thread, where it only posts and wakes.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/object.h"
#include "platform/owned_handle.h"
#include "platform/platform.h"

namespace palvex::service {

class TEventLogger;
struct EventEntry;
class TServiceThread;
class TService;

enum class TServiceType { stWin32, stDevice, stFileSystem };
enum class TStartType { stBoot, stSystem, stAuto, stManual, stDisabled };
enum class TErrorSeverity { esIgnore, esNormal, esSevere, esCritical };

// The seven states a service reports, in the order of their reported values 1 to 7.
enum class TServiceState {
    ssStopped = 1,
    ssStartPending,
    ssStopPending,
    ssRunning,
    ssContinuePending,
    ssPausePending,
    ssPaused
};

using TServiceEvent = std::function<void(TService* Sender)>;
using TStartEvent = std::function<void(TService* Sender, bool& Started)>;
using TStopEvent = std::function<void(TService* Sender, bool& Stopped)>;
using TPauseEvent = std::function<void(TService* Sender, bool& Paused)>;
using TContinueEvent = std::function<void(TService* Sender, bool& Continued)>;

struct TDependency {
    std::string Name;
    bool IsGroup = false;
};

// What the service control manager does when the service's process ends without the service
// having reported itself stopped.
enum class TRecoveryKind { rkNone, rkRestart };
struct TRecoveryAction {
    TRecoveryKind Kind = TRecoveryKind::rkNone;
    platform::Dword Delay = 0; // milliseconds
};
// The n-th failure takes the n-th action, every later one the last; the count starts again
// after `ResetPeriod` seconds without a failure. No actions: none are set.
struct TFailureActions {
    platform::Dword ResetPeriod = 0;
    std::vector<TRecoveryAction> Actions;
};

// The services and load order groups that must run before this one, in order.
class TDependencies {
public:
    TDependency& Add(std::string name, bool isGroup = false);
    std::size_t Count() const { return items_.size(); }
    const TDependency& operator[](std::size_t index) const { return items_.at(index); }
    std::vector<TDependency>::const_iterator begin() const { return items_.begin(); }
    std::vector<TDependency>::const_iterator end() const { return items_.end(); }
    void Clear() { items_.clear(); }

private:
    std::vector<TDependency> items_;
};

class TService : public files::TObject {
public:
    // Sets the class defaults; creates the events the run-time state needs.
    explicit TService(const platform::Platform& platform);
    ~TService() override;
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    // The service definition.
    const std::string& Name() const { return name_; }
    void SetName(std::string value) { name_ = std::move(value); }
    // Reads as `Name` while empty.
    const std::string& DisplayName() const { return displayName_.empty() ? name_ : displayName_; }
    void SetDisplayName(std::string value) { displayName_ = std::move(value); }
    TServiceType ServiceType() const { return serviceType_; }
    void SetServiceType(TServiceType value) { serviceType_ = value; }
    TStartType StartType() const { return startType_; }
    void SetStartType(TStartType value) { startType_ = value; }
    TErrorSeverity ErrorSeverity() const { return errorSeverity_; }
    void SetErrorSeverity(TErrorSeverity value) { errorSeverity_ = value; }
    bool Interactive() const { return interactive_; }
    void SetInteractive(bool value);
    bool AllowStop() const { return allowStop_; }
    void SetAllowStop(bool value) { allowStop_ = value; }
    bool AllowPause() const { return allowPause_; }
    void SetAllowPause(bool value) { allowPause_ = value; }
    platform::Long WaitHint() const { return waitHint_; }
    void SetWaitHint(platform::Long value) { waitHint_ = value; }
    platform::Dword TagID() const { return tagId_; }
    void SetTagID(platform::Dword value) { tagId_ = value; }
    const std::string& LoadGroup() const { return loadGroup_; }
    void SetLoadGroup(std::string value) { loadGroup_ = std::move(value); }
    TDependencies& Dependencies() { return dependencies_; }
    const TDependencies& Dependencies() const { return dependencies_; }
    const std::string& ServiceStartName() const { return serviceStartName_; }
    void SetServiceStartName(std::string value);
    const std::string& Password() const { return password_; }
    void SetPassword(std::string value);
    bool OldCreateOrder() const { return oldCreateOrder_; }
    void SetOldCreateOrder(bool value) { oldCreateOrder_ = value; }
    // Shown in the services console; empty: none is set.
    const std::string& Description() const { return description_; }
    void SetDescription(std::string value) { description_ = std::move(value); }
    const TFailureActions& FailureActions() const { return failureActions_; }
    void SetFailureActions(TFailureActions value) { failureActions_ = std::move(value); }

    // Hooks.
    const TServiceEvent& OnExecute() const { return onExecute_; }
    void SetOnExecute(TServiceEvent hook) { onExecute_ = std::move(hook); }
    const TServiceEvent& AfterInstall() const { return afterInstall_; }
    void SetAfterInstall(TServiceEvent hook) { afterInstall_ = std::move(hook); }
    const TStartEvent& OnStart() const { return onStart_; }
    void SetOnStart(TStartEvent hook) { onStart_ = std::move(hook); }
    const TStopEvent& OnStop() const { return onStop_; }
    void SetOnStop(TStopEvent hook);
    const TPauseEvent& OnPause() const { return onPause_; }
    void SetOnPause(TPauseEvent hook);
    const TContinueEvent& OnContinue() const { return onContinue_; }
    void SetOnContinue(TContinueEvent hook);
    const TServiceEvent& OnShutdown() const { return onShutdown_; }
    void SetOnShutdown(TServiceEvent hook) { onShutdown_ = std::move(hook); }
    const TServiceEvent& BeforeInstall() const { return beforeInstall_; }
    void SetBeforeInstall(TServiceEvent hook) { beforeInstall_ = std::move(hook); }
    const TServiceEvent& BeforeUninstall() const { return beforeUninstall_; }
    void SetBeforeUninstall(TServiceEvent hook) { beforeUninstall_ = std::move(hook); }
    const TServiceEvent& AfterUninstall() const { return afterUninstall_; }
    void SetAfterUninstall(TServiceEvent hook) { afterUninstall_ = std::move(hook); }

    // How many services the executable holds: with more than one they share the process. Set
    // by whoever hands the services to the service control manager.
    void SetServiceCount(std::size_t count) { serviceCount_ = count; }
    // The service type value for the service control manager (status reports, installation).
    platform::Dword ServiceTypeValue() const;

    // The control handler registered for this service.
    virtual platform::HandlerFunction GetControlEntry() = 0;

    // Service main, on the thread the dispatcher made: registers the control handler and runs
    // the service until its thread ends.
    void RunServiceMain(platform::Dword argc, char** argv);
    // On the dispatcher thread: hands a control code to the service thread and wakes it if it
    // is paused. Ignored while there is no live service thread.
    void ForwardControl(platform::Dword code);
    // True when the service has a service thread and that thread has been told to end.
    bool IsTerminated() const;
    // True once the service control manager has started the service in this process (its
    // service main has run); never in a process that installs or removes the service or that
    // was started by hand.
    bool ServiceMainHasRun() const { return serviceMainHasRun_.load(); }
    // Reports the current state to the service control manager.
    void SendStatus();
    // Writes one event through the service's own writer (source `Name`), made on first use.
    void WriteServiceEvent(const std::string& text, platform::Word eventType,
                           platform::Word category, platform::Dword eventId);
    // The same for an event with its own identifier and insertion strings.
    void WriteServiceEntry(const EventEntry& entry);

    // Registration with an open service control manager.
    void InstallService(platform::ScHandle manager);
    void RemoveService(platform::ScHandle manager);
    // Gives a registered service, open with SERVICE_ALL_ACCESS, the description and the recovery
    // actions; what the service control manager refuses is left as it was, and nothing fails.
    void ConfigureService(platform::ScHandle service);

    // Run-time state.
    TServiceState State() const { return state_.load(); }
    platform::ServiceStatusHandle StatusHandle() const { return statusHandle_; }
    // The live service thread, or null before it starts and after it has ended.
    TServiceThread* ServiceThread() const { return serviceThread_.load(); }
    // A manual-reset event, set once the service has been told to stop (stop or shutdown taken)
    // and when its service thread ends, and never cleared: work that must not outlast the
    // service waits on it instead of sleeping.
    platform::Handle StopSignal() const { return stopSignal_.Get(); }

protected:
    // The request operations, on the service thread. Stop, pause, continue and custom codes
    // return whether the request was carried out.
    virtual void StartAndWait();
    virtual bool HandleStop();
    virtual bool HandlePause();
    virtual bool HandleContinue();
    virtual void HandleInterrogate();
    virtual void HandleShutdown();
    virtual bool HandleCustomControl(platform::Dword code);

    // Stores the new state and reports it at once.
    void SetState(TServiceState state);
    // Blocks the service thread until a control request waits in its queue, and returns without
    // taking it. The wait is on the wake signal that ForwardControl sets, never on a clock, so an
    // idle service thread costs nothing and a request is taken as soon as it arrives.
    void WaitForRequest();

    platform::Platform platform_;

private:
    friend class TServiceThread;

    // Marks the service thread terminated and raises the stop signal.
    void TerminateServiceThread();
    void RaiseStopSignal();

    std::size_t serviceCount_ = 1;
    std::string name_;
    std::string displayName_;
    TServiceType serviceType_ = TServiceType::stWin32;
    TStartType startType_ = TStartType::stAuto;
    TErrorSeverity errorSeverity_ = TErrorSeverity::esNormal;
    bool interactive_ = false;
    bool allowStop_ = true;
    bool allowPause_ = true;
    platform::Long waitHint_ = 5000;
    platform::Dword tagId_ = 0;
    std::string loadGroup_;
    TDependencies dependencies_;
    std::string serviceStartName_;
    std::string password_;
    bool oldCreateOrder_ = false;
    std::string description_;
    TFailureActions failureActions_;

    TServiceEvent onExecute_;
    TServiceEvent afterInstall_;
    TStartEvent onStart_;
    TStopEvent onStop_;
    TPauseEvent onPause_;
    TContinueEvent onContinue_;
    TServiceEvent onShutdown_;
    TServiceEvent beforeInstall_;
    TServiceEvent beforeUninstall_;
    TServiceEvent afterUninstall_;

    std::atomic<bool> serviceMainHasRun_{false};
    std::atomic<TServiceState> state_{TServiceState::ssStopped};
    platform::ServiceStatusHandle statusHandle_ = 0;
    std::atomic<TServiceThread*> serviceThread_{nullptr};
    // The live service thread's identifier for ForwardControl; 0 while there is none.
    std::atomic<platform::Dword> serviceThreadId_{0};
    platform::OwnedKernelHandle wakeSignal_;
    platform::OwnedKernelHandle stopSignal_;
    std::unique_ptr<TEventLogger> eventLogger_;

    // The status report sequence: the last reported state and the check-point counter.
    TServiceState lastReported_ = TServiceState::ssStartPending;
    platform::Dword checkPoint_ = 0;
};

} // namespace palvex::service
