// The model's threads, events, waits and pauses, on a manual clock.
//
// Sleep never waits: it advances the clock and records the pause, so that a
// test sees exactly which pauses were asked for and how long the calling
// thread would have been held. A timed wait on an event that is not set
// advances the clock by the whole timeout, as if it had elapsed. Threads are
// real threads, so that code which hands work between threads is exercised.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread_api.h"

namespace palvex::model {

// The calling thread's identifier, as GetCurrentThreadId gives it; the same for every model part,
// so that what one part records about a thread can be matched with another's.
platform::Dword CurrentModelThreadId();

class ModelThreads final : public platform::ThreadApi {
public:
    ModelThreads() = default;
    ~ModelThreads() override;

    void Sleep(platform::Dword milliseconds) override;
    // The manual clock's low 32 bits.
    platform::Dword GetTickCount() override;
    platform::Handle CreateThread(std::function<platform::Dword()> body,
                                  platform::Dword* threadId) override;
    platform::Dword SuspendThread(platform::Handle thread) override;
    platform::Dword ResumeThread(platform::Handle thread) override;
    bool GetExitCodeThread(platform::Handle thread, platform::Dword* exitCode) override;
    platform::Dword GetCurrentThreadId() override;
    platform::Handle CreateEventA(bool manualReset, bool initialState) override;
    bool SetEvent(platform::Handle event) override;
    bool ResetEvent(platform::Handle event) override;
    platform::Dword WaitForSingleObject(platform::Handle object,
                                        platform::Dword milliseconds) override;
    bool CloseHandle(platform::Handle object) override;

    // The manual clock, in milliseconds since the model was made.
    std::uint64_t Now() const;
    void Advance(std::uint64_t milliseconds);
    // Every Sleep in the order asked for.
    std::vector<platform::Dword> Sleeps() const;
    // Called, on the thread that moved it and outside the model's lock,
    // whenever the clock has moved; other model parts wait on the clock
    // through it (window timers). An empty function removes it.
    void SetClockListener(std::function<void()> listener);
    bool IsEventSet(platform::Handle event) const;
    bool HasEvent(platform::Handle handle) const;
    // CreateThread fails with `error` while it is not 0.
    void FailCreateThread(platform::Dword error);
    // CreateEventA fails with `error` while it is not 0.
    void FailCreateEvent(platform::Dword error);
    // How many waits (WaitForSingleObject) the thread has begun.
    std::size_t Waits(platform::Dword threadId) const;

private:
    void ClockMoved();

    struct Event {
        bool manualReset = false;
        bool signaled = false;
    };
    struct Thread;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t now_ = 0;
    std::vector<platform::Dword> sleeps_;
    std::function<void()> clockListener_;
    platform::Dword failCreateThread_ = 0;
    platform::Dword failCreateEvent_ = 0;
    std::map<platform::Dword, std::size_t> waits_;
    std::map<platform::Handle, Event> events_;
    std::map<platform::Handle, std::shared_ptr<Thread>> threads_;
    // Threads whose handles were closed before they ended; joined at the end.
    std::vector<std::shared_ptr<Thread>> orphans_;
};

} // namespace palvex::model
