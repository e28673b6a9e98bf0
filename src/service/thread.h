// TThread: the base of the host's worker threads. A thread object runs its class's `Execute` on
// a thread of its own, then its end operation `DoTerminate`, and, when it releases itself, is
// destroyed on that thread.
//
// A thread that releases itself hands its handle to whoever started it (`StartReleasing`), so
// that a wait for its end never touches the object after its release. A thread that does not
// release itself keeps its handle; destroying it waits for its end first (after setting its
// terminated flag). The terminated flag only asks: `Execute` must look at it. A failure that
// escapes `Execute` or `DoTerminate` ends the thread quietly; the classes that run work there
// catch and report their own. Starting fails with `EWin32Error` when no thread can be made.
#pragma once

#include <atomic>
#include <memory>

#include "files/object.h"
#include "platform/owned_handle.h"
#include "platform/platform.h"

namespace palvex::service {

class TThread : public files::TObject {
public:
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    bool Finished() const { return finished_.load(); }
    platform::Dword ThreadID() const { return threadId_.load(); }

    // Starts a thread that keeps its object: the object holds the handle.
    void Start();
    // Starts a thread that destroys its object when it ends; returns the thread's handle.
    static platform::OwnedKernelHandle StartReleasing(std::unique_ptr<TThread> thread);
    // Blocks until the thread has ended (a thread that keeps its object only).
    void WaitFor();

protected:
    explicit TThread(const platform::Platform& platform);

    virtual void Execute() = 0;
    // Runs on the thread after `Execute`.
    virtual void DoTerminate() {}

    // To be called first by the destructor of a class that derives from this one, while its own
    // members still exist: a thread still running its `Execute` would otherwise use them.
    void EndBeforeDestruction();

    platform::Platform platform_;

private:
    static platform::Dword Run(TThread* thread, bool releases);
    platform::OwnedKernelHandle Launch(bool releases);

    platform::OwnedKernelHandle handle_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<platform::Dword> threadId_{0};
};

} // namespace palvex::service
