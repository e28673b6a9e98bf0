// The model's window classes, windows, window procedures, window timers,
// per-thread message queues and message boxes, on the manual clock of
// ModelThreads.
//
// Rules kept from Windows: each thread that calls a message function gets a
// queue, and PostThreadMessageA to a thread without one fails (1444); a posted
// message goes to the queue of the thread that made the window; a window
// timer produces WM_TIMER only when its thread looks for a message and no
// posted message is waiting, one WM_TIMER however many periods have passed,
// and its next period starts when that WM_TIMER is taken; SetTimer on a timer
// that exists starts its period afresh; KillTimer works from any thread, and
// no WM_TIMER of that timer is produced after it. GetMessageA and WaitMessage
// block the calling (real) thread until a message is posted to it or one of
// its timers falls due as the clock moves. SendMessageA and DispatchMessageA
// call the window's procedure on the calling thread: the program sends only to
// windows of its own thread.
//
// Windows of other programs: a test gives a process of the process table
// (ModelProcesses, attached by ModelWindows) top-level windows, each on a
// thread of that process, and marks them hung or answering. EnumWindows lists
// the top-level windows of every process that is running, the model's own
// first; a window of a process that has ended is gone. A message posted to such
// a window is recorded and, unless the window is hung, taken at once: WM_CLOSE
// then ends the process when the process table says so. A hung window keeps
// what is posted to it until it answers again.
//
// Message boxes answer OK at once, after recording owner, text, caption, type
// and thread; a test can keep a box open for a number of timer periods, during
// which the box's own modal loop advances the clock to each due timer and
// dispatches the calling thread's messages, as a real box's loop would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/model_threads.h"
#include "platform/window_api.h"

namespace palvex::model {

class ModelProcesses;

class ModelWindowing final : public platform::WindowApi {
public:
    explicit ModelWindowing(ModelThreads& threads);
    ~ModelWindowing() override;
    ModelWindowing(const ModelWindowing&) = delete;
    ModelWindowing& operator=(const ModelWindowing&) = delete;

    bool GetClassInfoA(platform::ModuleHandle instance, const std::string& className,
                       platform::WndClass* wndClass) override;
    platform::Word RegisterClassA(const platform::WndClass& wndClass) override;
    bool UnregisterClassA(const std::string& className, platform::ModuleHandle instance) override;
    platform::WindowHandle CreateWindowExA(platform::Dword exStyle, const std::string& className,
                                           const std::string& windowName, platform::Dword style,
                                           int x, int y, int width, int height,
                                           platform::WindowHandle parent,
                                           platform::ModuleHandle instance) override;
    bool DestroyWindow(platform::WindowHandle window) override;
    platform::WindowProcAddress SetWindowLongA(platform::WindowHandle window, int index,
                                               platform::WindowProcAddress newLong) override;
    platform::WindowProcAddress GetWindowLongA(platform::WindowHandle window, int index) override;
    platform::LResult DefWindowProcA(platform::WindowHandle window, platform::Dword message,
                                     platform::WParam wParam, platform::LParam lParam) override;
    platform::WindowProcAddress DefWindowProcAddress() override;
    platform::WindowProcAddress BindWindowProc(platform::WindowMethod method) override;
    void ReleaseWindowProc(platform::WindowProcAddress proc) override;
    int GetWindowTextA(platform::WindowHandle window, char* buffer, int maxCount) override;
    bool ShowOwnedPopups(platform::WindowHandle window, bool show) override;
    platform::WindowHandle GetCapture() override;
    bool EnumWindows(const platform::EnumWindowsCallback& callback,
                     platform::LParam lParam) override;
    platform::Dword GetWindowThreadProcessId(platform::WindowHandle window,
                                             platform::Dword* processId) override;
    bool IsHungAppWindow(platform::WindowHandle window) override;
    int GetClassNameA(platform::WindowHandle window, char* className, int maxCount) override;
    platform::TimerId SetTimer(platform::WindowHandle window, platform::TimerId id,
                               platform::Dword elapse) override;
    bool KillTimer(platform::WindowHandle window, platform::TimerId id) override;
    bool PeekMessageA(platform::WindowMessage* msg, platform::WindowHandle window,
                      platform::Dword filterMin, platform::Dword filterMax,
                      platform::Dword removeMsg) override;
    int GetMessageA(platform::WindowMessage* msg, platform::WindowHandle window,
                    platform::Dword filterMin, platform::Dword filterMax) override;
    bool TranslateMessage(const platform::WindowMessage& msg) override;
    platform::LResult DispatchMessageA(const platform::WindowMessage& msg) override;
    bool WaitMessage() override;
    // As WaitMessage, and also ends for a set event among `handles` (manual-reset events: the
    // wait takes nothing from them); input counts when a message is ready to be taken. A
    // timeout other than 0 and INFINITE is not modelled (kWaitFailed).
    platform::Dword MsgWaitForMultipleObjects(platform::Dword count,
                                              const platform::Handle* handles, bool waitAll,
                                              platform::Dword milliseconds,
                                              platform::Dword wakeMask) override;
    bool PostMessageA(platform::WindowHandle window, platform::Dword message,
                      platform::WParam wParam, platform::LParam lParam) override;
    bool PostThreadMessageA(platform::Dword threadId, platform::Dword message,
                            platform::WParam wParam, platform::LParam lParam) override;
    platform::LResult SendMessageA(platform::WindowHandle window, platform::Dword message,
                                   platform::WParam wParam, platform::LParam lParam) override;
    int MessageBoxA(platform::WindowHandle owner, const std::string& text,
                    const std::string& caption, platform::Dword type) override;
    std::string GetCommandLineA() override;
    // The model keeps 8-bit texts as they are: the OEM and ANSI code pages
    // are taken to agree.
    bool OemToCharA(const char* source, char* destination) override;
    // ASCII and Windows-1252 letters.
    platform::Dword CharLowerBuffA(char* buffer, platform::Dword length) override;

    // --- What a test arranges ---------------------------------------------
    void SetCommandLine(std::string commandLine);
    void SetCapture(platform::WindowHandle window);
    // SetTimer fails with ERROR_NO_SYSTEM_RESOURCES while set.
    void FailSetTimer(bool fail);
    // CreateWindowExA fails with `error` while it is not 0.
    void FailCreateWindow(platform::Dword error);
    // The next message box stays open for `periods` timer periods of its
    // thread; boxes without such a wish answer at once.
    void KeepNextMessageBoxOpenFor(int periods);
    // WaitMessage with nothing to take, instead of blocking, moves the clock
    // to the calling thread's next due timer (when it has one).
    void SetIdleAdvancesClock(bool advance);

    // Other programs' windows. Without an attached process table every
    // process counts as running and WM_CLOSE ends none.
    void AttachProcesses(ModelProcesses* processes);
    // A new top-level window of process `processId`, on a thread of its own.
    platform::WindowHandle AddProcessWindow(platform::Dword processId, std::string title = {},
                                            std::string className = "ModelProgramWindow");
    // Every process of this image name gets `count` windows of its own as
    // soon as EnumWindows looks (as a program makes its windows when it
    // starts), each process once.
    void GiveWindowsToProgram(const std::string& imageName, int count = 1);
    // The window's thread stops taking messages (IsHungAppWindow answers true)
    // or takes them again, and with them whatever was posted meanwhile.
    void SetHung(platform::WindowHandle window, bool hung);
    // Every window of the process, those it gets later included.
    void SetProcessHung(platform::Dword processId, bool hung);
    // EnumWindows fails with `error` while it is not 0.
    void FailEnumWindows(platform::Dword error);

    // --- What a test observes ---------------------------------------------
    struct WindowInfo {
        std::string className;
        std::string title;
        platform::Dword exStyle = 0;
        platform::Dword style = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        platform::WindowHandle parent = 0;
        platform::ModuleHandle instance = 0;
        platform::Dword threadId = 0;
        platform::WindowProcAddress proc = 0;
        bool alive = false;
        platform::Dword processId = 0;
        bool hung = false;
    };
    std::optional<WindowInfo> Window(platform::WindowHandle window) const;
    std::vector<platform::WindowHandle> LiveWindows() const;
    std::optional<platform::WndClass> RegisteredClass(const std::string& className) const;
    // Procedures made by BindWindowProc and not yet released.
    std::size_t LiveBindings() const;

    struct TimerCall {
        enum Kind { kSet, kKill } kind;
        platform::WindowHandle window;
        platform::TimerId id;
        platform::Dword elapse; // SetTimer only
        bool succeeded;
        platform::Dword threadId;
    };
    std::vector<TimerCall> TimerCalls() const;
    void ClearTimerCalls();
    // When the timer falls due next, if it is set.
    std::optional<std::uint64_t> TimerDue(platform::WindowHandle window,
                                          platform::TimerId id) const;

    struct MessageBoxCall {
        platform::WindowHandle owner;
        std::string text;
        std::string caption;
        platform::Dword type;
        platform::Dword threadId;
    };
    std::vector<MessageBoxCall> MessageBoxes() const;
    std::vector<platform::WindowMessage> SentMessages() const;
    std::vector<platform::WindowMessage> DefWindowProcCalls() const;
    std::size_t WaitMessageCalls() const;
    std::size_t MsgWaitCalls() const;
    // How often the thread has looked into its queue or waited on it (PeekMessageA, GetMessageA,
    // WaitMessage): what an idle thread costs.
    std::size_t QueueLooks(platform::Dword threadId) const;
    // Messages posted to the thread and not taken yet.
    std::size_t PostedMessages(platform::Dword threadId) const;
    bool HasQueue(platform::Dword threadId) const;
    // The live top-level windows of a process, in the order they were made.
    std::vector<platform::WindowHandle> WindowsOf(platform::Dword processId) const;
    // Every message posted to a window of another process, in order.
    std::vector<platform::WindowMessage> PostedToProcessWindows() const;
    // How often EnumWindows, GetWindowThreadProcessId and IsHungAppWindow were called.
    std::size_t EnumWindowsCalls() const;
    std::size_t WindowProcessLookups() const;
    std::size_t HungChecks() const;

private:
    struct WindowState {
        WindowInfo info;
    };
    struct Timer {
        platform::Dword elapse = 0;
        std::uint64_t due = 0;
        std::uint64_t order = 0;
    };
    struct Queue {
        std::deque<platform::WindowMessage> posted;
    };
    using TimerKey = std::pair<platform::WindowHandle, platform::TimerId>;

    Queue& QueueOfLocked(platform::Dword threadId);
    bool TakeLocked(platform::Dword threadId, platform::WindowMessage* msg,
                    platform::WindowHandle window, platform::Dword filterMin,
                    platform::Dword filterMax, bool remove);
    bool ReadyLocked(platform::Dword threadId);
    std::optional<std::uint64_t> NextDueLocked(platform::Dword threadId) const;
    platform::LResult CallProc(platform::WindowHandle window, platform::Dword message,
                               platform::WParam wParam, platform::LParam lParam);
    void ClockMoved();
    bool IsOwnLocked(const WindowState& window) const;
    bool IsAliveLocked(const WindowState& window) const;
    platform::WindowHandle AddProcessWindowLocked(platform::Dword processId, std::string title,
                                                  std::string className);
    void GiveProgramWindows();
    // Closes delivered to a process: ends those told to end on WM_CLOSE.
    void DeliverCloses(const std::vector<platform::Dword>& processIds);
    std::vector<platform::Dword> TakePendingLocked(platform::WindowHandle window);

    ModelThreads& threads_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, platform::WndClass> classes_;
    std::map<platform::WindowHandle, WindowState> windows_;
    std::map<platform::WindowProcAddress, std::shared_ptr<platform::WindowMethod>> bindings_;
    std::map<TimerKey, Timer> timers_;
    std::uint64_t timerOrder_ = 0;
    std::map<platform::Dword, Queue> queues_;
    std::string commandLine_ = "PalvexProManager.exe";
    platform::WindowHandle capture_ = 0;
    bool failSetTimer_ = false;
    platform::Dword failCreateWindow_ = 0;
    bool idleAdvancesClock_ = false;
    std::deque<int> boxOpenPeriods_;
    std::vector<TimerCall> timerCalls_;
    std::vector<MessageBoxCall> messageBoxes_;
    std::vector<platform::WindowMessage> sent_;
    std::vector<platform::WindowMessage> defWindowProcCalls_;
    std::size_t waitMessageCalls_ = 0;
    std::size_t msgWaitCalls_ = 0;
    std::map<platform::Dword, std::size_t> queueLooks_;
    ModelProcesses* processes_ = nullptr;
    platform::Dword nextForeignThread_ = 0x7000;
    std::map<platform::Dword, bool> hungProcesses_;
    std::map<std::string, int> programWindows_;
    std::set<platform::Dword> windowsGiven_;
    // Messages posted to hung windows of other processes, not taken yet.
    std::map<platform::WindowHandle, std::vector<platform::WindowMessage>> pending_;
    std::vector<platform::WindowMessage> postedToProcessWindows_;
    platform::Dword failEnumWindows_ = 0;
    std::size_t enumWindowsCalls_ = 0;
    std::size_t windowProcessLookups_ = 0;
    std::size_t hungChecks_ = 0;
};

} // namespace palvex::model
