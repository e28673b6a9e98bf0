// Installing and removing the executable's services from the command line: the switch search,
// the registration of every service with the service control manager (or its removal), the
// exact arguments handed to CreateServiceA, and the messages shown to the user.
//
// A service control manager that cannot be opened fails with `EWin32Error`, which leaves the
// program's start (default failure report, exit code 1). A service that cannot be installed or
// removed is reported in an error box, also when silent, and the others are still tried. The
// switch search never fails: any command line, however long or oddly quoted, is split by the
// rules below. An installation also registers the event log sources of the services and of the
// executable, and a removal removes them; neither changes the outcome (see event_sources.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "service/service.h"

namespace palvex::service {

class TServiceApplication;

// The program's arguments, its own name first: blanks and control characters separate them,
// double quotes group (and are dropped), and a pair of double quotes before an argument is
// skipped.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Whether an argument after the program's name is "-" or "/" followed by `name`, compared
// without regard to letter case by the user's default locale.
bool HasSwitch(const platform::Platform& platform, const std::string& name);

// What CreateServiceA is given for a service, apart from its names and the desired access.
// Absent texts go as null.
struct CreateServiceArguments {
    platform::Dword serviceType = 0;
    platform::Dword startType = 0;
    platform::Dword errorControl = 0;
    std::string binaryPathName;
    std::string loadOrderGroup;
    bool passTag = false;
    // The dependency names, each ending in NUL, then one more NUL; empty without dependencies.
    std::string dependencies;
    std::optional<std::string> serviceStartName;
    std::string password;
};

platform::Dword StartTypeValue(TStartType startType, TServiceType serviceType);
platform::Dword ErrorControlValue(TErrorSeverity severity);
std::string DependencyList(const TDependencies& dependencies);
// The executable's path goes in double quotes: unquoted, a path with blanks lets the service
// control manager try the shorter paths first ("C:\Program.exe" for "C:\Program Files\...").
std::string QuotedPath(const std::string& path);
CreateServiceArguments BuildCreateServiceArguments(const TService& service,
                                                   const std::string& executablePath);

// The texts of the four messages.
constexpr char kInstalledText[] = "Service installed successfully";
constexpr char kUninstalledText[] = "Service uninstalled successfully";
std::string InstallFailedText(const std::string& displayName, const std::string& message);
std::string UninstallFailedText(const std::string& displayName, const std::string& message);

// Installs (`install`) or removes every service of `application`, then shows the outcome.
void InstallOrRemoveAll(TServiceApplication& application, bool install, bool silent);

// For services that an installer package registered with its own tables: gives each one that
// is registered this executable's path in double quotes (an installer may have stored it
// without), its description and its recovery actions. Shows nothing and never fails: a service
// that is not registered, or a change that is refused, is left as it is.
void ConfigureAll(TServiceApplication& application);

} // namespace palvex::service
