// The manager service as the program builds it, on the model: its definition and timer, the
// start after installation, and a stop that arrives while the kernels are being started.
#include <gtest/gtest.h>

#include "event_text.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "forwarding_process_api.h"
#include "model/model_windows.h"
#include "service/application.h"
#include "service/dispatcher.h"
#include "service/installation.h"
#include "service/service_application.h"
#include "supervisor/PalvexProManagerSer1.h"

namespace palvex::supervisor {
namespace {

using platform::Dword;

constexpr char kDesktopKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders";
constexpr char kSharedFolder[] = "C:\\Documents and Settings\\All Users\\PalvexProManager\\";

// Hands every call to the model and lets a test act right after a program start, as the service
// control manager might at that moment.
class WatchedProcesses final : public test::ForwardingProcessApi {
public:
    using ForwardingProcessApi::ForwardingProcessApi;

    std::function<void(const std::string& commandLine)> afterStart;

    bool CreateProcessA(char* commandLine, bool inheritHandles, Dword creationFlags,
                        const platform::StartupInfo& startupInfo,
                        platform::ProcessInformation* information) override {
        std::string line(commandLine);
        bool result = ForwardingProcessApi::CreateProcessA(commandLine, inheritHandles,
                                                           creationFlags, startupInfo, information);
        if (afterStart) {
            afterStart(line);
        }
        return result;
    }
};

// The machine the service runs on, and the program's process-wide objects.
struct Machine {
    Machine() {
        windows.registry.SetText(platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop",
                                 "C:\\Documents and Settings\\All Users\\Desktop");
        windows.registry.SetText(platform::kHkeyCurrentUser, "Control Panel\\International",
                                 "sList", ",");
        windows.files.MakeFolders("C:\\Documents and Settings\\All Users\\Desktop");
        windows.files.MakeFolders("C:\\Program Files\\Palvex Pro\\");
        windows.processes.SetExecutablePath("C:\\Program Files\\Palvex Pro\\PalvexProManager.exe");
    }
    ~Machine() { PalvexProManagerService.store(nullptr); }

    TPalvexProManagerService& CreateService() {
        auto& service =
            serviceApplication.CreateService<TPalvexProManagerService>(serviceApplication);
        PalvexProManagerService.store(&service);
        return service;
    }

    std::size_t KernelStarts() const {
        std::size_t count = 0;
        for (const auto& start : windows.processes.Starts()) {
            count += start.commandLine.find("DEVEVODIREdi.exe") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    model::ModelWindows windows;
    WatchedProcesses processes{windows.processes};
    platform::Platform platform{windows.errors,   windows.files,    windows.registry,
                                windows.text,     processes,        windows.threads,
                                windows.windows,  windows.services, windows.eventLog,
                                windows.security, windows.random};
    service::TApplication application{platform};
    service::TServiceApplication serviceApplication{platform, application};
};

TEST(ManagerService, IsBuiltFromItsDefinitionWithItsTimerRunning) {
    Machine machine;
    auto& service = machine.CreateService();

    EXPECT_EQ(service.Name(), "PalvexProManagerService");
    EXPECT_EQ(service.DisplayName(), "PalvexProManagerService");
    EXPECT_EQ(service.ErrorSeverity(), service::TErrorSeverity::esIgnore);
    EXPECT_EQ(service.ServiceType(), service::TServiceType::stWin32);
    EXPECT_EQ(service.StartType(), service::TStartType::stAuto);
    EXPECT_TRUE(service.AllowStop());
    EXPECT_TRUE(service.AllowPause());
    EXPECT_FALSE(service.Interactive());
    EXPECT_EQ(service.WaitHint(), 5000);
    EXPECT_FALSE(service.OldCreateOrder());
    EXPECT_TRUE(static_cast<bool>(service.OnExecute()));
    EXPECT_TRUE(static_cast<bool>(service.AfterInstall()));
    EXPECT_FALSE(static_cast<bool>(service.OnStart()));
    EXPECT_FALSE(static_cast<bool>(service.OnStop()));
    EXPECT_EQ(service.GetControlEntry(), &ControlEntry);

    ASSERT_NE(service.Timer1(), nullptr);
    EXPECT_TRUE(service.Timer1()->Enabled());
    EXPECT_EQ(service.Timer1()->Interval(), 1000u);
    EXPECT_TRUE(machine.windows.windows.TimerDue(service.Timer1()->WindowHandle(), 1).has_value());
}

TEST(ManagerService, StartsTheServiceRightAfterInstallingIt) {
    Machine machine;
    machine.CreateService();
    service::InstallOrRemoveAll(machine.serviceApplication, true, true);

    const auto starts = machine.windows.services.StartServiceCalls();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].serviceName, "PalvexProManagerService");
    EXPECT_EQ(starts[0].numServiceArgs, 0u);
    EXPECT_FALSE(starts[0].argVectorsNull);
    EXPECT_TRUE(starts[0].firstArgNull);
    const auto managers = machine.windows.services.OpenManagerCalls();
    ASSERT_EQ(managers.size(), 2u);
    EXPECT_TRUE(managers[1].machineNameNull);
    EXPECT_TRUE(managers[1].databaseNameNull);
    EXPECT_EQ(managers[1].desiredAccess, 0xF003Fu);
    EXPECT_EQ(machine.windows.services.OpenHandleCount(), 0u);
}

TEST(ManagerService, AStartThatCannotBeAskedForIsPassedOverSilently) {
    struct Case {
        const char* name;
        const char* failingCall;
    };
    for (const Case& c : {Case{"the manager cannot be opened", "OpenSCManagerA"},
                          Case{"the service cannot be opened", "OpenServiceA"},
                          Case{"the start is refused", "StartServiceA"}}) {
        SCOPED_TRACE(c.name);
        Machine machine;
        auto& service = machine.CreateService();
        machine.windows.services.FailCall(c.failingCall, 5);
        service.ServiceAfterInstall(&service);
        EXPECT_EQ(machine.windows.services.OpenHandleCount(), 0u);
        EXPECT_TRUE(machine.windows.windows.MessageBoxes().empty());
        EXPECT_TRUE(machine.windows.eventLog.Events().empty());
    }
    // Installing still reports success.
    Machine machine;
    machine.CreateService();
    machine.windows.services.FailCall("StartServiceA", 1058);
    service::InstallOrRemoveAll(machine.serviceApplication, true, false);
    const auto boxes = machine.windows.windows.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Service installed successfully");
}

// Only the service does the service's work. A process that installs or removes the service keeps
// its box open for many timer periods, and one started by hand waits long in a dispatcher call
// that fails in the end (as Wine's does): the timer fires all the while, but no tick touches a
// file or a process.
TEST(ManagerService, OutsideTheServiceTheTimerFiresButNoTickDoesAnything) {
    enum Branch { kInstall, kInstallAgain, kUninstall, kByHand };
    struct Case {
        const char* name;
        Branch branch;
        const char* box;
    };
    const Case cases[] = {
        {"installed, box open", kInstall, "Service installed successfully"},
        {"installed again, error box open", kInstallAgain, nullptr},
        {"removed, box open", kUninstall, "Service uninstalled successfully"},
        {"started by hand", kByHand, nullptr},
    };
    constexpr int kPeriods = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.windows.files.MakeFolders(kSharedFolder);
        machine.windows.files.WriteWholeFile(std::string(kSharedFolder) + "GroupList.txt",
                                             "7001\r\n");
        machine.windows.files.WriteWholeFile(std::string(kSharedFolder) + "Cmdbuffer.Dat", "\x01");
        Dword kernel = machine.windows.processes.AddProcess("DEVEVODIREdi.exe");
        auto& service = machine.CreateService();
        if (c.branch != kInstall) {
            service::InstallOrRemoveAll(machine.serviceApplication, true, true);
        }
        const std::uint64_t before = machine.windows.threads.Now();

        if (c.branch == kByHand) {
            machine.windows.windows.SetIdleAdvancesClock(true);
            machine.windows.services.SetBeforeDispatch([&] {
                while (machine.windows.threads.Now() < before + kPeriods * 1000) {
                    std::this_thread::yield();
                }
            });
            service::DispatchServices(machine.serviceApplication);
        } else {
            machine.windows.windows.KeepNextMessageBoxOpenFor(kPeriods);
            service::InstallOrRemoveAll(machine.serviceApplication, c.branch != kUninstall, false);
            const auto boxes = machine.windows.windows.MessageBoxes();
            ASSERT_FALSE(boxes.empty());
            if (c.box != nullptr) {
                EXPECT_EQ(boxes.back().text, c.box);
            }
        }

        EXPECT_GE(machine.windows.threads.Now(), before + kPeriods * 1000);
        EXPECT_EQ(service.TickCount(), 0u);
        EXPECT_TRUE(machine.windows.processes.IsRunning(kernel));
        EXPECT_EQ(machine.KernelStarts(), 0u);
        EXPECT_EQ(machine.windows.files.ReadWholeFile(std::string(kSharedFolder) + "Cmdbuffer.Dat"),
                  "\x01");
        EXPECT_EQ(machine.windows.files.ListFolder(kSharedFolder),
                  (std::vector<std::string>{"Cmdbuffer.Dat", "GroupList.txt"}));
        EXPECT_FALSE(machine.windows.files.Exists("C:\\Program Files\\Palvex Pro\\UserPath.dat"));
    }
}

// A stop that arrives while the third tick starts the kernels: the pause after the kernel in
// hand ends at once, no further kernel is started, and the process's loop ends.
TEST(ManagerService, AStopWhileKernelsAreStartedEndsTheStartsAtOnce) {
    Machine machine;
    std::string list;
    for (int port = 7001; port <= 7010; ++port) {
        list += std::to_string(port) + "\r\n";
    }
    machine.windows.files.MakeFolders(kSharedFolder);
    machine.windows.files.WriteWholeFile(std::string(kSharedFolder) + "GroupList.txt", list);
    auto& service = machine.CreateService();

    bool signalledAtStop = false;
    machine.processes.afterStart = [&](const std::string& commandLine) {
        if (commandLine.find("DEVEVODIREdi.exe\" 7003") == std::string::npos) {
            return;
        }
        // The ticks may run ahead of the service's start on the model's clock.
        ASSERT_TRUE(machine.windows.services.WaitForState(platform::kServiceRunning));
        ASSERT_TRUE(machine.windows.services.SendControl(platform::kServiceControlStop));
        // The service thread takes the stop as it arrives.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!machine.windows.threads.IsEventSet(service.StopSignal()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        signalledAtStop = machine.windows.threads.IsEventSet(service.StopSignal());
    };
    machine.windows.windows.SetIdleAdvancesClock(true);
    machine.windows.services.LaunchService("PalvexProManagerService");
    service::DispatchServices(machine.serviceApplication);

    EXPECT_TRUE(signalledAtStop);
    EXPECT_EQ(machine.KernelStarts(), 3u);
    EXPECT_GE(service.TickCount(), 3u);
    EXPECT_FALSE(service.Timer1()->Enabled());
    const auto reports = machine.windows.services.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status.currentState, platform::kServiceStopped);
    EXPECT_TRUE(machine.application.Terminated());
}

// A hundred ticks with nothing to do: the service thread sleeps through all of them, and a stop
// still reaches it at once.
TEST(ManagerService, TheServiceThreadSleepsThroughTheTicks) {
    Machine machine;
    auto& service = machine.CreateService();
    Dword serviceThread = 0;
    std::size_t wakeUpsBefore = 0;
    std::size_t wakeUpsAfter = 0;
    auto wakeUps = [&] {
        return machine.windows.windows.QueueLooks(serviceThread) +
               machine.windows.threads.Waits(serviceThread);
    };
    service.Timer1()->SetOnTimer([&](files::TObject* Sender) {
        service.Timer1Timer(Sender);
        if (service.TickCount() == 2) {
            // The ticks may run ahead of the service's start on the model's clock.
            ASSERT_TRUE(machine.windows.services.WaitForState(platform::kServiceRunning));
            serviceThread = machine.windows.services.Reports().back().threadId;
            // Time for the thread to reach its wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wakeUpsBefore = wakeUps();
        } else if (service.TickCount() == 102) {
            wakeUpsAfter = wakeUps();
            ASSERT_TRUE(machine.windows.services.SendControl(platform::kServiceControlStop));
        }
    });
    machine.windows.windows.SetIdleAdvancesClock(true);
    machine.windows.services.LaunchService("PalvexProManagerService");
    service::DispatchServices(machine.serviceApplication);

    // The idle main loop runs the model's clock on to each tick until the timer is off.
    EXPECT_GE(service.TickCount(), 102u);
    EXPECT_NE(serviceThread, 0u);
    EXPECT_EQ(wakeUpsAfter, wakeUpsBefore);
    EXPECT_TRUE(machine.windows.threads.Sleeps().empty());
    EXPECT_FALSE(service.Timer1()->Enabled());
    EXPECT_EQ(machine.windows.services.Reports().back().status.currentState,
              platform::kServiceStopped);
    EXPECT_TRUE(machine.application.Terminated());
}

} // namespace
} // namespace palvex::supervisor

namespace palvex::supervisor {
namespace {

// The service checks its program folder once, as it starts running, under its own name; the
// processes that install it never do (ProgramFolderLock tests).
TEST(ManagerService, ItsStartWarnsOnceOfAProgramFolderOthersMayChange) {
    struct Case {
        const char* name;
        const char* descriptor;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"locked", "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", {}},
        {"everyone may write",
         "O:BAD:(A;OICI;FA;;;WD)",
         {"The program folder C:\\Program Files\\Palvex Pro may be changed by Everyone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.windows.security.SetDescriptor("C:\\Program Files\\Palvex Pro", c.descriptor);
        auto& service = machine.CreateService();
        std::thread stopper([&] {
            if (machine.windows.services.WaitForState(platform::kServiceRunning)) {
                machine.windows.services.SendControl(platform::kServiceControlStop);
            }
        });
        machine.windows.windows.SetIdleAdvancesClock(true);
        machine.windows.services.LaunchService("PalvexProManagerService");
        service::DispatchServices(machine.serviceApplication);
        stopper.join();

        std::vector<std::string> warnings;
        for (const auto& event : machine.windows.eventLog.Events()) {
            if (ShownEventText(event).find("program folder") != std::string::npos) {
                EXPECT_EQ(event.source, "PalvexProManagerService");
                EXPECT_EQ(event.type, platform::kEventLogWarningType);
                warnings.push_back(ShownEventText(event));
            }
        }
        EXPECT_EQ(warnings, c.warnings);
        std::size_t reads = 0;
        for (const auto& call : machine.windows.security.Calls()) {
            reads += call.call == "GetNamedSecurityInfoA" ? 1 : 0;
        }
        EXPECT_EQ(reads, 1u);
        EXPECT_FALSE(service.Timer1()->Enabled());
    }
}

// The note that the service is at work: written once, under the service's name, after the first
// tick from the third on that ran through, with the version, the shared folder and the settings
// then in force. A third tick that fails (the list held open by another program) has read the
// settings before it failed, and the note waits for the fourth.
TEST(ManagerService, SaysOnceThatItIsAtWorkAfterTheFirstTickFromTheThirdThatRanThrough) {
    struct Case {
        const char* name;
        bool listHeld;
        std::uint32_t afterTick;
        std::vector<std::string> strings;
        const char* shown;
    };
    const Case cases[] = {
        {"every tick runs through",
         false,
         3,
         {PALVEX_TEST_VERSION, kSharedFolder, "1", "1", "45", "7"},
         "The service (version " PALVEX_TEST_VERSION ") is at work with the shared folder "
         "C:\\Documents and Settings\\All Users\\PalvexProManager\\; settings: [Email] "
         "Enable=1, [Kernels] Restart=1, [Kernels] HangSeconds=45, [Kernels] CloseSeconds=7"},
        {"the third tick fails",
         true,
         4,
         {PALVEX_TEST_VERSION, kSharedFolder, "1", "1", "45", "7"},
         "The service (version " PALVEX_TEST_VERSION ") is at work with the shared folder "
         "C:\\Documents and Settings\\All Users\\PalvexProManager\\; settings: [Email] "
         "Enable=1, [Kernels] Restart=1, [Kernels] HangSeconds=45, [Kernels] CloseSeconds=7"},
    };
    constexpr std::uint32_t kTicks = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        const std::string shared(kSharedFolder);
        machine.windows.files.MakeFolders(shared);
        machine.windows.files.WriteWholeFile(shared + "GroupList.txt", "7001\r\n");
        machine.windows.files.WriteWholeFile(shared + "PalvexManager.ini",
                                             "[Email]\r\nEnable=1\r\n[Kernels]\r\nRestart=1\r\n"
                                             "HangSeconds=45\r\nCloseSeconds=7\r\n");
        if (c.listHeld) {
            machine.windows.files.OpenAsOtherProgram(shared + "GroupList.txt",
                                                     platform::kGenericRead, 0);
        }
        auto& service = machine.CreateService();
        auto notes = [&] {
            std::vector<model::ModelEventLog::Event> found;
            for (const auto& event : machine.windows.eventLog.Events()) {
                if (event.eventId == service::kEventServiceAtWork) {
                    found.push_back(event);
                }
            }
            return found;
        };
        // The service's own period runs unchanged; before each, the notes written so far.
        std::map<std::uint32_t, std::size_t> notesAfterTick;
        service::TTimer::TNotifyEvent period = service.Timer1()->OnTimer();
        bool stopSent = false;
        service.Timer1()->SetOnTimer([&, period](files::TObject* Sender) {
            if (stopSent) {
                return;
            }
            notesAfterTick[service.TickCount()] = notes().size();
            if (service.TickCount() == kTicks) {
                stopSent = true;
                ASSERT_TRUE(machine.windows.services.WaitForState(platform::kServiceRunning));
                ASSERT_TRUE(machine.windows.services.SendControl(platform::kServiceControlStop));
                return;
            }
            period(Sender);
        });
        machine.windows.windows.SetIdleAdvancesClock(true);
        machine.windows.services.LaunchService("PalvexProManagerService");
        service::DispatchServices(machine.serviceApplication);

        const auto written = notes();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].source, "PalvexProManagerService");
        EXPECT_EQ(written[0].type, platform::kEventLogInformationType);
        EXPECT_EQ(written[0].strings, c.strings);
        EXPECT_EQ(ShownEventText(written[0]), c.shown);
        for (std::uint32_t tick = 1; tick <= kTicks; ++tick) {
            EXPECT_EQ(notesAfterTick[tick], tick < c.afterTick ? 0u : 1u) << "after tick " << tick;
        }
    }
}

// A command left between ticks is taken from the main thread's idle wait, before the next
// tick; the wait that follows finds the folder quiet again.
TEST(ManagerService, ACommandLeftBetweenTicksIsTakenFromTheIdleWait) {
    Machine machine;
    const std::string shared = kSharedFolder;
    machine.windows.files.MakeFolders(shared);
    auto& service = machine.CreateService();
    for (int tick = 0; tick < 3; ++tick) {
        service.Timer1Timer(nullptr);
    }
    ASSERT_TRUE(service.SharedFolderWatch().Watching());
    platform::Handle changed = service.SharedFolderWatch().Event();
    EXPECT_FALSE(machine.windows.threads.IsEventSet(changed));

    machine.windows.files.WriteWholeFile(shared + "PalvexManager.ini",
                                         "[Kernels]\r\nRestart=1\r\n");
    machine.windows.files.WriteWholeFile(shared + "Cmdbuffer.Dat", "\x05");
    machine.application.IdleWait();

    EXPECT_FALSE(machine.windows.files.Exists(shared + "Cmdbuffer.Dat"));
    EXPECT_EQ(service.RestartEnabled(), 1);
    EXPECT_EQ(service.TickCount(), 3u);
    // The mailbox's removal is a change of its own: one more look finds nothing.
    machine.application.IdleWait();
    EXPECT_FALSE(machine.windows.threads.IsEventSet(changed));
    EXPECT_EQ(service.TickCount(), 3u);

    // Once the timer is off (the service stops), no command is taken any more.
    service.Timer1()->SetEnabled(false);
    machine.windows.files.WriteWholeFile(shared + "Cmdbuffer.Dat", "\x01");
    machine.application.IdleWait();
    EXPECT_TRUE(machine.windows.files.Exists(shared + "Cmdbuffer.Dat"));
    EXPECT_FALSE(machine.windows.threads.IsEventSet(changed));
}

// A command left while a tick waits in a message loop (here: one run from inside the third tick's
// kernel start) is not taken inside that tick, but right after it.
TEST(ManagerService, ACommandLeftWhileATickWaitsInAMessageLoopRunsRightAfterThatTick) {
    Machine machine;
    const std::string shared = kSharedFolder;
    machine.windows.files.MakeFolders(shared);
    machine.windows.files.WriteWholeFile(shared + "GroupList.txt", "7001\r\n");
    auto& service = machine.CreateService();
    service.Timer1Timer(nullptr);
    service.Timer1Timer(nullptr);
    bool left = false;
    bool takenInside = false;
    machine.processes.afterStart = [&](const std::string& commandLine) {
        if (commandLine.find("DEVEVODIREdi.exe\" 7001") == std::string::npos || left) {
            return;
        }
        left = true;
        machine.windows.files.WriteWholeFile(shared + "Cmdbuffer.Dat", "\x01");
        machine.application.IdleWait();
        takenInside = !machine.windows.files.Exists(shared + "Cmdbuffer.Dat");
    };

    service.Timer1Timer(nullptr);

    ASSERT_TRUE(left);
    EXPECT_FALSE(takenInside);
    EXPECT_FALSE(machine.windows.files.Exists(shared + "Cmdbuffer.Dat"));
    // Command 1 ended the kernel the tick had just started.
    EXPECT_EQ(machine.KernelStarts(), 1u);
    EXPECT_TRUE(service.Kernels().Kernels().empty());
    EXPECT_EQ(service.TickCount(), 3u);
}

} // namespace
} // namespace palvex::supervisor
