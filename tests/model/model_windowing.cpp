/*
 * Models the Windows windowing calls of one program: window classes, windows of this and of other
 * processes, per-thread message queues, window timers on ModelThreads' manual clock, window
 * procedures bound to callables, message boxes, and a few string helpers, plus switches and
 * records for tests. One mutex guards every table. One condition variable wakes message waits on a
 * post, a timer change, a destroyed window or a clock move, the last arriving through the clock
 * listener the constructor installs. Posts to another process's window are recorded, held while
 * that window is hung, and otherwise turned into close requests for the attached ModelProcesses.
 */
#include "model/model_windowing.h"

#include <chrono>

#include <algorithm>
#include <cstring>

#include "model/model_handles.h"
#include "model/model_processes.h"

namespace palvex::model {

using platform::Dword;
using platform::LParam;
using platform::LResult;
using platform::TimerId;
using platform::WindowHandle;
using platform::WindowMessage;
using platform::WindowProcAddress;
using platform::WParam;

namespace {

// Where DefWindowProcA "lives" in the model; no handle value reaches it.
constexpr WindowProcAddress kDefWindowProcAddress = 0x7FDE0010;
// Timer periods are clamped into this range of milliseconds, so SetTimer with an elapse of 0 fires
// every 10 ms.
constexpr Dword kUserTimerMinimum = 0x0000000A;
constexpr Dword kUserTimerMaximum = 0x7FFFFFFF;
constexpr Dword kErrorInvalidParameter = 87;

// Lower-cases ASCII letters only, so class and image names match regardless of ASCII case. Other
// bytes must match exactly.
std::string ClassKey(const std::string& name) {
    std::string key = name;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

// Both bounds at 0 admit every message. Otherwise the range is inclusive at both ends.
bool InFilter(Dword message, Dword filterMin, Dword filterMax) {
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return message >= filterMin && message <= filterMax;
}

} // namespace

// Takes over the clock listener of `threads`, replacing any listener set before. `threads` must
// outlive this object.
ModelWindowing::ModelWindowing(ModelThreads& threads) : threads_(threads) {
    threads_.SetClockListener([this] { ClockMoved(); });
}

// Clears the listener so that a later clock move cannot call into a destroyed object.
ModelWindowing::~ModelWindowing() {
    threads_.SetClockListener({});
}

void ModelWindowing::ClockMoved() {
    // Notifying under the lock means a waiter that has just found nothing due cannot miss this
    // wake between its check and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

bool ModelWindowing::GetClassInfoA(platform::ModuleHandle, const std::string& className,
                                   platform::WndClass* wndClass) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = classes_.find(ClassKey(className));
    if (it == classes_.end()) {
        SetLastErrorCode(platform::kErrorClassDoesNotExist);
        return false;
    }
    // Copies the class as registered, with the name spelled as it was registered.
    if (wndClass != nullptr) {
        *wndClass = it->second;
    }
    return true;
}

platform::Word ModelWindowing::RegisterClassA(const platform::WndClass& wndClass) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string key = ClassKey(wndClass.className);
    if (wndClass.className.empty()) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    if (classes_.count(key) != 0) {
        SetLastErrorCode(platform::kErrorClassAlreadyExists);
        return 0;
    }
    classes_[key] = wndClass;
    // The atom is 0xC000 plus the number of classes after insertion, so the first class gets
    // 0xC001 and the second 0xC002.
    return static_cast<platform::Word>(0xC000 + classes_.size());
}

bool ModelWindowing::UnregisterClassA(const std::string& className, platform::ModuleHandle) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string key = ClassKey(className);
    if (classes_.count(key) == 0) {
        SetLastErrorCode(platform::kErrorClassDoesNotExist);
        return false;
    }
    // Only live windows block unregistering. Destroyed windows keep their entries but no longer
    // count.
    for (const auto& [handle, window] : windows_) {
        if (window.info.alive && ClassKey(window.info.className) == key) {
            SetLastErrorCode(1412); // ERROR_CLASS_HAS_WINDOWS
            return false;
        }
    }
    classes_.erase(key);
    return true;
}

WindowHandle ModelWindowing::CreateWindowExA(Dword exStyle, const std::string& className,
                                             const std::string& windowName, Dword style, int x,
                                             int y, int width, int height, WindowHandle parent,
                                             platform::ModuleHandle instance) {
    // Read before taking the lock. The new window belongs to this thread, and messages posted to
    // the window go to this thread's queue.
    Dword threadId = threads_.GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    if (failCreateWindow_ != 0) {
        SetLastErrorCode(failCreateWindow_);
        return 0;
    }
    auto cls = classes_.find(ClassKey(className));
    if (cls == classes_.end()) {
        SetLastErrorCode(platform::kErrorCannotFindWndClass);
        return 0;
    }
    // A parent must be a live window of this model. 0 means a top-level window.
    if (parent != 0 && (windows_.count(parent) == 0 || !windows_[parent].info.alive)) {
        SetLastErrorCode(platform::kErrorInvalidWindowHandle);
        return 0;
    }
    WindowHandle handle = NextModelHandle();
    WindowState& state = windows_[handle];
    // The window copies the class's procedure at creation, so SetWindowLongA later changes only
    // this window's copy.
    state.info =
        WindowInfo{className, windowName, exStyle, style,    x,        y,
                   width,     height,     parent,  instance, threadId, cls->second.windowProc,
                   true};
    state.info.processId = ModelProcesses::kOwnProcessId;
    // Makes sure the creating thread has a queue, so PostThreadMessageA to it succeeds from now
    // on.
    QueueOfLocked(threadId);
    return handle;
}

bool ModelWindowing::DestroyWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.info.alive) {
        SetLastErrorCode(platform::kErrorInvalidWindowHandle);
        return false;
    }
    // Destroyed windows stay in the table marked dead. Window() still reports them, while every
    // lookup that checks alive refuses them.
    it->second.info.alive = false;
    // Every timer of the window is dropped, so it neither fires nor counts in NextDueLocked any
    // more.
    for (auto timer = timers_.begin(); timer != timers_.end();) {
        timer = timer->first.first == window ? timers_.erase(timer) : std::next(timer);
    }
    // Wakes GetMessageA waiters so they look at the queues again.
    changed_.notify_all();
    return true;
}

WindowProcAddress ModelWindowing::SetWindowLongA(WindowHandle window, int index,
                                                 WindowProcAddress newLong) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.info.alive) {
        SetLastErrorCode(platform::kErrorInvalidWindowHandle);
        return 0;
    }
    // Only the window-procedure slot is modelled. Any other index fails with error 1413.
    if (index != platform::kGwlWndProc) {
        SetLastErrorCode(1413); // ERROR_INVALID_INDEX
        return 0;
    }
    // Returns the previous procedure so the caller can chain to it or put it back.
    WindowProcAddress previous = it->second.info.proc;
    it->second.info.proc = newLong;
    return previous;
}

WindowProcAddress ModelWindowing::GetWindowLongA(WindowHandle window, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.info.alive) {
        SetLastErrorCode(platform::kErrorInvalidWindowHandle);
        return 0;
    }
    if (index != platform::kGwlWndProc) {
        SetLastErrorCode(1413);
        return 0;
    }
    return it->second.info.proc;
}

LResult ModelWindowing::DefWindowProcA(WindowHandle window, Dword message, WParam wParam,
                                       LParam lParam) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every call is recorded with zero time and point. The default handling itself does nothing
    // and returns 0.
    defWindowProcCalls_.push_back(WindowMessage{window, message, wParam, lParam, 0, 0, 0});
    return 0;
}

WindowProcAddress ModelWindowing::DefWindowProcAddress() {
    return kDefWindowProcAddress;
}

WindowProcAddress ModelWindowing::BindWindowProc(platform::WindowMethod method) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The address is a fresh model handle, not a code address. CallProc looks it up in bindings_
    // to reach the method.
    WindowProcAddress proc = NextModelHandle();
    bindings_[proc] = std::make_shared<platform::WindowMethod>(std::move(method));
    return proc;
}

void ModelWindowing::ReleaseWindowProc(WindowProcAddress proc) {
    // Declared before the lock, so the method is destroyed after the lock is released and its
    // destructor may call back into this model.
    std::shared_ptr<platform::WindowMethod> released;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = bindings_.find(proc);
    if (it != bindings_.end()) {
        released = std::move(it->second);
        bindings_.erase(it);
    }
}

int ModelWindowing::GetWindowTextA(WindowHandle window, char* buffer, int maxCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.info.alive) {
        SetLastErrorCode(platform::kErrorInvalidWindowHandle);
        // On an invalid window, a usable buffer is still emptied.
        if (buffer != nullptr && maxCount > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    if (buffer == nullptr || maxCount <= 0) {
        return 0;
    }
    const std::string& title = it->second.info.title;
    // Copies at most maxCount - 1 bytes and always terminates: the title "Hello" with maxCount 3
    // gives "He" and returns 2.
    int length = static_cast<int>(std::min<std::size_t>(title.size(), maxCount - 1));
    std::memcpy(buffer, title.data(), static_cast<std::size_t>(length));
    buffer[length] = '\0';
    return length;
}

bool ModelWindowing::ShowOwnedPopups(WindowHandle window, bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.info.alive) {
        SetLastErrorCode(platform::kErrorInvalidWindowHandle);
        return false;
    }
    // Only checks the window; no popups are modelled.
    return true;
}

WindowHandle ModelWindowing::GetCapture() {
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_;
}

TimerId ModelWindowing::SetTimer(WindowHandle window, TimerId id, Dword elapse) {
    Dword threadId = threads_.GetCurrentThreadId();
    std::uint64_t now = threads_.Now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Every call is recorded, failed or not, with the elapse as asked for rather than as clamped.
    auto record = [&](bool succeeded) {
        timerCalls_.push_back(TimerCall{TimerCall::kSet, window, id, elapse, succeeded, threadId});
    };
    // The failure switch wins even over an invalid window.
    if (failSetTimer_) {
        record(false);
        SetLastErrorCode(platform::kErrorNoSystemResources);
        return 0;
    }
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.info.alive) {
        record(false);
        SetLastErrorCode(platform::kErrorInvalidWindowHandle);
        return 0;
    }
    Dword period = std::clamp(elapse, kUserTimerMinimum, kUserTimerMaximum);
    // Setting an existing window and id replaces its period, restarts it from now, and gives it a
    // new place in the tie-break order: an elapse of 25 at clock 100 makes it due at 125.
    timers_[{window, id}] = Timer{period, now + period, ++timerOrder_};
    record(true);
    changed_.notify_all();
    return id;
}

bool ModelWindowing::KillTimer(WindowHandle window, TimerId id) {
    Dword threadId = threads_.GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded even when nothing was removed; that case fails with invalid parameter.
    bool removed = timers_.erase({window, id}) > 0;
    timerCalls_.push_back(TimerCall{TimerCall::kKill, window, id, 0, removed, threadId});
    if (!removed) {
        SetLastErrorCode(kErrorInvalidParameter);
    }
    return removed;
}

// Creates an empty queue on first use. Callers must hold the lock.
ModelWindowing::Queue& ModelWindowing::QueueOfLocked(Dword threadId) {
    return queues_[threadId];
}

// Earliest due time among the thread's timers, whether already due or not, or nullopt when the
// thread has none. Only windows owned by threadId count, so other processes' windows, with their
// own thread ids, never do.
std::optional<std::uint64_t> ModelWindowing::NextDueLocked(Dword threadId) const {
    std::optional<std::uint64_t> next;
    for (const auto& [key, timer] : timers_) {
        auto window = windows_.find(key.first);
        if (window == windows_.end() || window->second.info.threadId != threadId) {
            continue;
        }
        if (!next || timer.due < *next) {
            next = timer.due;
        }
    }
    return next;
}

bool ModelWindowing::TakeLocked(Dword threadId, WindowMessage* msg, WindowHandle window,
                                Dword filterMin, Dword filterMax, bool remove) {
    Queue& queue = QueueOfLocked(threadId);
    // Posted messages come before timers, oldest first. Window 0 matches every window, including
    // thread messages.
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if ((window == 0 || it->window == window) && InFilter(it->message, filterMin, filterMax)) {
            if (msg != nullptr) {
                *msg = *it;
            }
            if (remove) {
                queue.posted.erase(it);
            }
            return true;
        }
    }
    // Timer messages are made on demand rather than queued, and only when the filter admits
    // WM_TIMER.
    if (!InFilter(platform::kWmTimer, filterMin, filterMax)) {
        return false;
    }
    // Reads ModelThreads' clock while holding this lock. That order, this model's lock and then
    // ModelThreads', relies on ModelThreads calling the listener only after releasing its own
    // lock.
    std::uint64_t now = threads_.Now();
    Timer* dueTimer = nullptr;
    TimerKey dueKey{};
    // Among due timers the earliest due wins, and equal due times go to the timer set first: two
    // timers both due at 40, set as order 3 and order 5, give order 3 first at clock 50.
    for (auto& [key, timer] : timers_) {
        auto owner = windows_.find(key.first);
        if (owner == windows_.end() || owner->second.info.threadId != threadId ||
            (window != 0 && key.first != window) || timer.due > now) {
            continue;
        }
        if (dueTimer == nullptr || timer.due < dueTimer->due ||
            (timer.due == dueTimer->due && timer.order < dueTimer->order)) {
            dueTimer = &timer;
            dueKey = key;
        }
    }
    if (dueTimer == nullptr) {
        return false;
    }
    // wParam carries the timer id and time holds the clock's low 32 bits.
    if (msg != nullptr) {
        *msg = WindowMessage{
            dueKey.first, platform::kWmTimer, dueKey.second, 0, static_cast<Dword>(now), 0, 0};
    }
    if (remove) {
        // Whatever periods have passed, the next one starts now.
        dueTimer->due = now + dueTimer->elapse;
    }
    return true;
}

bool ModelWindowing::ReadyLocked(Dword threadId) {
    // A check without removal and with no window or filter, so any posted message or due timer of
    // the thread counts.
    return TakeLocked(threadId, nullptr, 0, 0, 0, false);
}

bool ModelWindowing::PeekMessageA(WindowMessage* msg, WindowHandle window, Dword filterMin,
                                  Dword filterMax, Dword removeMsg) {
    Dword threadId = threads_.GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    // Every look is counted per thread, hit or miss. Only the PM_REMOVE bit decides removal.
    ++queueLooks_[threadId];
    return TakeLocked(threadId, msg, window, filterMin, filterMax,
                      (removeMsg & platform::kPmRemove) != 0);
}

int ModelWindowing::GetMessageA(WindowMessage* msg, WindowHandle window, Dword filterMin,
                                Dword filterMax) {
    Dword threadId = threads_.GetCurrentThreadId();
    WindowMessage taken;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++queueLooks_[threadId];
        // Only an explicit window is checked; an unknown or destroyed one gives -1.
        if (window != 0 && (windows_.count(window) == 0 || !windows_[window].info.alive)) {
            SetLastErrorCode(platform::kErrorInvalidWindowHandle);
            return -1;
        }
        // The predicate takes the message as soon as it finds one, so a wake with nothing to take
        // waits again. This call never moves the clock, so a timer becomes due here only when
        // something else moves it.
        changed_.wait(
            lock, [&] { return TakeLocked(threadId, &taken, window, filterMin, filterMax, true); });
    }
    if (msg != nullptr) {
        *msg = taken;
    }
    // WM_QUIT returns 0 and every other message returns 1. The message is copied out either way.
    return taken.message == platform::kWmQuit ? 0 : 1;
}

bool ModelWindowing::TranslateMessage(const WindowMessage&) {
    // Nothing is ever translated.
    return false;
}

LResult ModelWindowing::CallProc(WindowHandle window, Dword message, WParam wParam, LParam lParam) {
    // The method is copied out under the lock and called without it, so it may post, send or
    // release bindings. The shared_ptr keeps it alive even if ReleaseWindowProc runs meanwhile.
    std::shared_ptr<platform::WindowMethod> method;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.info.alive) {
            SetLastErrorCode(platform::kErrorInvalidWindowHandle);
            return 0;
        }
        auto binding = bindings_.find(it->second.info.proc);
        if (binding != bindings_.end()) {
            method = binding->second;
        } else if (it->second.info.proc != kDefWindowProcAddress) {
            // A procedure the model never made: nothing to call.
            return 0;
        }
    }
    // No binding and the default address: the call goes to DefWindowProcA, which records it.
    if (!method) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    // The method receives the message and leaves its answer in result, which starts at 0.
    platform::MessageRecord record{message, wParam, lParam, 0};
    (*method)(record);
    return record.result;
}

LResult ModelWindowing::DispatchMessageA(const WindowMessage& msg) {
    // Thread messages have no window and are not dispatched.
    if (msg.window == 0) {
        return 0;
    }
    return CallProc(msg.window, msg.message, msg.wParam, msg.lParam);
}

bool ModelWindowing::WaitMessage() {
    Dword threadId = threads_.GetCurrentThreadId();
    std::uint64_t advanceTo = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waitMessageCalls_;
        ++queueLooks_[threadId];
        // Returns at once if a message or a due timer is already waiting.
        if (ReadyLocked(threadId)) {
            return true;
        }
        std::optional<std::uint64_t> next = NextDueLocked(threadId);
        // Without idle clock advance, or with no timer to advance to, this waits for a post or for
        // someone else to move the clock.
        if (!idleAdvancesClock_ || !next) {
            changed_.wait(lock, [&] { return ReadyLocked(threadId); });
            return true;
        }
        advanceTo = *next;
    }
    // Advancing must happen outside the lock, because Advance calls the listener and the listener
    // takes this lock. If another thread has already moved the clock past the due time, nothing
    // more is added: with the clock at 5 and the next timer due at 30, the clock goes to 30 and
    // the timer is ready.
    std::uint64_t now = threads_.Now();
    if (advanceTo > now) {
        threads_.Advance(advanceTo - now);
    }
    return true;
}

Dword ModelWindowing::MsgWaitForMultipleObjects(Dword count, const platform::Handle* handles,
                                                bool waitAll, Dword milliseconds, Dword wakeMask) {
    (void)wakeMask;
    Dword threadId = threads_.GetCurrentThreadId();
    // Only a zero or infinite timeout without waitAll is modelled, and the wake mask is ignored.
    if (waitAll || (milliseconds != 0 && milliseconds != platform::kInfinite)) {
        SetLastErrorCode(87); // ERROR_INVALID_PARAMETER
        return platform::kWaitFailed;
    }
    // Returns the index of the first set event in array order. Events are only looked at, so an
    // auto-reset event stays set.
    auto setEvent = [&]() -> std::optional<Dword> {
        for (Dword i = 0; i < count; ++i) {
            if (threads_.IsEventSet(handles[i])) {
                return i;
            }
        }
        return std::nullopt;
    };
    std::uint64_t advanceTo = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++msgWaitCalls_;
        ++queueLooks_[threadId];
        for (;;) {
            // A set event wins over waiting messages, which return count. A zero timeout with
            // neither returns WAIT_TIMEOUT.
            if (std::optional<Dword> set = setEvent()) {
                return *set;
            }
            if (ReadyLocked(threadId)) {
                return count;
            }
            if (milliseconds == 0) {
                return platform::kWaitTimeout;
            }
            std::optional<std::uint64_t> next = NextDueLocked(threadId);
            // With idle advance on and a timer pending, the clock jumps to that timer after the
            // lock is dropped, and count is returned as if a message had arrived.
            if (idleAdvancesClock_ && next) {
                advanceTo = *next;
                break;
            }
            // Events are set by other model parts, which do not wake this wait: look again soon.
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    std::uint64_t now = threads_.Now();
    if (advanceTo > now) {
        threads_.Advance(advanceTo - now);
    }
    return count;
}

bool ModelWindowing::PostMessageA(WindowHandle window, Dword message, WParam wParam,
                                  LParam lParam) {
    // Messages to window 0 go to the poster's own queue as thread messages.
    Dword poster = threads_.GetCurrentThreadId();
    std::uint64_t now = threads_.Now();
    std::vector<Dword> closes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stamped with the clock's low 32 bits.
        WindowMessage posted{window, message, wParam, lParam, static_cast<Dword>(now), 0, 0};
        Dword threadId = poster;
        auto it = windows_.find(window);
        // Another process's window counts as dead once its process is no longer running.
        if (window != 0 && (it == windows_.end() || !IsAliveLocked(it->second))) {
            SetLastErrorCode(platform::kErrorInvalidWindowHandle);
            return false;
        }
        if (window != 0 && !IsOwnLocked(it->second)) {
            // Another program's window: its own thread takes the message.
            postedToProcessWindows_.push_back(posted);
            // Every post to another process's window is recorded. A hung window holds it until
            // unhung. Otherwise WM_CLOSE becomes a close request for its process, and other
            // messages go no further.
            if (it->second.info.hung) {
                pending_[window].push_back(posted);
            } else if (message == platform::kWmClose) {
                closes.push_back(it->second.info.processId);
            }
        } else {
            if (window != 0) {
                // Messages for this process's windows go to the owning thread's queue, not the
                // poster's.
                threadId = it->second.info.threadId;
            }
            QueueOfLocked(threadId).posted.push_back(posted);
            changed_.notify_all();
        }
    }
    // Close requests are delivered after this lock is released.
    DeliverCloses(closes);
    return true;
}

bool ModelWindowing::IsOwnLocked(const WindowState& window) const {
    return window.info.processId == ModelProcesses::kOwnProcessId;
}

bool ModelWindowing::IsAliveLocked(const WindowState& window) const {
    // With no ModelProcesses attached, other processes' windows stay alive for as long as their
    // alive flag is set.
    return window.info.alive && (IsOwnLocked(window) || processes_ == nullptr ||
                                 processes_->IsRunning(window.info.processId));
}

void ModelWindowing::DeliverCloses(const std::vector<Dword>& processIds) {
    // Without attached processes, close requests are dropped.
    if (processes_ == nullptr) {
        return;
    }
    for (Dword processId : processIds) {
        processes_->TakeClose(processId);
    }
}

// Only held WM_CLOSE messages become close requests, one per message. Other held messages are
// dropped with the entry.
std::vector<Dword> ModelWindowing::TakePendingLocked(WindowHandle window) {
    std::vector<Dword> closes;
    auto it = pending_.find(window);
    if (it == pending_.end()) {
        return closes;
    }
    auto state = windows_.find(window);
    for (const WindowMessage& message : it->second) {
        if (message.message == platform::kWmClose && state != windows_.end()) {
            closes.push_back(state->second.info.processId);
        }
    }
    pending_.erase(it);
    return closes;
}

bool ModelWindowing::EnumWindows(const platform::EnumWindowsCallback& callback, LParam lParam) {
    // Gives running programs their promised windows first, so those windows appear in this
    // enumeration.
    GiveProgramWindows();
    std::vector<WindowHandle> listed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++enumWindowsCalls_;
        // The call is counted even when the injected failure ends it.
        if (failEnumWindows_ != 0) {
            SetLastErrorCode(failEnumWindows_);
            return false;
        }
        // Lists top-level live windows, this process's first and then the others, each group in
        // handle order.
        for (bool own : {true, false}) {
            for (const auto& [handle, window] : windows_) {
                if (window.info.parent == 0 && IsOwnLocked(window) == own &&
                    IsAliveLocked(window)) {
                    listed.push_back(handle);
                }
            }
        }
    }
    // The callback runs without the model's lock: it may look at the windows.
    for (WindowHandle handle : listed) {
        // A false from the callback stops the enumeration and makes the call return false.
        if (!callback(handle, lParam)) {
            return false;
        }
    }
    return true;
}

Dword ModelWindowing::GetWindowThreadProcessId(WindowHandle window, Dword* processId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted on every call, failures included.
    ++windowProcessLookups_;
    auto it = windows_.find(window);
    if (it == windows_.end() || !IsAliveLocked(it->second)) {
        SetLastErrorCode(platform::kErrorInvalidWindowHandle);
        if (processId != nullptr) {
            *processId = 0;
        }
        return 0;
    }
    if (processId != nullptr) {
        *processId = it->second.info.processId;
    }
    return it->second.info.threadId;
}

int ModelWindowing::GetClassNameA(WindowHandle window, char* className, int maxCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || !IsAliveLocked(it->second)) {
        SetLastErrorCode(platform::kErrorInvalidWindowHandle);
        return 0;
    }
    if (className == nullptr || maxCount <= 0) {
        return 0;
    }
    const std::string& name = it->second.info.className;
    // Same truncation as GetWindowTextA, but an invalid window leaves the buffer untouched.
    std::size_t length = std::min(name.size(), static_cast<std::size_t>(maxCount - 1));
    name.copy(className, length);
    className[length] = '\0';
    return static_cast<int>(length);
}

bool ModelWindowing::IsHungAppWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++hungChecks_;
    auto it = windows_.find(window);
    // An unknown, destroyed or exited window is never reported as hung.
    return it != windows_.end() && IsAliveLocked(it->second) && it->second.info.hung;
}

void ModelWindowing::AttachProcesses(ModelProcesses* processes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null detaches. The pointer must stay valid for as long as it is attached.
    processes_ = processes;
}

WindowHandle ModelWindowing::AddProcessWindowLocked(Dword processId, std::string title,
                                                    std::string className) {
    WindowHandle handle = NextModelHandle();
    WindowState& state = windows_[handle];
    state.info.className = std::move(className);
    state.info.title = std::move(title);
    // Each window of another process gets its own thread id from a counter and no queue, so posts
    // to it never reach a queue here.
    state.info.threadId = nextForeignThread_++;
    state.info.proc = kDefWindowProcAddress;
    state.info.alive = true;
    state.info.processId = processId;
    auto hung = hungProcesses_.find(processId);
    // Inherits a hung state that SetProcessHung set earlier for its process.
    state.info.hung = hung != hungProcesses_.end() && hung->second;
    return handle;
}

WindowHandle ModelWindowing::AddProcessWindow(Dword processId, std::string title,
                                              std::string className) {
    std::lock_guard<std::mutex> lock(mutex_);
    return AddProcessWindowLocked(processId, std::move(title), std::move(className));
}

void ModelWindowing::GiveWindowsToProgram(const std::string& imageName, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Image names are keyed case-insensitively, like class names. Setting a name again replaces
    // its count.
    programWindows_[ClassKey(imageName)] = count;
}

void ModelWindowing::GiveProgramWindows() {
    // The process list is fetched outside this lock, and the windows are then added under it.
    ModelProcesses* processes = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (programWindows_.empty()) {
            return;
        }
        processes = processes_;
    }
    if (processes == nullptr) {
        return;
    }
    std::vector<ModelProcesses::Process> running = processes->Running();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ModelProcesses::Process& process : running) {
        auto wish = programWindows_.find(ClassKey(process.imageName));
        // windowsGiven_ makes each process receive its windows only once, even if the count
        // changes later. Processes without a wish are not marked, so they can still get windows if
        // a wish is added.
        if (wish == programWindows_.end() || !windowsGiven_.insert(process.id).second) {
            continue;
        }
        for (int i = 0; i < wish->second; ++i) {
            AddProcessWindowLocked(process.id, {}, "ModelProgramWindow");
        }
    }
}

void ModelWindowing::SetHung(WindowHandle window, bool hung) {
    std::vector<Dword> closes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = windows_.find(window);
        if (it == windows_.end()) {
            return;
        }
        // Unknown windows are ignored. Unhanging a window delivers the closes it was holding.
        it->second.info.hung = hung;
        if (!hung) {
            closes = TakePendingLocked(window);
        }
    }
    DeliverCloses(closes);
}

void ModelWindowing::SetProcessHung(Dword processId, bool hung) {
    std::vector<Dword> closes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Remembered for windows added later. This process's own windows are left as they are.
        hungProcesses_[processId] = hung;
        for (auto& [handle, window] : windows_) {
            if (window.info.processId != processId || IsOwnLocked(window)) {
                continue;
            }
            window.info.hung = hung;
            if (!hung) {
                std::vector<Dword> taken = TakePendingLocked(handle);
                closes.insert(closes.end(), taken.begin(), taken.end());
            }
        }
    }
    DeliverCloses(closes);
}

void ModelWindowing::FailEnumWindows(Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failEnumWindows_ = error;
}

std::vector<WindowHandle> ModelWindowing::WindowsOf(Dword processId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WindowHandle> found;
    for (const auto& [handle, window] : windows_) {
        // Top-level live windows only.
        if (window.info.processId == processId && window.info.parent == 0 &&
            IsAliveLocked(window)) {
            found.push_back(handle);
        }
    }
    return found;
}

std::vector<WindowMessage> ModelWindowing::PostedToProcessWindows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return postedToProcessWindows_;
}

std::size_t ModelWindowing::EnumWindowsCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enumWindowsCalls_;
}

std::size_t ModelWindowing::WindowProcessLookups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return windowProcessLookups_;
}

std::size_t ModelWindowing::HungChecks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hungChecks_;
}

bool ModelWindowing::PostThreadMessageA(Dword threadId, Dword message, WParam wParam,
                                        LParam lParam) {
    std::uint64_t now = threads_.Now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a thread that already has a queue can take a thread message. A queue is made when the
    // thread creates a window, opens a message box, or looks at its queue through Peek, Get or a
    // wait.
    auto it = queues_.find(threadId);
    if (it == queues_.end()) {
        SetLastErrorCode(platform::kErrorInvalidThreadId);
        return false;
    }
    it->second.posted.push_back(
        WindowMessage{0, message, wParam, lParam, static_cast<Dword>(now), 0, 0});
    changed_.notify_all();
    return true;
}

LResult ModelWindowing::SendMessageA(WindowHandle window, Dword message, WParam wParam,
                                     LParam lParam) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded, then handled at once on the calling thread, whichever thread owns the window.
        sent_.push_back(WindowMessage{window, message, wParam, lParam, 0, 0, 0});
    }
    return CallProc(window, message, wParam, lParam);
}

int ModelWindowing::MessageBoxA(WindowHandle owner, const std::string& text,
                                const std::string& caption, Dword type) {
    Dword threadId = threads_.GetCurrentThreadId();
    int periods = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messageBoxes_.push_back(MessageBoxCall{owner, text, caption, type, threadId});
        QueueOfLocked(threadId);
        if (!boxOpenPeriods_.empty()) {
            // Each box takes the next period count queued by KeepNextMessageBoxOpenFor. With none
            // queued, it closes at once with IDOK.
            periods = boxOpenPeriods_.front();
            boxOpenPeriods_.pop_front();
        }
    }
    // The box's own modal loop: it takes and dispatches every message of its
    // thread while it is open. A quit message closes it and is left for the
    // loop outside.
    for (int period = 0; period < periods; ++period) {
        // Each period moves the clock to this thread's next timer and drains the thread's queue.
        // With no timer left, the box closes early.
        std::optional<std::uint64_t> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            next = NextDueLocked(threadId);
        }
        if (!next) {
            break;
        }
        std::uint64_t now = threads_.Now();
        if (*next > now) {
            threads_.Advance(*next - now);
        }
        WindowMessage msg;
        while (PeekMessageA(&msg, 0, 0, 0, platform::kPmRemove)) {
            if (msg.message == platform::kWmQuit) {
                // The quit is posted again as a thread message (window 0) at the end of the queue,
                // so the outer loop still sees it.
                PostThreadMessageA(threadId, msg.message, msg.wParam, msg.lParam);
                return platform::kIdOk;
            }
            DispatchMessageA(msg);
        }
    }
    return platform::kIdOk;
}

std::string ModelWindowing::GetCommandLineA() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commandLine_;
}

bool ModelWindowing::OemToCharA(const char* source, char* destination) {
    if (source == nullptr || destination == nullptr) {
        SetLastErrorCode(kErrorInvalidParameter);
        return false;
    }
    if (source != destination) {
        // memmove covers overlapping buffers. The text is copied unchanged.
        std::memmove(destination, source, std::strlen(source) + 1);
    }
    return true;
}

Dword ModelWindowing::CharLowerBuffA(char* buffer, Dword length) {
    for (Dword i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(buffer[i]);
        // Works in place, byte by byte, over exactly length bytes with nulls included: 'A' becomes
        // 'a', 0xC1 becomes 0xE1 and 0xD7 stays. The return value is length.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
            buffer[i] = static_cast<char>(c + 0x20);
        } else if (c == 0x8A || c == 0x8C || c == 0x8E) {
            buffer[i] = static_cast<char>(c + 0x10);
        } else if (c == 0x9F) {
            buffer[i] = static_cast<char>(0xFF);
        }
    }
    return length;
}

void ModelWindowing::SetCommandLine(std::string commandLine) {
    std::lock_guard<std::mutex> lock(mutex_);
    commandLine_ = std::move(commandLine);
}

void ModelWindowing::SetCapture(WindowHandle window) {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = window;
}

void ModelWindowing::FailSetTimer(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failSetTimer_ = fail;
}

void ModelWindowing::FailCreateWindow(Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failCreateWindow_ = error;
}

void ModelWindowing::KeepNextMessageBoxOpenFor(int periods) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued, so each call serves one later MessageBoxA, in order.
    boxOpenPeriods_.push_back(periods);
}

void ModelWindowing::SetIdleAdvancesClock(bool advance) {
    std::lock_guard<std::mutex> lock(mutex_);
    // When on, WaitMessage and MsgWaitForMultipleObjects move the clock to the thread's next timer
    // instead of blocking.
    idleAdvancesClock_ = advance;
}

// Reports destroyed windows too.
std::optional<ModelWindowing::WindowInfo> ModelWindowing::Window(WindowHandle window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) {
        return std::nullopt;
    }
    return it->second.info;
}

std::vector<WindowHandle> ModelWindowing::LiveWindows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WindowHandle> live;
    for (const auto& [handle, window] : windows_) {
        // Goes by the alive flag only, so windows of exited processes are listed here even though
        // other calls treat them as dead.
        if (window.info.alive) {
            live.push_back(handle);
        }
    }
    return live;
}

std::optional<platform::WndClass>
ModelWindowing::RegisteredClass(const std::string& className) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = classes_.find(ClassKey(className));
    if (it == classes_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::size_t ModelWindowing::LiveBindings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bindings_.size();
}

std::vector<ModelWindowing::TimerCall> ModelWindowing::TimerCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timerCalls_;
}

void ModelWindowing::ClearTimerCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    timerCalls_.clear();
}

// Due time on the manual clock, or nullopt once the timer is killed, was never set, or its window
// was destroyed.
std::optional<std::uint64_t> ModelWindowing::TimerDue(WindowHandle window, TimerId id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find({window, id});
    if (it == timers_.end()) {
        return std::nullopt;
    }
    return it->second.due;
}

std::vector<ModelWindowing::MessageBoxCall> ModelWindowing::MessageBoxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messageBoxes_;
}

std::vector<WindowMessage> ModelWindowing::SentMessages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::vector<WindowMessage> ModelWindowing::DefWindowProcCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return defWindowProcCalls_;
}

std::size_t ModelWindowing::MsgWaitCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return msgWaitCalls_;
}

std::size_t ModelWindowing::WaitMessageCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitMessageCalls_;
}

std::size_t ModelWindowing::QueueLooks(Dword threadId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queueLooks_.find(threadId);
    return it == queueLooks_.end() ? 0 : it->second;
}

std::size_t ModelWindowing::PostedMessages(Dword threadId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queues_.find(threadId);
    // Counts posted messages only; timers are not included.
    return it == queues_.end() ? 0 : it->second.posted.size();
}

bool ModelWindowing::HasQueue(Dword threadId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queues_.count(threadId) != 0;
}

} // namespace palvex::model
