// Installing and removing the service on the model: the switch search, what CreateServiceA is
// given, the service definition's setting rules, and the message boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/failures.h"
#include "model/model_windows.h"
#include "service/application.h"
#include "service/event_sources.h"
#include "service/installation.h"
#include "service/service.h"
#include "service/service_application.h"
#include "service/service_definition.h"
#include "service/win32_error.h"

namespace palvex::service {
namespace {

using platform::Dword;
using namespace std::string_literals;

// The path contains a blank, so the tests can see it quoted for the service manager and left bare
// for the event sources.
constexpr char kExecutable[] = "C:\\Program Files\\Palvex Suite\\PalvexProManager.exe";

// A control handler that does nothing; every test service returns it, since no test sends
// controls.
void PALVEX_WINAPI NoControlEntry(Dword) {}

// A service made inside an application under the name the installation tests expect. Error
// severity esIgnore gives the error control 0 that the first installation test checks.
class TestService : public TService {
public:
    explicit TestService(const platform::Platform& platform,
                         std::string name = "PalvexProManagerService")
        : TService(platform) {
        SetName(name);
        // The display name equals the name, so the failure boxes name the service the same way as
        // the manager does.
        SetDisplayName(name);
        SetErrorSeverity(TErrorSeverity::esIgnore);
    }
    platform::HandlerFunction GetControlEntry() override { return &NoControlEntry; }
};

// A service outside any application, for the rules that need none.
class LoneService : public TService {
public:
    // No display name is set here; the setting-rules test relies on an empty display name falling
    // back to this name.
    explicit LoneService(const platform::Platform& platform) : TService(platform) {
        SetName("PalvexProManagerService");
    }
    platform::HandlerFunction GetControlEntry() override { return &NoControlEntry; }
};

// One model machine with an application and its service application; the executable path is set
// first so the installation has a path to register.
struct Host {
    Host() { windows.processes.SetExecutablePath(kExecutable); }

    std::vector<model::ModelWindowing::MessageBoxCall> Boxes() const {
        return windows.windows.MessageBoxes();
    }

    model::ModelWindows windows;
    // Declaration order matters: platform is taken from windows, and both applications are built
    // from platform, so windows must come first.
    platform::Platform platform = windows.platform();
    TApplication application{platform};
    TServiceApplication serviceApplication{platform, application};
};

// A service the manager knows already.
void Register(Host& host, const std::string& name) {
    // The service is put into the model's manager directly, so installing it again fails with
    // "Service exists" and removing it finds it.
    model::ModelServices::Registration registration;
    registration.serviceName = name;
    host.windows.services.AddService(registration);
}

// The manager service's own definition: its description and recovery actions.
class DefinedService : public TService {
public:
    explicit DefinedService(const platform::Platform& platform) : TService(platform) {
        ReadServiceDefinition(*this, PalvexProManagerServiceDefinition());
    }
    platform::HandlerFunction GetControlEntry() override { return &NoControlEntry; }
};

constexpr char kSourcesKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// A value of an event source's key, read through the registry calls: its type and bytes.
std::optional<std::pair<Dword, std::string>> SourceValue(Host& host, const std::string& source,
                                                         const std::string& name) {
    platform::RegKey key = 0;
    if (host.windows.registry.RegOpenKeyExA(platform::kHkeyLocalMachine, kSourcesKey + source, 0,
                                            platform::kKeyRead, &key) != 0) {
        return std::nullopt;
    }
    Dword type = 0;
    // 300 bytes is enough for the values read here; size comes back as the byte count written, and
    // the resize trims the buffer to it, the string value's terminating zero included.
    std::string bytes(300, '\0');
    Dword size = static_cast<Dword>(bytes.size());
    platform::Long result = host.windows.registry.RegQueryValueExA(
        key, name, &type, reinterpret_cast<std::uint8_t*>(bytes.data()), &size);
    host.windows.registry.RegCloseKey(key);
    if (result != 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    return std::make_pair(type, bytes);
}

bool SourceExists(const Host& host, const std::string& source) {
    // KeyExists looks at the model's keys without opening one, so it adds no handle.
    return host.windows.registry.KeyExists(platform::kHkeyLocalMachine, kSourcesKey + source);
}

TEST(HasSwitch, FindsASwitchByTheCommandLineRules) {
    struct Case {
        std::string commandLine;
        bool install;
    };
    // A 100000-character program name, and long runs of quotes or blanks below, check that length
    // alone does not stop the search.
    const std::string longName(100000, 'x');
    // Across the cases, only "/" or "-" followed by exactly the name, in any letter case, counts.
    // The first argument is the program and is skipped. Quotes may wrap or split the switch, but a
    // quoted group holding the switch and more text is one argument that no longer matches.
    const std::vector<Case> cases{
        {"PalvexProManager.exe /INSTALL", true},
        {"PalvexProManager.exe -INSTALL", true},
        {"PalvexProManager.exe /install", true},
        {"PalvexProManager.exe -InStAlL", true},
        {"PalvexProManager.exe /SILENT /INSTALL", true},
        {"PalvexProManager.exe INSTALL", false},
        {"PalvexProManager.exe //INSTALL", false},
        {"PalvexProManager.exe -/INSTALL", false},
        {"PalvexProManager.exe /INSTALLS", false},
        {"PalvexProManager.exe /INSTAL", false},
        {"PalvexProManager.exe / INSTALL", false},
        {"PalvexProManager.exe /", false},
        {"PalvexProManager.exe", false},
        {"", false},
        // The program's own name is never a switch.
        {"/INSTALL", false},
        {"/INSTALL /SILENT", false},
        // Blanks and control characters separate; double quotes group and are dropped.
        {"PalvexProManager.exe\t/INSTALL", true},
        {"PalvexProManager.exe\x01/INSTALL", true},
        {"PalvexProManager.exe\r\n/INSTALL\r\n", true},
        {"\"C:\\Program Files\\Palvex Suite\\PalvexProManager.exe\" /INSTALL", true},
        {"\"C:\\Program Files\\Palvex Suite\\PalvexProManager.exe /INSTALL\"", false},
        {"PalvexProManager.exe \"/INSTALL\"", true},
        {"PalvexProManager.exe /\"INST\"ALL", true},
        {"PalvexProManager.exe \"/INSTALL", true},
        {"PalvexProManager.exe \"/INSTALL /SILENT\"", false},
        // A pair of double quotes before an argument is skipped.
        {"\"\" PalvexProManager.exe /INSTALL", true},
        {"\"\" /INSTALL", false},
        {"PalvexProManager.exe \"\"/INSTALL", true},
        // Very long and oddly quoted lines.
        {longName + " /INSTALL", true},
        {"PalvexProManager.exe " + std::string(50001, '"'), false},
        {"PalvexProManager.exe " + std::string(50000, '"') + "/INSTALL", true},
        {std::string(70000, ' ') + "x /INSTALL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine.substr(0, 80));
        // A fresh model per case, so no command line carries over from the case before.
        model::ModelWindows windows;
        windows.windows.SetCommandLine(c.commandLine);
        EXPECT_EQ(HasSwitch(windows.platform(), "INSTALL"), c.install);
    }
}

TEST(HasSwitch, SplitsTheCommandLineIntoArguments) {
    struct Case {
        std::string commandLine;
        std::vector<std::string> arguments;
    };
    // Runs of blanks separate arguments; quotes join text into one argument and are dropped. An
    // empty quoted pair standing alone yields nothing, while a quote left open at the end yields
    // an empty argument. Bytes from 0x7f upward are ordinary characters, not separators.
    const std::vector<Case> cases{
        {"a b  c", {"a", "b", "c"}},
        {"  a\t\tb  ", {"a", "b"}},
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"a b\"c d\"e", {"a", "bc de"}},
        {"a \"\" b", {"a", "b"}},
        {"\"\"\"\" a", {"a"}},
        {"a\"\"b", {"ab"}},
        {"a \"", {"a", ""}},
        {"", {}},
        {"\x7f\x80 \xff", {"\x7f\x80", "\xff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(SplitCommandLine(c.commandLine), c.arguments);
    }
}

TEST(Installation, RegistersTheServiceWithTheDefinitionsValuesAndAQuotedPath) {
    Host host;
    host.serviceApplication.CreateService<TestService>(host.platform);
    // The second and third arguments ask for installation and for no message box.
    InstallOrRemoveAll(host.serviceApplication, true, true);

    // A single manager is opened for the whole run, with null machine and database names, so the
    // local default applies.
    const auto managers = host.windows.services.OpenManagerCalls();
    ASSERT_EQ(managers.size(), 1u);
    EXPECT_TRUE(managers[0].machineNameNull);
    EXPECT_TRUE(managers[0].databaseNameNull);
    EXPECT_EQ(managers[0].desiredAccess, 0xF003Fu);

    const auto calls = host.windows.services.CreateServiceCalls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call.serviceName, "PalvexProManagerService");
    EXPECT_EQ(call.displayName, "PalvexProManagerService");
    EXPECT_EQ(call.desiredAccess, 0xF01FFu);
    EXPECT_EQ(call.serviceType, 0x10u);
    EXPECT_EQ(call.startType, 2u);
    // The esIgnore severity set by TestService arrives as error control 0.
    EXPECT_EQ(call.errorControl, 0u);
    // Unquoted, the manager would try "C:\Program.exe" first.
    EXPECT_EQ(call.binaryPathName, "\"C:\\Program Files\\Palvex Suite\\PalvexProManager.exe\"");
    // No load order group, no tag pointer and no account name. The dependency list is a single
    // zero byte which, with the string's terminator, ends the double-zero list at once.
    EXPECT_EQ(call.loadOrderGroup, "");
    EXPECT_EQ(call.tagId, std::nullopt);
    EXPECT_EQ(call.dependencies, "\0"s);
    EXPECT_EQ(call.serviceStartName, std::nullopt);
    EXPECT_EQ(call.password, "");

    EXPECT_TRUE(host.windows.services.Service("PalvexProManagerService").has_value());
    EXPECT_TRUE(host.Boxes().empty());
    // Every manager and service handle opened during the installation has been closed again.
    EXPECT_EQ(host.windows.services.OpenHandleCount(), 0u);
}

TEST(Installation, MapsTheDefinitionToTheManagersValues) {
    struct Case {
        const char* name;
        std::function<void(TService&)> define;
        std::size_t services;
        Dword serviceType;
        Dword startType;
        Dword errorControl;
    };
    // The cases show the mapping. The own-process type 0x10 becomes 0x20 when two services share
    // the process and gains 0x100 when the service is interactive. Device and file system types
    // ignore both. Boot and system start are kept only for a device; for a process they become
    // automatic (2). Manual is 3 and disabled is 4. Severity gives error control 0 for ignore, 1
    // for normal, 2 for severe and 3 for critical.
    const std::vector<Case> cases{
        {"class defaults", [](TService&) {}, 1, 0x10, 2, 1},
        {"interactive", [](TService& s) { s.SetInteractive(true); }, 1, 0x110, 2, 1},
        {"two services share the process", [](TService&) {}, 2, 0x20, 2, 1},
        {"two interactive services", [](TService& s) { s.SetInteractive(true); }, 2, 0x120, 2, 1},
        {"device", [](TService& s) { s.SetServiceType(TServiceType::stDevice); }, 2, 0x1, 2, 1},
        {"interactive device",
         [](TService& s) {
             s.SetServiceType(TServiceType::stDevice);
             s.SetInteractive(true);
         },
         1, 0x1, 2, 1},
        {"file system", [](TService& s) { s.SetServiceType(TServiceType::stFileSystem); }, 1, 0x2,
         2, 1},
        {"boot start of a process is automatic",
         [](TService& s) { s.SetStartType(TStartType::stBoot); }, 1, 0x10, 2, 1},
        {"system start of a process is automatic",
         [](TService& s) { s.SetStartType(TStartType::stSystem); }, 1, 0x10, 2, 1},
        {"boot start of a device",
         [](TService& s) {
             s.SetServiceType(TServiceType::stDevice);
             s.SetStartType(TStartType::stBoot);
         },
         1, 0x1, 0, 1},
        {"system start of a device",
         [](TService& s) {
             s.SetServiceType(TServiceType::stDevice);
             s.SetStartType(TStartType::stSystem);
         },
         1, 0x1, 1, 1},
        {"manual", [](TService& s) { s.SetStartType(TStartType::stManual); }, 1, 0x10, 3, 1},
        {"disabled", [](TService& s) { s.SetStartType(TStartType::stDisabled); }, 1, 0x10, 4, 1},
        {"ignore", [](TService& s) { s.SetErrorSeverity(TErrorSeverity::esIgnore); }, 1, 0x10, 2,
         0},
        {"severe", [](TService& s) { s.SetErrorSeverity(TErrorSeverity::esSevere); }, 1, 0x10, 2,
         2},
        {"critical", [](TService& s) { s.SetErrorSeverity(TErrorSeverity::esCritical); }, 1, 0x10,
         2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::ModelWindows windows;
        LoneService service(windows.platform());
        // Every case starts from esNormal, so error control is 1 unless the case changes the
        // severity.
        service.SetErrorSeverity(TErrorSeverity::esNormal);
        c.define(service);
        // The number of services in the process feeds the type: with 2, an own-process 0x10
        // becomes 0x20.
        service.SetServiceCount(c.services);
        const CreateServiceArguments arguments = BuildCreateServiceArguments(service, "p.exe");
        EXPECT_EQ(arguments.serviceType, c.serviceType);
        // The service reports the same type value that its arguments carry.
        EXPECT_EQ(service.ServiceTypeValue(), c.serviceType);
        EXPECT_EQ(arguments.startType, c.startType);
        EXPECT_EQ(arguments.errorControl, c.errorControl);
    }
}

TEST(Installation, PassesTheTagAccountPasswordGroupAndDependencies) {
    Host host;
    auto& service = host.serviceApplication.CreateService<TestService>(host.platform);
    // Tag 5 is sent to the manager, and the tag the manager assigns (9) is written back into the
    // service afterwards.
    service.SetTagID(5);
    service.SetLoadGroup("PalvexGroup");
    // Add("G", true) marks a group, which appears as "+G". Each entry is ended by a zero, and the
    // list by one more.
    service.Dependencies().Add("G", true);
    service.Dependencies().Add("S");
    service.SetServiceStartName(".\\palvex");
    service.SetPassword("secret");
    host.windows.services.SetAssignedTag(9);
    InstallOrRemoveAll(host.serviceApplication, true, true);

    const auto calls = host.windows.services.CreateServiceCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tagId, 5u);
    EXPECT_EQ(service.TagID(), 9u);
    EXPECT_EQ(calls[0].loadOrderGroup, "PalvexGroup");
    EXPECT_EQ(calls[0].dependencies, "+G\0S\0\0"s);
    EXPECT_EQ(calls[0].serviceStartName, ".\\palvex");
    EXPECT_EQ(calls[0].password, "secret");
}

TEST(Installation, AskForATagOnlyForATagAboveZeroReadAsSigned) {
    // The tag is read as a signed Long: 0x80000000 and 0xFFFFFFFF are negative and 0 is not above
    // zero, so only 1 and 0x7FFFFFFF ask the manager for a tag.
    for (Dword tag : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(tag);
        model::ModelWindows windows;
        LoneService service(windows.platform());
        service.SetTagID(tag);
        EXPECT_EQ(BuildCreateServiceArguments(service, "p.exe").passTag,
                  static_cast<platform::Long>(tag) > 0);
    }
}

// service is changed step by step for the rules, and fresh shows the class defaults untouched.
TEST(Installation, TheDefinitionsSettingRules) {
    model::ModelWindows windows;
    LoneService service(windows.platform());
    // Class defaults.
    LoneService fresh(windows.platform());
    EXPECT_EQ(fresh.ServiceType(), TServiceType::stWin32);
    EXPECT_EQ(fresh.StartType(), TStartType::stAuto);
    EXPECT_FALSE(fresh.Interactive());
    EXPECT_TRUE(fresh.AllowStop());
    EXPECT_TRUE(fresh.AllowPause());
    EXPECT_EQ(fresh.WaitHint(), 5000);
    EXPECT_EQ(fresh.TagID(), 0u);
    EXPECT_EQ(fresh.Dependencies().Count(), 0u);

    // An empty display name reads back as the service name.
    service.SetDisplayName("");
    EXPECT_EQ(service.DisplayName(), "PalvexProManagerService");

    // Setting interactive clears both the account name and the password. A non-empty password, or
    // an account name, clears interactive again; an empty password leaves it set.
    service.SetServiceStartName(".\\user");
    service.SetPassword("pw");
    service.SetInteractive(true);
    EXPECT_EQ(service.ServiceStartName(), "");
    EXPECT_EQ(service.Password(), "");
    service.SetPassword("");
    EXPECT_TRUE(service.Interactive());
    service.SetPassword("pw");
    EXPECT_FALSE(service.Interactive());
    service.SetInteractive(true);
    service.SetServiceStartName(".\\user");
    EXPECT_FALSE(service.Interactive());

    // Setting an OnStop, OnPause or OnContinue handler turns the matching allow flag back on;
    // OnContinue turns AllowPause back on, since continue has no flag of its own.
    service.SetAllowStop(false);
    service.SetOnStop([](TService*, bool&) {});
    EXPECT_TRUE(service.AllowStop());
    service.SetAllowPause(false);
    service.SetOnPause([](TService*, bool&) {});
    EXPECT_TRUE(service.AllowPause());
    service.SetAllowPause(false);
    service.SetOnContinue([](TService*, bool&) {});
    EXPECT_TRUE(service.AllowPause());
}

TEST(Installation, ShowsTheOutcomeInABox) {
    struct Case {
        const char* name;
        bool install;
        bool silent;
        std::function<void(Host&)> arrange;
        std::optional<std::string> text;
        std::string caption;
        Dword type;
    };
    // Silent hides only the success boxes; a failure shows its box in either mode. Failures use
    // caption "Error" with type 0x10, successes caption "Information" with type 0x40, and every
    // box is owned by the application's window.
    const std::vector<Case> cases{
        {"installed", true, false, [](Host&) {}, "Service installed successfully", "Information",
         0x40},
        {"installed silently", true, true, [](Host&) {}, std::nullopt, "", 0},
        {"installed twice", true, false, [](Host& h) { Register(h, "PalvexProManagerService"); },
         "Service \"PalvexProManagerService\" failed to install with error: \"Win32 Error.  Code: "
         "1073.\nService exists\"",
         "Error", 0x10},
        {"installed twice, silently", true, true,
         [](Host& h) { Register(h, "PalvexProManagerService"); },
         "Service \"PalvexProManagerService\" failed to install with error: \"Win32 Error.  Code: "
         "1073.\nService exists\"",
         "Error", 0x10},
        {"removed", false, false, [](Host& h) { Register(h, "PalvexProManagerService"); },
         "Service uninstalled successfully", "Information", 0x40},
        {"removed silently", false, true, [](Host& h) { Register(h, "PalvexProManagerService"); },
         std::nullopt, "", 0},
        {"removed when not installed", false, true, [](Host&) {},
         "Service \"PalvexProManagerService\" failed to uninstall with error: \"Win32 Error.  "
         "Code: 1060.\nService does not exist\"",
         "Error", 0x10},
        {"removal refused", false, false,
         [](Host& h) {
             Register(h, "PalvexProManagerService");
             // DeleteService is made to fail with code 5, which the message shows as "Access
             // denied".
             h.windows.services.FailCall("DeleteService", 5);
         },
         "Service \"PalvexProManagerService\" failed to uninstall with error: \"Win32 Error.  "
         "Code: 5.\nAccess denied\"",
         "Error", 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        host.serviceApplication.CreateService<TestService>(host.platform);
        c.arrange(host);
        InstallOrRemoveAll(host.serviceApplication, c.install, c.silent);
        const auto boxes = host.Boxes();
        if (!c.text) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, *c.text);
            EXPECT_EQ(boxes[0].caption, c.caption);
            EXPECT_EQ(boxes[0].type, c.type);
            EXPECT_EQ(boxes[0].owner, host.application.Handle());
        }
        // Handles are closed on every path, whether the call succeeded or failed.
        EXPECT_EQ(host.windows.services.OpenHandleCount(), 0u);
    }
}

TEST(Installation, RemovalDeletesTheService) {
    Host host;
    host.serviceApplication.CreateService<TestService>(host.platform);
    Register(host, "PalvexProManagerService");
    InstallOrRemoveAll(host.serviceApplication, false, true);

    EXPECT_FALSE(host.windows.services.Service("PalvexProManagerService").has_value());
    // Removal opens the service by name with access 0xF01FF, the same access CreateService is
    // given, before deleting it.
    ASSERT_EQ(host.windows.services.OpenServiceCalls().size(), 1u);
    EXPECT_EQ(host.windows.services.OpenServiceCalls()[0].serviceName, "PalvexProManagerService");
    EXPECT_EQ(host.windows.services.OpenServiceCalls()[0].desiredAccess, 0xF01FFu);
    EXPECT_EQ(host.windows.services.DeletedServices(),
              std::vector<std::string>{"PalvexProManagerService"});
}

TEST(Installation, AFailingAfterInstallHookTakesTheNewServiceAwayAgain) {
    Host host;
    auto& service = host.serviceApplication.CreateService<TestService>(host.platform);
    service.SetDisplayName("Palvex Manager");
    // The hook throws after the service was created, so the installation deletes the service
    // again. Its box names the display name and the exception's own text, with no Win32 code.
    service.SetAfterInstall([](TService*) { throw files::Exception("cannot start"); });
    InstallOrRemoveAll(host.serviceApplication, true, true);

    EXPECT_FALSE(host.windows.services.Service("PalvexProManagerService").has_value());
    EXPECT_EQ(host.windows.services.DeletedServices(),
              std::vector<std::string>{"PalvexProManagerService"});
    const auto boxes = host.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Service \"Palvex Manager\" failed to install with error: \"cannot start\"");
    EXPECT_EQ(host.windows.services.OpenHandleCount(), 0u);
}

TEST(Installation, EveryServiceIsTriedAndOneFailureWithholdsTheSuccessMessage) {
    Host host;
    // Two services in one process: "First" is registered already, so its installation fails, yet
    // "Second" is still created, with the shared-process type 0x20.
    host.serviceApplication.CreateService<TestService>(host.platform, "First");
    host.serviceApplication.CreateService<TestService>(host.platform, "Second");
    Register(host, "First");
    InstallOrRemoveAll(host.serviceApplication, true, false);

    const auto calls = host.windows.services.CreateServiceCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].serviceName, "Second");
    EXPECT_EQ(calls[1].serviceType, 0x20u);
    EXPECT_TRUE(host.windows.services.Service("Second").has_value());
    const auto boxes = host.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The single box is the failure for "First"; no success box follows it.
    EXPECT_EQ(boxes[0].caption, "Error");
}

TEST(Installation, AManagerThatCannotBeOpenedFailsWithoutAMessage) {
    for (bool install : {true, false}) {
        Host host;
        host.serviceApplication.CreateService<TestService>(host.platform);
        // When no manager can be opened, the EWin32Error leaves InstallOrRemoveAll instead of
        // becoming a box, and no service is created or opened.
        host.windows.services.FailCall("OpenSCManagerA", 5);
        try {
            InstallOrRemoveAll(host.serviceApplication, install, false);
            // Reached only when InstallOrRemoveAll returns normally.
            ADD_FAILURE() << "no failure";
        } catch (const EWin32Error& E) {
            EXPECT_EQ(E.ErrorCode(), 5u);
            EXPECT_EQ(E.Message(), "Win32 Error.  Code: 5.\nAccess denied");
        }
        EXPECT_TRUE(host.Boxes().empty());
        EXPECT_TRUE(host.windows.services.CreateServiceCalls().empty());
        EXPECT_TRUE(host.windows.services.OpenServiceCalls().empty());
    }
}

TEST(EventSources, InstallationRegistersTheServicesAndTheExecutablesSourceAndRemovalRemovesThem) {
    Host host;
    host.serviceApplication.CreateService<TestService>(host.platform);
    InstallOrRemoveAll(host.serviceApplication, true, true);

    // Both the service name and the executable's file name are registered as event sources, with
    // the same two values.
    for (const std::string source : {"PalvexProManagerService", "PalvexProManager.exe"}) {
        SCOPED_TRACE(source);
        // The message file is the path itself, without the quotes of the service's path.
        EXPECT_EQ(SourceValue(host, source, "EventMessageFile"),
                  std::make_pair(platform::kRegSz, std::string(kExecutable) + '\0'));
        // TypesSupported is a DWORD, stored as the four little-endian bytes of 7.
        EXPECT_EQ(SourceValue(host, source, "TypesSupported"),
                  std::make_pair(platform::kRegDword, "\x07\0\0\0"s));
    }
    EXPECT_EQ(host.windows.registry.OpenKeyCount(), 0u);

    // Removal deletes both source keys but leaves the log key above them.
    InstallOrRemoveAll(host.serviceApplication, false, true);
    EXPECT_FALSE(SourceExists(host, "PalvexProManagerService"));
    EXPECT_FALSE(SourceExists(host, "PalvexProManager.exe"));
    // The log's own key stays.
    EXPECT_TRUE(host.windows.registry.KeyExists(platform::kHkeyLocalMachine,
                                                "SYSTEM\\CurrentControlSet\\Services\\EventLog\\"
                                                "Application"));
    EXPECT_TRUE(host.Boxes().empty());
}

TEST(EventSources, ASourceThatCannotBeRegisteredLeavesTheInstallationAsItWas) {
    struct Case {
        const char* call;
        int skip;
        bool messageFileWritten;
    };
    // The key cannot be made, or one of its values cannot be written, every time.
    const std::vector<Case> cases{
        {"RegCreateKeyExA", 0, false}, {"RegSetValueExA", 0, false}, {"RegSetValueExA", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.skip));
        Host host;
        host.serviceApplication.CreateService<TestService>(host.platform);
        host.windows.registry.FailCall(c.call, platform::kErrorAccessDenied, c.skip, 1000);
        InstallOrRemoveAll(host.serviceApplication, true, false);

        // Installed, with the usual box.
        EXPECT_TRUE(host.windows.services.Service("PalvexProManagerService").has_value());
        const auto boxes = host.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Service installed successfully");
        // Only the case that lets one write through leaves EventMessageFile behind; TypesSupported
        // is absent in every case, for both sources.
        EXPECT_EQ(SourceValue(host, "PalvexProManagerService", "EventMessageFile").has_value(),
                  c.messageFileWritten);
        EXPECT_FALSE(SourceValue(host, "PalvexProManagerService", "TypesSupported").has_value());
        EXPECT_FALSE(SourceValue(host, "PalvexProManager.exe", "TypesSupported").has_value());
        EXPECT_EQ(host.windows.registry.OpenKeyCount(), 0u);
    }
}

TEST(EventSources, AFailedInstallationOrRemovalLeavesTheSourcesAlone) {
    Host host;
    host.serviceApplication.CreateService<TestService>(host.platform);
    Register(host, "PalvexProManagerService");
    // The service is registered already, so the installation fails and adds no source.
    InstallOrRemoveAll(host.serviceApplication, true, true);
    EXPECT_FALSE(SourceExists(host, "PalvexProManagerService"));
    EXPECT_FALSE(SourceExists(host, "PalvexProManager.exe"));

    // Installed by an earlier run whose service cannot be deleted now: its entries stay readable.
    AddEventLogSource(host.windows.registry, host.windows.errors, "PalvexProManagerService",
                      kExecutable);
    host.windows.services.FailCall("DeleteService", 5);
    InstallOrRemoveAll(host.serviceApplication, false, true);
    // Because DeleteService fails, removal stops before the sources and the key stays.
    EXPECT_TRUE(SourceExists(host, "PalvexProManagerService"));
}

TEST(EventSources, ANameThatIsNoSourceTouchesNoKey) {
    model::ModelWindows windows;
    const std::string log = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
    windows.registry.SetText(platform::kHkeyLocalMachine, log + "\\Other", "EventMessageFile",
                             "other.dll");
    // An empty name, a trailing backslash, a lone backslash and a nested path are all refused with
    // 87 on both calls. No key is made, and the neighbouring "Other" key is not removed.
    for (const std::string name : {"", "Other\\", "\\", "a\\b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AddEventLogSource(windows.registry, windows.errors, name, kExecutable), 87);
        EXPECT_EQ(RemoveEventLogSource(windows.registry, name), 87);
    }
    EXPECT_TRUE(windows.registry.KeyExists(platform::kHkeyLocalMachine, log + "\\Other"));
    EXPECT_FALSE(windows.registry.KeyExists(platform::kHkeyLocalMachine, log + "\\a"));
    // Removing a source that is not there is no failure.
    EXPECT_EQ(RemoveEventLogSource(windows.registry, "Nobody"), 0);
}

TEST(ServiceConfiguration, InstallationDescribesTheServiceAndSetsItsRecoveryBeforeStartingIt) {
    Host host;
    // DefinedService reads the service definition, which carries both a description and recovery
    // actions.
    auto& defined = host.serviceApplication.CreateService<DefinedService>(host.platform);
    // The after-install hook starts the service: by then both are set.
    bool setBeforeStart = false;
    // The hook captures host by reference and reads the model's registration at the moment the
    // hook runs.
    defined.SetAfterInstall([&](TService*) {
        const auto service = host.windows.services.Service("PalvexProManagerService");
        setBeforeStart = service && service->description && service->failureActions;
    });
    InstallOrRemoveAll(host.serviceApplication, true, true);
    EXPECT_TRUE(setBeforeStart);

    const auto service = host.windows.services.Service("PalvexProManagerService");
    ASSERT_TRUE(service.has_value());
    ASSERT_TRUE(service->description.has_value());
    EXPECT_EQ(*service->description, PALVEX_SERVICE_DESCRIPTION);
    ASSERT_TRUE(service->failureActions.has_value());
    const auto& failure = *service->failureActions;
    // The reset period is 86400; the first two actions are type 1 with delay 60000 and the third
    // is type 0 with no delay. There is no reboot message and no command.
    EXPECT_EQ(failure.resetPeriod, 86400u);
    EXPECT_EQ(failure.rebootMsg, std::nullopt);
    EXPECT_EQ(failure.command, std::nullopt);
    ASSERT_EQ(failure.actions.size(), 3u);
    const std::pair<Dword, Dword> expected[] = {{1, 60000}, {1, 60000}, {0, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(failure.actions[i].type, expected[i].first) << i;
        EXPECT_EQ(failure.actions[i].delay, expected[i].second) << i;
    }
    EXPECT_EQ(host.windows.services.OpenHandleCount(), 0u);
}

TEST(ServiceConfiguration, ADescriptionOrRecoveryThatIsRefusedLeavesTheInstallationAsItWas) {
    // With one refusal only the first ChangeServiceConfig2A call fails; with two, both fail. The
    // description is always missing, so it is the one asked for first.
    for (unsigned refusals : {1u, 2u}) {
        SCOPED_TRACE(refusals);
        Host host;
        host.serviceApplication.CreateService<DefinedService>(host.platform);
        host.windows.services.FailCall("ChangeServiceConfig2A", 5, refusals);
        InstallOrRemoveAll(host.serviceApplication, true, false);

        const auto service = host.windows.services.Service("PalvexProManagerService");
        ASSERT_TRUE(service.has_value());
        // Both were asked for; only what was not refused is there.
        EXPECT_EQ(host.windows.services.ChangeConfig2Calls().size(), 2u);
        EXPECT_FALSE(service->description.has_value());
        EXPECT_EQ(service->failureActions.has_value(), refusals == 1);
        const auto boxes = host.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Service installed successfully");
    }
}

TEST(ServiceConfiguration, AServiceWithoutDescriptionOrRecoveryGetsNeither) {
    Host host;
    host.serviceApplication.CreateService<TestService>(host.platform);
    InstallOrRemoveAll(host.serviceApplication, true, true);
    // A service whose definition has no description and no recovery actions causes no
    // ChangeServiceConfig2A call at all.
    EXPECT_TRUE(host.windows.services.ChangeConfig2Calls().empty());
}

// The package registered the path unquoted; ConfigureAll quotes it and adds the description and
// recovery actions.
TEST(ServiceConfiguration, ConfigureQuotesThePathAndDescribesAPackagesService) {
    Host host;
    host.serviceApplication.CreateService<DefinedService>(host.platform);
    model::ModelServices::Registration registration;
    registration.serviceName = "PalvexProManagerService";
    registration.binaryPathName = kExecutable;
    registration.startType = 2;
    host.windows.services.AddService(registration);
    ConfigureAll(host.serviceApplication);

    const auto calls = host.windows.services.ChangeConfigCalls();
    ASSERT_EQ(calls.size(), 1u);
    // 0xFFFFFFFF in type, start and error control leaves those settings as they were, as the start
    // type still being 2 afterwards shows.
    EXPECT_EQ(calls[0].serviceType, 0xFFFFFFFFu);
    EXPECT_EQ(calls[0].startType, 0xFFFFFFFFu);
    EXPECT_EQ(calls[0].errorControl, 0xFFFFFFFFu);
    EXPECT_EQ(calls[0].binaryPathName, "\"C:\\Program Files\\Palvex Suite\\PalvexProManager.exe\"");
    // Everything else stays as the package registered it.
    EXPECT_EQ(calls[0].loadOrderGroup, std::nullopt);
    // No tag pointer is passed, so the tag is neither sent nor read back.
    EXPECT_TRUE(calls[0].tagIdNull);
    EXPECT_EQ(calls[0].dependencies, std::nullopt);
    EXPECT_EQ(calls[0].serviceStartName, std::nullopt);
    EXPECT_EQ(calls[0].password, std::nullopt);
    EXPECT_EQ(calls[0].displayName, std::nullopt);

    const auto service = host.windows.services.Service("PalvexProManagerService");
    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(service->binaryPathName, calls[0].binaryPathName);
    EXPECT_EQ(service->startType, 2u);
    EXPECT_TRUE(service->description.has_value());
    EXPECT_TRUE(service->failureActions.has_value());
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(host.windows.services.OpenHandleCount(), 0u);
}

TEST(ServiceConfiguration, ConfigureShowsNothingAndChangesNothingWhenItCannot) {
    struct Case {
        const char* name;
        std::function<void(Host&)> arrange;
    };
    // "no manager" and "not registered" leave no service to look at, so only "path refused", where
    // both change calls fail, reaches the checks below.
    const std::vector<Case> cases{
        {"no manager", [](Host& h) { h.windows.services.FailCall("OpenSCManagerA", 5); }},
        {"not registered", [](Host&) {}},
        {"path refused",
         [](Host& h) {
             Register(h, "PalvexProManagerService");
             h.windows.services.FailCall("ChangeServiceConfigA", 5);
             h.windows.services.FailCall("ChangeServiceConfig2A", 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        host.serviceApplication.CreateService<DefinedService>(host.platform);
        c.arrange(host);
        ConfigureAll(host.serviceApplication);
        EXPECT_TRUE(host.Boxes().empty());
        const auto service = host.windows.services.Service("PalvexProManagerService");
        if (service) {
            EXPECT_EQ(service->binaryPathName, std::nullopt);
            EXPECT_FALSE(service->description.has_value());
        }
        EXPECT_EQ(host.windows.services.OpenHandleCount(), 0u);
    }
}

TEST(Win32Error, MessageCarriesTheCodeAndTheSystemsText) {
    model::ModelWindows windows;
    // Code 0 gives a general text that carries no code.
    EXPECT_EQ(EWin32Error(windows.eventLog, 0).Message(), "A Win32 API function failed");
    EXPECT_EQ(EWin32Error(windows.eventLog, 1073).Message(),
              "Win32 Error.  Code: 1073.\nService exists");
    // A code without a system text, written as a signed number.
    EXPECT_EQ(EWin32Error(windows.eventLog, 0x80070005u).Message(),
              "Win32 Error.  Code: -2147024891.\n");
}

} // namespace
} // namespace palvex::service
