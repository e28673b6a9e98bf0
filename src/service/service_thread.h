// TServiceThread: the thread that runs one service under the service control manager. It
// reports the service running, runs the service's `OnExecute` (or waits for control requests),
// and takes every control request that the control handler posts to it as thread message 0x401,
// one at a time, in the order they arrived.
//
// It releases itself when it ends. Failures never leave it: one in the start steps or the run is
// written as "Service failed on start/execute: ..." and ends the thread; one in a request
// operation is written with the request's word (or as a custom message) and the thread goes on.
#pragma once

#include "platform/platform.h"
#include "service/thread.h"

namespace palvex::service {

class TService;

// The thread message that carries a control code (WM_USER + 1).
constexpr platform::Dword kControlMessage = 0x401;

class TServiceThread : public TThread {
public:
    TServiceThread(const platform::Platform& platform, TService& service);
    ~TServiceThread() override;

    // Takes the queued control requests; with `wait`, waits for each next one until the thread
    // is told to end (or a quit message arrives), otherwise returns when the queue is empty.
    void ProcessControlRequests(bool wait);

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    void HandleRequest(platform::Dword code);

    TService& service_;
};

} // namespace palvex::service
