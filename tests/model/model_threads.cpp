/*
 * Models Windows threads, events and waits on one manual millisecond clock. The clock moves only
 * through Sleep, Advance, or a timed wait that finds its object not ready. Threads run as real
 * std::thread objects. One mutex guards the clock, the event and thread tables and the counters,
 * and one condition variable is notified whenever an event is set or closed, a thread finishes, or
 * a thread is resumed. Each clock move calls the clock listener after the lock is released.
 * Threads whose handles were closed are kept and joined when the object is destroyed, unless a
 * thread closed its own handle.
 */
#include "model/model_threads.h"

#include <atomic>
#include <thread>

#include "model/model_handles.h"

namespace palvex::model {

using platform::Dword;
using platform::Handle;

// Shared by the handle table, the orphan list and the running thread's lambda, so the record lives
// until all three let go of it. finished and exitCode are written under the model's mutex.
struct ModelThreads::Thread {
    std::thread thread;
    Dword id = 0;
    bool finished = false;
    Dword exitCode = 0;
    Dword suspendCount = 0;
};

namespace {

// Each OS thread takes an id on its first call and keeps it. The first thread to ask gets 100, the
// next 104, and so on, and ids are never reused.
Dword CurrentThreadId() {
    static std::atomic<Dword> next{100};
    thread_local Dword id = next.fetch_add(4);
    return id;
}

} // namespace

Dword CurrentModelThreadId() {
    return CurrentThreadId();
}

// Both tables are emptied under the lock but joined outside it. A finishing thread takes the same
// mutex to record its exit code, so joining while holding it would never end.
ModelThreads::~ModelThreads() {
    std::map<Handle, std::shared_ptr<Thread>> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    std::vector<std::shared_ptr<Thread>> orphans;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        orphans.swap(orphans_);
    }
    for (auto& [handle, thread] : threads) {
        orphans.push_back(thread);
    }
    for (auto& thread : orphans) {
        if (thread->thread.joinable()) {
            thread->thread.join();
        }
    }
}

// Records the pause and moves the clock in one locked step. The listener is called only after the
// lock is dropped.
void ModelThreads::Sleep(Dword milliseconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(milliseconds);
        now_ += milliseconds;
    }
    ClockMoved();
}

// Truncates the 64-bit clock, so the tick count wraps after 2^32 milliseconds.
Dword ModelThreads::GetTickCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<Dword>(now_);
}

// The listener is copied under the lock and called without it. It may therefore take other locks
// or call back into this model without deadlocking on this mutex.
void ModelThreads::ClockMoved() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener = clockListener_;
    }
    if (listener) {
        listener();
    }
}

void ModelThreads::SetClockListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    clockListener_ = std::move(listener);
}

// The failure switch is checked before any record or handle is made, so a failed call takes no
// handle.
Handle ModelThreads::CreateThread(std::function<Dword()> body, Dword* threadId) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failCreateThread_ != 0) {
            SetLastErrorCode(failCreateThread_);
            return 0;
        }
    }
    auto record = std::make_shared<Thread>();
    Handle handle = NextModelHandle();
    std::mutex started;
    std::condition_variable startedCv;
    bool haveId = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Registered before the thread starts, so the record that receives the body's exit code
        // can already be reached through the handle.
        threads_[handle] = record;
    }
    record->thread = std::thread(
        [this, record, body = std::move(body), &started, &startedCv, &haveId]() mutable {
            {
                // The new thread learns its model id under the local mutex and wakes the creator.
                // The creator waits for this so it can fill threadId before returning.
                std::lock_guard<std::mutex> lock(started);
                record->id = CurrentThreadId();
                haveId = true;
                startedCv.notify_all();
            }
            // The body runs with no model lock held. Its exit code and finished flag are then
            // published under mutex_, and changed_ wakes any WaitForSingleObject on this thread.
            Dword code = body();
            std::lock_guard<std::mutex> lock(mutex_);
            record->exitCode = code;
            record->finished = true;
            changed_.notify_all();
        });
    // Blocks until the new thread has reported its id.
    std::unique_lock<std::mutex> lock(started);
    startedCv.wait(lock, [&] { return haveId; });
    if (threadId != nullptr) {
        *threadId = record->id;
    }
    return handle;
}

// Returns the suspend count as it was before this call. An unknown handle gives 0xFFFFFFFF with
// the invalid-handle error.
Dword ModelThreads::SuspendThread(Handle thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = threads_.find(thread);
    if (it == threads_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return 0xFFFFFFFFu;
    }
    auto record = it->second;
    Dword previous = record->suspendCount++;
    // A thread can only be held where it stands when it suspends itself, which
    // is the one use the program makes of suspension.
    if (record->id == CurrentThreadId()) {
        // A thread that suspends itself sleeps on changed_ until ResumeThread, called from another
        // thread, brings the count back to zero. Suspending any other thread only raises its
        // count, and that thread keeps running.
        changed_.wait(lock, [&] { return record->suspendCount == 0; });
    }
    return previous;
}

Dword ModelThreads::ResumeThread(Handle thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = threads_.find(thread);
    if (it == threads_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return 0xFFFFFFFFu;
    }
    // Resuming a thread whose count is already zero changes nothing and returns 0. Every resume
    // notifies, which is what frees a self-suspended thread once its count reaches zero.
    Dword previous = it->second->suspendCount;
    if (previous > 0) {
        --it->second->suspendCount;
    }
    changed_.notify_all();
    return previous;
}

bool ModelThreads::GetExitCodeThread(Handle thread, Dword* exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = threads_.find(thread);
    if (it == threads_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    if (exitCode != nullptr) {
        *exitCode = it->second->finished ? it->second->exitCode : 259; // STILL_ACTIVE
    }
    return true;
}

Dword ModelThreads::GetCurrentThreadId() {
    return CurrentThreadId();
}

Handle ModelThreads::CreateEventA(bool manualReset, bool initialState) {
    std::lock_guard<std::mutex> lock(mutex_);
    // While FailCreateEvent holds a non-zero code, creation fails with it. Otherwise the event
    // starts in initialState.
    if (failCreateEvent_ != 0) {
        SetLastErrorCode(failCreateEvent_);
        return 0;
    }
    Handle handle = NextModelHandle();
    events_[handle] = Event{manualReset, initialState};
    return handle;
}

bool ModelThreads::SetEvent(Handle event) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = events_.find(event);
    if (it == events_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    // Setting the event wakes every waiter. An auto-reset event is cleared by the first waiter
    // that returns from it, not here.
    it->second.signaled = true;
    changed_.notify_all();
    return true;
}

bool ModelThreads::ResetEvent(Handle event) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = events_.find(event);
    if (it == events_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    // No notify is needed, because no wait is looking for an event to become unset.
    it->second.signaled = false;
    return true;
}

Dword ModelThreads::WaitForSingleObject(Handle object, Dword milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before the handle is checked, so failed and timed-out waits count too.
    ++waits_[CurrentThreadId()];
    if (auto it = events_.find(object); it != events_.end()) {
        // A closed event also ends the wait. CloseHandle thereby frees its waiters, which then
        // fail with the invalid-handle error.
        auto signaled = [&] { return events_.count(object) == 0 || events_[object].signaled; };
        // Any finite timeout, even 0, fails at once when the event is not set and adds the whole
        // timeout to the clock: with the clock at 10 and a timeout of 50, the call returns
        // WAIT_TIMEOUT and the clock reads 60.
        if (!signaled() && milliseconds != platform::kInfinite) {
            now_ += milliseconds;
            lock.unlock();
            ClockMoved();
            return platform::kWaitTimeout;
        }
        changed_.wait(lock, signaled);
        auto again = events_.find(object);
        if (again == events_.end()) {
            SetLastErrorCode(platform::kErrorInvalidHandle);
            return platform::kWaitFailed;
        }
        // Waiters re-check under the lock, and the first to return clears an auto-reset event, so
        // one SetEvent releases at most one auto-reset waiter.
        if (!again->second.manualReset) {
            again->second.signaled = false;
        }
        return platform::kWaitObject0;
    }
    if (auto it = threads_.find(object); it != threads_.end()) {
        // The record is held by shared_ptr, so closing the handle during the wait does not end the
        // wait; it still ends when the body returns.
        auto record = it->second;
        if (!record->finished && milliseconds != platform::kInfinite) {
            now_ += milliseconds;
            lock.unlock();
            ClockMoved();
            return platform::kWaitTimeout;
        }
        changed_.wait(lock, [&] { return record->finished; });
        return platform::kWaitObject0;
    }
    SetLastErrorCode(platform::kErrorInvalidHandle);
    return platform::kWaitFailed;
}

bool ModelThreads::CloseHandle(Handle object) {
    std::shared_ptr<Thread> closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Events are erased outright, and the notify wakes their waiters to find them gone.
        if (events_.erase(object) > 0) {
            changed_.notify_all();
            return true;
        }
        auto it = threads_.find(object);
        if (it == threads_.end()) {
            SetLastErrorCode(platform::kErrorInvalidHandle);
            return false;
        }
        closing = it->second;
        threads_.erase(it);
    }
    // Closing the last handle of a thread does not end it; the model keeps the
    // thread joinable until it finishes so that no thread outlives the model.
    if (closing->thread.joinable()) {
        // A thread cannot join itself, so closing its own handle detaches it. Any other thread
        // still joinable goes to orphans_ and is joined by the destructor.
        if (closing->id == CurrentThreadId()) {
            closing->thread.detach();
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            orphans_.push_back(closing);
        }
    }
    return true;
}

std::uint64_t ModelThreads::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

// Moves the clock like Sleep and calls the listener the same way, but records no pause.
void ModelThreads::Advance(std::uint64_t milliseconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += milliseconds;
    }
    ClockMoved();
}

std::vector<Dword> ModelThreads::Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

// False for an unknown or closed handle as well as for an unset event. Reading the state never
// resets an auto-reset event.
bool ModelThreads::IsEventSet(Handle event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = events_.find(event);
    return it != events_.end() && it->second.signaled;
}

bool ModelThreads::HasEvent(Handle handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.count(handle) != 0;
}

void ModelThreads::FailCreateThread(Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failCreateThread_ = error;
}

void ModelThreads::FailCreateEvent(Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failCreateEvent_ = error;
}

// Keyed by the id CurrentThreadId hands out. A thread that never waited gives 0.
std::size_t ModelThreads::Waits(Dword threadId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = waits_.find(threadId);
    return it == waits_.end() ? 0 : it->second;
}

} // namespace palvex::model
