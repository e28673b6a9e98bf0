/*
 * Implements the service object's run-time side. RunServiceMain registers the control handler and
 * hands over to StartAndWait, which starts the service thread, waits on its handle and finally
 * reports the service stopped. Control codes reach that thread through ForwardControl, which posts
 * a message and then sets the wake signal that WaitForRequest clears and waits on. The Handle
 * operations move the state through SetState, and each change goes to the manager through
 * SendStatus, which numbers repeated pending reports with a check point. Registration, report and
 * run failures become error events through an event-log writer made on first use.
 */
#include "service/service.h"

#include <exception>
#include <new>

#include "service/event_logger.h"
#include "service/service_events.h"
#include "service/service_thread.h"
#include "service/system_error_text.h"
#include "service/thread.h"
#include "service/win32_error.h"

namespace palvex::service {

using platform::Dword;

namespace {

// Only these four states advance the check point in SendStatus when reported twice in a row.
bool IsPending(TServiceState state) {
    return state == TServiceState::ssStartPending || state == TServiceState::ssStopPending ||
           state == TServiceState::ssContinuePending || state == TServiceState::ssPausePending;
}

} // namespace

TDependency& TDependencies::Add(std::string name, bool isGroup) {
    // Duplicates are kept, and the returned reference stays valid only until the next Add, because
    // push_back may reallocate.
    items_.push_back(TDependency{std::move(name), isGroup});
    return items_.back();
}

// Both signals are created as manual-reset events, not set. Every use of either one first tests
// the handle, so the service runs on without it.
TService::TService(const platform::Platform& platform)
    : platform_(platform),
      wakeSignal_(platform.threads, platform.errors, platform.threads.CreateEventA(true, false)),
      stopSignal_(platform.threads, platform.errors, platform.threads.CreateEventA(true, false)) {}

TService::~TService() = default;

void TService::SetInteractive(bool value) {
    interactive_ = value;
    // Interactive and an account exclude each other. Turning interactive on drops the account and
    // password, and a non-empty account or password turns it off. Turning it off leaves the
    // account as it is.
    if (value) {
        password_.clear();
        serviceStartName_.clear();
    }
}

void TService::SetServiceStartName(std::string value) {
    serviceStartName_ = std::move(value);
    if (!serviceStartName_.empty()) {
        interactive_ = false;
    }
}

void TService::SetPassword(std::string value) {
    password_ = std::move(value);
    if (!password_.empty()) {
        interactive_ = false;
    }
}

void TService::SetOnStop(TStopEvent hook) {
    onStop_ = std::move(hook);
    // Setting a hook also allows the request, so the stop control is reported as accepted unless
    // AllowStop is cleared later.
    allowStop_ = true;
}

void TService::SetOnPause(TPauseEvent hook) {
    onPause_ = std::move(hook);
    allowPause_ = true;
}

void TService::SetOnContinue(TContinueEvent hook) {
    onContinue_ = std::move(hook);
    // A continue hook also sets the pause flag, because SendStatus accepts pause and continue as
    // one pair.
    allowPause_ = true;
}

Dword TService::ServiceTypeValue() const {
    switch (serviceType_) {
    case TServiceType::stDevice:
        return platform::kServiceKernelDriver;
    case TServiceType::stFileSystem:
        return platform::kServiceFileSystemDriver;
    case TServiceType::stWin32:
        break;
    }
    // Example: a Win32 service in an executable holding two services gets the share-process type.
    // With one service it gets the own-process type, plus the interactive bit if set. The driver
    // types return before that bit is added.
    Dword value =
        serviceCount_ > 1 ? platform::kServiceWin32ShareProcess : platform::kServiceWin32OwnProcess;
    if (interactive_) {
        value |= platform::kServiceInteractiveProcess;
    }
    return value;
}

void TService::RunServiceMain(Dword /*argc*/, char** /*argv*/) {
    // This is set before registering, so it holds even when registration fails.
    serviceMainHasRun_.store(true);
    statusHandle_ =
        platform_.services.RegisterServiceCtrlHandlerA(name_.c_str(), GetControlEntry());
    // Zero means registration failed. With no status handle nothing can be reported, so the error
    // is logged and service main returns without starting a thread.
    if (statusHandle_ == 0) {
        WriteServiceEvent(SystemErrorText(platform_.eventLog, platform_.errors.GetLastError()),
                          platform::kEventLogErrorType, 0, 0);
        return;
    }
    StartAndWait();
}

void TService::StartAndWait() {
    // This keeps only the first failure, so the stopped report still goes out after a failed
    // start. That report's own failure is logged only if nothing failed before it.
    std::exception_ptr failure;
    try {
        SetState(TServiceState::ssStartPending);
        auto thread = std::make_unique<TServiceThread>(platform_, *this);
        // The pointer is published before the thread starts, so TerminateServiceThread and
        // IsTerminated reach it at once. It is cleared again if starting throws.
        serviceThread_.store(thread.get());
        platform::OwnedKernelHandle handle;
        try {
            handle = TThread::StartReleasing(std::move(thread));
        } catch (...) {
            serviceThread_.store(nullptr);
            throw;
        }
        // The thread releases its object when it ends; the wait is on the handle alone.
        if (platform_.threads.WaitForSingleObject(handle.Get(), platform::kInfinite) ==
            platform::kWaitFailed) {
            throw EWin32Error(platform_.eventLog, platform_.errors.GetLastError());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // This runs whether or not anything above failed, so the manager always hears that the
        // service stopped.
        SetState(TServiceState::ssStopped);
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // The logged text reads, for example, "Service failed on execute: <message>". An exception
        // of unknown type gives an empty message.
        WriteServiceEvent(ServiceFailedText(kWordExecute, FailureMessage(failure)),
                          platform::kEventLogErrorType, 0, 0);
    }
}

void TService::ForwardControl(Dword code) {
    const Dword threadId = serviceThreadId_.load();
    // A zero identifier means no live service thread, so the code is dropped.
    if (threadId == 0) {
        return;
    }
    // The code travels in the message. The wake signal is set only after a successful post, so
    // WaitForRequest always finds something queued when woken this way.
    if (platform_.windows.PostThreadMessageA(threadId, kControlMessage, code, 0) && wakeSignal_) {
        platform_.threads.SetEvent(wakeSignal_.Get());
    }
}

bool TService::IsTerminated() const {
    TServiceThread* thread = serviceThread_.load();
    // Null means no service thread, which counts as not terminated.
    return thread != nullptr && thread->Terminated();
}

void TService::SetState(TServiceState state) {
    state_.store(state);
    SendStatus();
}

void TService::SendStatus() {
    const TServiceState state = state_.load();
    platform::ServiceStatus status;
    status.serviceType = ServiceTypeValue();
    status.currentState = static_cast<Dword>(state);
    // While start is pending, no controls are accepted. After that, shutdown is always accepted,
    // and stop and pause/continue follow the allow flags.
    if (state != TServiceState::ssStartPending) {
        status.controlsAccepted = platform::kServiceAcceptShutdown;
        if (allowStop_) {
            status.controlsAccepted |= platform::kServiceAcceptStop;
        }
        if (allowPause_) {
            status.controlsAccepted |= platform::kServiceAcceptPauseContinue;
        }
    }
    // Because lastReported_ starts as StartPending, the first StartPending report carries check
    // point 1, and each repeat adds one (2, 3, and so on). A different or non-pending state resets
    // it to 0.
    if (IsPending(state) && state == lastReported_) {
        ++checkPoint_;
    } else {
        checkPoint_ = 0;
    }
    lastReported_ = state;
    status.checkPoint = checkPoint_;
    status.waitHint = static_cast<Dword>(waitHint_);
    // A refused report is logged and the service goes on; nothing is thrown.
    if (!platform_.services.SetServiceStatus(statusHandle_, status)) {
        WriteServiceEvent(SystemErrorText(platform_.eventLog, platform_.errors.GetLastError()),
                          platform::kEventLogErrorType, 0, 0);
    }
}

void TService::WriteServiceEvent(const std::string& text, platform::Word eventType,
                                 platform::Word category, Dword eventId) {
    // The writer takes the name at first use, so renaming the service afterwards does not change
    // the event source.
    if (!eventLogger_) {
        eventLogger_ = std::make_unique<TEventLogger>(platform_, name_);
    }
    eventLogger_->WriteEvent(text, eventType, category, eventId);
}

void TService::WriteServiceEntry(const EventEntry& entry) {
    if (!eventLogger_) {
        eventLogger_ = std::make_unique<TEventLogger>(platform_, name_);
    }
    eventLogger_->WriteEntry(entry);
}

void TService::TerminateServiceThread() {
    if (TServiceThread* thread = serviceThread_.load()) {
        thread->Terminate();
    }
    // The stop signal is raised even when no service thread exists.
    RaiseStopSignal();
}

void TService::RaiseStopSignal() {
    if (stopSignal_) {
        platform_.threads.SetEvent(stopSignal_.Get());
    }
}

void TService::WaitForRequest() {
    // ForwardControl posts first and then sets the wake signal; clearing the signal before
    // looking into the queue means a request can neither be missed nor leave the thread asleep.
    // The queue itself is looked at, not a count of requests, so that nothing posted to the
    // thread by others can put the two out of step.
    for (;;) {
        if (wakeSignal_) {
            platform_.threads.ResetEvent(wakeSignal_.Get());
        }
        platform::WindowMessage message;
        if (platform_.windows.PeekMessageA(&message, 0, kControlMessage, kControlMessage,
                                           platform::kPmNoRemove)) {
            return;
        }
        if (wakeSignal_ && platform_.threads.WaitForSingleObject(
                               wakeSignal_.Get(), platform::kInfinite) != platform::kWaitFailed) {
            continue;
        }
        // Without a wake signal the queue is waited on: WaitMessage returns once a message has
        // come since the look above. Only if that fails too does the thread fall back to pauses.
        if (!platform_.windows.WaitMessage()) {
            // Each round of this fallback is a 10 ms poll.
            platform_.threads.Sleep(10);
        }
    }
}

bool TService::HandleStop() {
    SetState(TServiceState::ssStopPending);
    // Without a hook the stop is carried out. A hook that sets the flag false leaves the service
    // reported as StopPending.
    bool stopped = true;
    if (onStop_) {
        onStop_(this, stopped);
    }
    if (stopped) {
        TerminateServiceThread();
    }
    return stopped;
}

bool TService::HandlePause() {
    SetState(TServiceState::ssPausePending);
    bool paused = true;
    if (onPause_) {
        onPause_(this, paused);
    }
    if (paused) {
        SetState(TServiceState::ssPaused);
        // After Paused is reported, the thread blocks until a control request is queued. The
        // request is left in the queue for the caller to take.
        WaitForRequest();
    }
    return paused;
}

bool TService::HandleContinue() {
    SetState(TServiceState::ssContinuePending);
    bool continued = true;
    // A refused continue leaves the state at ContinuePending.
    if (onContinue_) {
        onContinue_(this, continued);
    }
    if (continued) {
        SetState(TServiceState::ssRunning);
    }
    return continued;
}

void TService::HandleInterrogate() {
    SendStatus();
}

void TService::HandleShutdown() {
    SetState(TServiceState::ssStopPending);
    try {
        if (onShutdown_) {
            onShutdown_(this);
        }
    } catch (...) {
        // The thread is told to end on both paths, and here that happens before the hook's
        // exception is passed on.
        TerminateServiceThread();
        throw;
    }
    TerminateServiceThread();
}

bool TService::HandleCustomControl(Dword /*code*/) {
    // By default every custom code counts as handled, and nothing is done with it.
    return true;
}

} // namespace palvex::service
