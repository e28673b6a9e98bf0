// The program folder locked by /INSTALL and /CONFIGURE, and checked by the service as it starts:
// the program with its real service object, on the model.
#include <gtest/gtest.h>

#include "event_text.h"

#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "app/program.h"
#include "model/model_windows.h"
#include "service/event_logger.h"
#include "service/program_folder_lock.h"
#include "supervisor/PalvexProManagerSer1.h"

namespace palvex::service {
namespace {

using platform::Dword;

// The model reports this path as the program's own. The folder to lock is this path without its
// file name, which gives kFolder.
constexpr char kExecutable[] = "C:\\Program Files\\Palvex\\PalvexProManager.exe";
constexpr char kFolder[] = "C:\\Program Files\\Palvex";
// The exact descriptor the install writes. When the running service reads it, it gives no warning.
constexpr char kLock[] = "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The model's access lists, noting how many service starts had been asked for when a list was
// set: the lock must be in place before the installed service first runs.
class WatchedSecurity final : public platform::SecurityApi {
public:
    explicit WatchedSecurity(model::ModelWindows& windows) : windows_(windows) {}
    // Passes reads straight to the model, so a later check sees whatever the install wrote.
    Dword GetNamedSecurityInfoA(const std::string& objectName, Dword objectType, Dword securityInfo,
                                std::string* descriptor) override {
        return windows_.security.GetNamedSecurityInfoA(objectName, objectType, securityInfo,
                                                       descriptor);
    }
    Dword SetNamedSecurityInfoA(const std::string& objectName, Dword objectType, Dword securityInfo,
                                const std::string& descriptor) override {
        // Records how many StartService calls came before this write, so a test can require the
        // lock to be set before any service start.
        startsBeforeSet.push_back(windows_.services.StartServiceCalls().size());
        return windows_.security.SetNamedSecurityInfoA(objectName, objectType, securityInfo,
                                                       descriptor);
    }
    // One entry for each SetNamedSecurityInfoA call, in call order.
    std::vector<std::size_t> startsBeforeSet;

private:
    model::ModelWindows& windows_;
};

// One machine: the model with the watched access lists, the program run on it with switches.
struct Machine {
    Machine() { windows.processes.SetExecutablePath(kExecutable); }
    // Resets the global service pointer to null, so that a later machine does not see one left
    // from this run.
    ~Machine() { supervisor::PalvexProManagerService.store(nullptr); }

    // Registers the service as an installer package's tables do, before /CONFIGURE runs.
    void RegisterAsPackage() {
        // Only the name is set. The tests then expect the service to end up with the quoted
        // executable as its binary path.
        model::ModelServices::Registration registered;
        registered.serviceName = "PalvexProManagerService";
        windows.services.AddService(registered);
    }

    int Run(const std::string& switches) {
        // Quotes the executable path and appends the switches, so the program sees a normal
        // command line.
        windows.windows.SetCommandLine(std::string("\"") + kExecutable + "\" " + switches);
        platform::Platform inner = windows.platform();
        // Copies every interface from the model's platform except security, which becomes the
        // watched wrapper. Aggregate initialisation requires the Platform members' order.
        platform::Platform watched{inner.errors,    inner.files,   inner.registry, inner.text,
                                   inner.processes, inner.threads, inner.windows,  inner.services,
                                   inner.eventLog,  security,      inner.random};
        return app::RunProgram(watched);
    }

    // Filters the model's call log down to the writes, keeping reads out of the count.
    std::vector<model::ModelSecurity::Call> Sets() const {
        std::vector<model::ModelSecurity::Call> sets;
        for (const auto& call : windows.security.Calls()) {
            if (call.call == "SetNamedSecurityInfoA") {
                sets.push_back(call);
            }
        }
        return sets;
    }

    model::ModelWindows windows;
    // Declared after windows, so it is constructed after the model it refers to.
    WatchedSecurity security{windows};
};

// For each switch set there must be exactly one write: kLock on the folder itself, made before any
// service start, with no event logged and no read of the list. The service must end up registered
// with the quoted executable path.
TEST(ProgramFolderLock, InstallAndConfigureLockTheFolderBeforeTheServiceRuns) {
    struct Case {
        const char* switches;
        bool packageRegistered;
    };
    for (const Case& c :
         {Case{"/INSTALL /SILENT", false}, Case{"/INSTALL", false}, Case{"/CONFIGURE", true}}) {
        SCOPED_TRACE(c.switches);
        Machine machine;
        if (c.packageRegistered) {
            // /CONFIGURE expects the package to have registered the service already, so it is
            // added first.
            machine.RegisterAsPackage();
        }

        EXPECT_EQ(machine.Run(c.switches), app::kExitSuccess);

        const auto sets = machine.Sets();
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].objectName, kFolder);
        EXPECT_EQ(sets[0].objectType, platform::kSeFileObject);
        // Owner and list, the list protected from the parent's.
        EXPECT_EQ(sets[0].securityInfo, 0x80000005u);
        EXPECT_EQ(sets[0].descriptor, kLock);
        // A single write, made when zero starts had been asked for.
        EXPECT_EQ(machine.security.startsBeforeSet, (std::vector<std::size_t>{0}));
        EXPECT_EQ(machine.windows.security.Descriptor(kFolder), kLock);
        EXPECT_TRUE(machine.windows.eventLog.Events().empty());
        // The process that installs never reads the list: only the running service checks it.
        EXPECT_EQ(machine.windows.security.Calls().size(), 1u);
        const auto service = machine.windows.services.Service("PalvexProManagerService");
        ASSERT_TRUE(service.has_value());
        EXPECT_EQ(service->binaryPathName, std::string("\"") + kExecutable + "\"");
    }
}

// After an install, the folder's descriptor is replaced by hand. An uninstall, or a run with no
// switches, must then make no security call and keep that descriptor.
TEST(ProgramFolderLock, RemovalAndAStartByHandLeaveTheListAlone) {
    for (const char* switches : {"/UNINSTALL /SILENT", ""}) {
        SCOPED_TRACE(switches);
        Machine machine;
        machine.Run("/INSTALL /SILENT");
        machine.windows.security.SetDescriptor(kFolder, "O:BAD:(A;;FA;;;WD)");
        // Counts calls after the install, so only those of the second run are compared.
        const std::size_t before = machine.windows.security.Calls().size();

        EXPECT_EQ(machine.Run(switches), app::kExitSuccess);

        EXPECT_EQ(machine.windows.security.Calls().size(), before);
        EXPECT_EQ(machine.windows.security.Descriptor(kFolder), "O:BAD:(A;;FA;;;WD)");
    }
}

// A failed write leaves no descriptor and logs one warning under the executable's name, yet the
// install still succeeds. A known error shows as its text, while one without text, here 1307,
// shows as its number.
TEST(ProgramFolderLock, ARefusedLockIsOneWarningAndTheInstallationStillSucceeds) {
    struct Case {
        const char* switches;
        Dword error;
        const char* text;
    };
    const Case cases[] = {
        {"/INSTALL", platform::kErrorAccessDenied,
         "The program folder C:\\Program Files\\Palvex could not be locked: Access denied"},
        {"/INSTALL /SILENT", 1307,
         "The program folder C:\\Program Files\\Palvex could not be locked: error 1307"},
        {"/CONFIGURE", platform::kErrorAccessDenied,
         "The program folder C:\\Program Files\\Palvex could not be locked: Access denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        Machine machine;
        model::ModelWindows& fresh = machine.windows;
        if (std::string(c.switches) == "/CONFIGURE") {
            machine.RegisterAsPackage();
        }
        // Every SetNamedSecurityInfoA on this model now fails with the case's error.
        fresh.security.FailCall("SetNamedSecurityInfoA", c.error);

        EXPECT_EQ(machine.Run(c.switches), app::kExitSuccess);

        EXPECT_FALSE(fresh.security.Descriptor(kFolder).has_value());
        const auto events = fresh.eventLog.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].source, "PalvexProManager.exe");
        EXPECT_EQ(events[0].type, platform::kEventLogWarningType);
        EXPECT_EQ(ShownEventText(events[0]), c.text);
        const auto service = fresh.services.Service("PalvexProManagerService");
        ASSERT_TRUE(service.has_value());
        EXPECT_EQ(service->binaryPathName, std::string("\"") + kExecutable + "\"");
        // Only the interactive install shows a box and starts the service, and both still happen
        // despite the warning.
        if (std::string(c.switches) == "/INSTALL") {
            const auto boxes = fresh.windows.MessageBoxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Service installed successfully");
            EXPECT_EQ(fresh.services.StartServiceCalls().size(), 1u);
        }
    }
}

// With the executable at a drive's root, the folder is C:\, which is never locked. No security
// call is made, and a warning takes the place of the write.
TEST(ProgramFolderLock, ADrivesRootIsNeverLocked) {
    Machine machine;
    model::ModelWindows& fresh = machine.windows;
    fresh.processes.SetExecutablePath("C:\\PalvexProManager.exe");

    EXPECT_EQ(machine.Run("/INSTALL /SILENT"), app::kExitSuccess);

    EXPECT_TRUE(fresh.security.Calls().empty());
    const auto events = fresh.eventLog.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, platform::kEventLogWarningType);
    EXPECT_EQ(ShownEventText(events[0]),
              "The program folder C:\\ is a drive's root and was not locked");
    EXPECT_TRUE(fresh.services.Service("PalvexProManagerService").has_value());
}

TEST(ProgramFolderName, TheFolderIsNamedWithoutItsLastBackslashUnlessItIsARoot) {
    struct Case {
        const char* folder;
        const char* object;
        bool root;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Palvex\\", "C:\\Program Files\\Palvex", false},
        {"D:\\Palvex Suite\\", "D:\\Palvex Suite", false},
        {"C:\\", "C:\\", true},
        {"\\\\server\\share\\", "\\\\server\\share\\", true},
        {"\\\\server\\share\\Palvex\\", "\\\\server\\share\\Palvex", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(ProgramFolderObjectName(c.folder), c.object);
        EXPECT_EQ(IsRootFolder(c.folder), c.root);
    }
}

// The running service reads the folder's owner and list once. A descriptor such as kLock or the
// usual Program Files one gives no warning. Any other gives one warning naming each other party
// who may change the folder, separated by commas, with an owner marked as such.
TEST(ProgramFolderCheck, OneWarningNamesEveryoneElseWhoMayChangeTheFolder) {
    const std::string ti = kTrustedInstaller;
    const std::string prefix = "The program folder C:\\Program Files\\Palvex may be changed by ";
    struct Case {
        const char* name;
        std::string descriptor;
        std::string warning; // empty: none
    };
    const Case cases[] = {
        {"locked", kLock, ""},
        {"as Windows keeps Program Files",
         "O:" + ti + "D:PAI(A;;FA;;;" + ti + ")(A;OICIIO;GA;;;" + ti +
             ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
             "(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)",
         ""},
        {"Users may write", "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;0x1201bf;;;BU)", prefix + "Users"},
        {"Authenticated Users Modify inherited from the drive",
         "O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)"
         "(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)",
         prefix + "Authenticated Users"},
        {"Everyone full control", "O:BAD:(A;OICI;FA;;;WD)", prefix + "Everyone"},
        {"a named account may change the list and take it over",
         "O:BAD:(A;;WD;;;S-1-5-21-1-2-3-1001)(A;;WO;;;S-1-5-21-1-2-3-1002)",
         prefix + "S-1-5-21-1-2-3-1001, S-1-5-21-1-2-3-1002"},
        {"owned by a user", "O:S-1-5-21-1-2-3-1001D:PAI(A;OICI;FA;;;SY)(A;OICI;GW;;;IU)",
         prefix + "S-1-5-21-1-2-3-1001 (owner), INTERACTIVE"},
        {"a null list", "O:BAD:NO_ACCESS_CONTROL", prefix + "Everyone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::ModelWindows windows;
        windows.processes.SetExecutablePath(kExecutable);
        windows.security.SetDescriptor(kFolder, c.descriptor);
        {
            // Scoped so that the logger is destroyed, and its source closed, before the events are
            // inspected.
            TEventLogger events(windows.platform(), "PalvexProManagerService");
            CheckProgramFolderLock(windows.platform(), events);
        }

        const auto calls = windows.security.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].call, "GetNamedSecurityInfoA");
        EXPECT_EQ(calls[0].objectName, kFolder);
        EXPECT_EQ(calls[0].objectType, platform::kSeFileObject);
        // The same owner and list parts the install writes, without the protection flag.
        EXPECT_EQ(calls[0].securityInfo, 0x5u);
        const auto events = windows.eventLog.Events();
        if (c.warning.empty()) {
            EXPECT_TRUE(events.empty());
            // With no warning expected, the case has nothing more to check.
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].source, "PalvexProManagerService");
        EXPECT_EQ(events[0].type, platform::kEventLogWarningType);
        EXPECT_EQ(ShownEventText(events[0]), c.warning);
    }
}

// Any failure to read or parse the list gives one warning that the folder could not be checked. A
// refused read shows the error's text, a folder with no descriptor reads as file not found, and a
// descriptor that cannot be parsed is quoted in full.
TEST(ProgramFolderCheck, AListThatCannotBeReadIsOneWarningThatItWasNotChecked) {
    const std::string prefix =
        "The program folder C:\\Program Files\\Palvex could not be checked: ";
    struct Case {
        const char* name;
        Dword failure; // 0: the read works
        const char* descriptor;
        std::string warning;
    };
    const Case cases[] = {
        {"refused", platform::kErrorAccessDenied, kLock, prefix + "Access denied"},
        {"no list at all", 0, nullptr, prefix + "File not found"},
        {"a list not understood", 0, "O:BAD:(A;;??;;;WD)",
         prefix + "access list not understood: O:BAD:(A;;??;;;WD)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::ModelWindows windows;
        windows.processes.SetExecutablePath(kExecutable);
        // A null descriptor leaves the folder with no list at all in the model.
        if (c.descriptor != nullptr) {
            windows.security.SetDescriptor(kFolder, c.descriptor);
        }
        if (c.failure != 0) {
            windows.security.FailCall("GetNamedSecurityInfoA", c.failure);
        }
        {
            TEventLogger events(windows.platform(), "PalvexProManagerService");
            CheckProgramFolderLock(windows.platform(), events);
        }
        const auto events = windows.eventLog.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, platform::kEventLogWarningType);
        EXPECT_EQ(ShownEventText(events[0]), c.warning);
        // Every event source the logger opened is closed again after its scope ends, even when the
        // check failed.
        EXPECT_EQ(windows.eventLog.OpenSources(), 0u);
    }
}

} // namespace
} // namespace palvex::service
