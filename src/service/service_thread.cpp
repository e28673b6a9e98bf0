/*
 * Runs a service's start and run phases on a thread of its own and turns control codes, posted to
 * that thread as messages, into calls on the service. Execute makes the thread's message queue,
 * gives the service this thread's id, sets start pending and calls onStart_. It then sets running
 * and calls onExecute_ or waits for requests, and afterwards handles whatever is still queued.
 * HandleRequest sends each code to the service's handler and puts back the earlier state when the
 * handler refuses or throws. DoTerminate, run after Execute, clears the service's pointers to this
 * thread and raises its stop signal.
 */
#include "service/service_thread.h"

#include <exception>

#include "service/service.h"
#include "service/service_events.h"

namespace palvex::service {

using platform::Dword;

TServiceThread::TServiceThread(const platform::Platform& platform, TService& service)
    : TThread(platform), service_(service) {}

TServiceThread::~TServiceThread() {
    // Called first so that a thread still in Execute stops using service_ before this object's
    // members are gone.
    EndBeforeDestruction();
}

void TServiceThread::Execute() {
    // The queue must exist before the control handler may post to this thread; from then on
    // requests wait in it.
    platform::WindowMessage message;
    // With no-remove and a filter of kWmUser only, this takes no message off the queue; the call
    // is made only for its side effect of creating the queue.
    platform_.windows.PeekMessageA(&message, 0, platform::kWmUser, platform::kWmUser,
                                   platform::kPmNoRemove);
    // Stored only after the queue exists, so any poster that reads a nonzero id finds a queue to
    // post to.
    service_.serviceThreadId_.store(ThreadID());

    try {
        service_.SetState(TServiceState::ssStartPending);
        // Starts true, so a service without onStart_ goes on to run; onStart_ may set it false to
        // end the thread before the run.
        bool started = true;
        if (service_.onStart_) {
            service_.onStart_(&service_, started);
        }
        if (!started) {
            // Leaves the state at start pending; DoTerminate still runs once Execute returns.
            return;
        }
    } catch (...) {
        service_.WriteServiceEvent(
            ServiceFailedText(kWordStart, FailureMessage(std::current_exception())),
            platform::kEventLogErrorType, 0, 0);
        return;
    }

    try {
        service_.SetState(TServiceState::ssRunning);
        if (service_.onExecute_) {
            service_.onExecute_(&service_);
        } else {
            // Without onExecute_, this blocks until Terminate is called or GetMessageA returns 0
            // or less.
            ProcessControlRequests(true);
        }
        // Takes requests queued after the run ended, without waiting, so they are still handled
        // before DoTerminate.
        ProcessControlRequests(false);
    } catch (...) {
        service_.WriteServiceEvent(
            ServiceFailedText(kWordExecute, FailureMessage(std::current_exception())),
            platform::kEventLogErrorType, 0, 0);
    }
}

void TServiceThread::DoTerminate() {
    // Requests that arrive from now on are dropped by ForwardControl instead of reaching a
    // thread that is gone.
    service_.serviceThreadId_.store(0);
    service_.serviceThread_.store(nullptr);
    service_.RaiseStopSignal();
}

void TServiceThread::ProcessControlRequests(bool wait) {
    for (;;) {
        // Checked only when waiting: a draining pass empties the queue even after Terminate.
        if (wait && Terminated()) {
            return;
        }
        platform::WindowMessage message;
        if (wait) {
            // A failed wait would fail again at once: it ends the loop like the quit message.
            if (platform_.windows.GetMessageA(&message, 0, 0, 0) <= 0) {
                return;
            }
        } else if (!platform_.windows.PeekMessageA(&message, 0, 0, 0, platform::kPmRemove)) {
            return;
        }
        // Only thread messages (no window) carrying kControlMessage are requests; every other
        // message is dispatched as usual.
        if (message.window != 0 || message.message != kControlMessage) {
            platform_.windows.DispatchMessageA(message);
            continue;
        }
        HandleRequest(static_cast<Dword>(message.wParam));
    }
}

void TServiceThread::HandleRequest(Dword code) {
    // Kept so that a refused or failed request sets the state back to what it was before the
    // handler ran.
    const TServiceState before = service_.State();
    try {
        bool ok = true;
        switch (code) {
        case platform::kServiceControlStop:
            ok = service_.HandleStop();
            break;
        case platform::kServiceControlPause:
            ok = service_.HandlePause();
            break;
        case platform::kServiceControlContinue:
            ok = service_.HandleContinue();
            break;
        case platform::kServiceControlInterrogate:
            // Interrogate and shutdown return no result, so ok stays true and a normal return
            // never restores the state for them.
            service_.HandleInterrogate();
            break;
        case platform::kServiceControlShutdown:
            service_.HandleShutdown();
            break;
        default:
            // Every code not listed above, including unknown ones, goes here.
            ok = service_.HandleCustomControl(code);
            break;
        }
        if (!ok) {
            service_.SetState(before);
        }
    } catch (...) {
        std::string message = FailureMessage(std::current_exception());
        // A shutdown cannot be refused: its stop stays in force.
        if (code != platform::kServiceControlShutdown) {
            service_.SetState(before);
        }
        service_.WriteServiceEvent(ControlFailedText(code, message), platform::kEventLogErrorType,
                                   0, 0);
    }
}

} // namespace palvex::service
