#include "service/thread.h"

#include "service/win32_error.h"

namespace palvex::service {

TThread::TThread(const platform::Platform& platform) : platform_(platform) {}

TThread::~TThread() {
    EndBeforeDestruction();
}

void TThread::EndBeforeDestruction() {
    if (!handle_) {
        return;
    }
    if (!Finished()) {
        Terminate();
    }
    // A finished thread may still be in its end operation; its handle is signalled only once
    // nothing of the object is in use any more.
    WaitFor();
    handle_.Reset();
}

platform::Dword TThread::Run(TThread* thread, bool releases) {
    thread->threadId_.store(thread->platform_.threads.GetCurrentThreadId());
    try {
        thread->Execute();
    } catch (...) {
    }
    thread->finished_.store(true);
    try {
        thread->DoTerminate();
    } catch (...) {
    }
    if (releases) {
        delete thread;
    }
    return 0;
}

platform::OwnedKernelHandle TThread::Launch(bool releases) {
    // A thread that releases itself may be gone before CreateThread returns: nothing of the
    // object is touched after the thread has started.
    platform::Platform platform = platform_;
    platform::Dword id = 0;
    platform::Handle handle =
        platform.threads.CreateThread([this, releases] { return Run(this, releases); }, &id);
    if (handle == 0) {
        throw EWin32Error(platform.eventLog, platform.errors.GetLastError());
    }
    if (!releases) {
        threadId_.store(id);
    }
    return platform::OwnedKernelHandle(platform.threads, platform.errors, handle);
}

void TThread::Start() {
    handle_ = Launch(false);
}

platform::OwnedKernelHandle TThread::StartReleasing(std::unique_ptr<TThread> thread) {
    platform::OwnedKernelHandle handle = thread->Launch(true);
    // From here the thread owns its object.
    thread.release();
    return handle;
}

void TThread::WaitFor() {
    if (handle_) {
        platform_.threads.WaitForSingleObject(handle_.Get(), platform::kInfinite);
    }
}

} // namespace palvex::service
