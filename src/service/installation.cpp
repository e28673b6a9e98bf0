/*
 * Turns the command line into arguments and switches, maps each service's settings to the values
 * CreateServiceA takes, and installs or removes every service through one service control manager
 * handle. InstallOrRemoveAll opens the manager and calls InstallService or RemoveService for each
 * service. It shows each failure in an error box, and after each success it adds or removes that
 * service's event log source. InstallService creates the service, then ConfigureService sets its
 * description and recovery actions; ConfigureAll applies the same settings and the quoted path to
 * services that are already registered. OwnedScHandle holds every handle, so each one closes on
 * every exit path.
 */
#include "service/installation.h"

#include "service/application.h"
#include "service/event_sources.h"
#include "service/executable_path.h"
#include "service/service_application.h"
#include "service/win32_error.h"

namespace palvex::service {

using platform::Dword;

namespace {

// Every byte up to and including the blank is a separator, so tabs, line ends and other control
// characters split arguments too. The cast to unsigned char stops bytes of 0x80 and above, which
// are negative as a signed char, from counting as separators.
bool IsSeparator(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

constexpr char kErrorCaption[] = "Error";
constexpr char kInformationCaption[] = "Information";

// The box belongs to the application's main window. An error gets the hand icon and the "Error"
// caption; anything else gets the asterisk icon and "Information".
void ShowMessage(TServiceApplication& application, const std::string& text, bool error) {
    application.Platform().windows.MessageBoxA(
        application.WindowApplication().Handle(), text, error ? kErrorCaption : kInformationCaption,
        platform::kMbOk | (error ? platform::kMbIconHand : platform::kMbIconAsterisk));
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    const std::size_t size = commandLine.size();
    std::size_t i = 0;
    // Each pass of the outer loop reads one argument. The loop returns once only separators and
    // empty quote pairs are left, so a trailing blank adds no empty argument.
    for (;;) {
        for (;;) {
            while (i < size && IsSeparator(commandLine[i])) {
                ++i;
            }
            // An empty pair "" at the start of an argument is dropped instead of giving an empty
            // argument, so the text "" a gives just "a". A pair inside an argument never reaches
            // this test; it toggles quoting twice.
            if (i + 1 < size && commandLine[i] == '"' && commandLine[i + 1] == '"') {
                i += 2;
                continue;
            }
            break;
        }
        if (i >= size) {
            return arguments;
        }
        std::string argument;
        bool quoted = false;
        // Quotes switch whether separators end the argument and are never copied, so a"b c"d gives
        // the single argument "ab cd". A quote left open runs the argument to the end of the line.
        for (; i < size && (quoted || !IsSeparator(commandLine[i])); ++i) {
            if (commandLine[i] == '"') {
                quoted = !quoted;
            } else {
                argument += commandLine[i];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

bool HasSwitch(const platform::Platform& platform, const std::string& name) {
    const std::vector<std::string> arguments = SplitCommandLine(platform.windows.GetCommandLineA());
    // Starting at 1 skips the program's own name, so a program path that begins with "/" is never
    // taken as a switch.
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) {
            continue;
        }
        // The leading "-" or "/" is left out of the comparison. For name "INSTALL", "/install" and
        // "-Install" match, but "/installx" does not because the lengths differ. Subtracting one
        // from the size cannot underflow, because empty arguments were skipped above.
        if (platform.text.CompareStringA(platform::kLocaleUserDefault, platform::kNormIgnoreCase,
                                         argument.data() + 1, static_cast<int>(argument.size() - 1),
                                         name.data(),
                                         static_cast<int>(name.size())) == platform::kCstrEqual) {
            return true;
        }
    }
    return false;
}

Dword StartTypeValue(TStartType startType, TServiceType serviceType) {
    switch (startType) {
    // Boot and system start apply only to device services; any other service type falls back to
    // automatic start.
    case TStartType::stBoot:
        return serviceType == TServiceType::stDevice ? platform::kServiceBootStart
                                                     : platform::kServiceAutoStart;
    case TStartType::stSystem:
        return serviceType == TServiceType::stDevice ? platform::kServiceSystemStart
                                                     : platform::kServiceAutoStart;
    case TStartType::stAuto:
        return platform::kServiceAutoStart;
    case TStartType::stManual:
        return platform::kServiceDemandStart;
    case TStartType::stDisabled:
        return platform::kServiceDisabled;
    }
    // Reached only for a value outside the enumeration, which is then treated as automatic start.
    return platform::kServiceAutoStart;
}

Dword ErrorControlValue(TErrorSeverity severity) {
    switch (severity) {
    case TErrorSeverity::esIgnore:
        return platform::kServiceErrorIgnore;
    case TErrorSeverity::esNormal:
        return platform::kServiceErrorNormal;
    case TErrorSeverity::esSevere:
        return platform::kServiceErrorSevere;
    case TErrorSeverity::esCritical:
        return platform::kServiceErrorCritical;
    }
    // Reached only for a value outside the enumeration, which then gets normal error control.
    return platform::kServiceErrorNormal;
}

// The result is a multi-string kept in a std::string so that its embedded NULs survive. A group
// "G" and a service "S" give the group prefix, then G, NUL, S, NUL, NUL. No dependencies give an
// empty string, not a lone NUL.
std::string DependencyList(const TDependencies& dependencies) {
    std::string list;
    for (const TDependency& dependency : dependencies) {
        if (dependency.IsGroup) {
            list += platform::kScGroupIdentifier;
        }
        list += dependency.Name;
        list += '\0';
    }
    if (!list.empty()) {
        list += '\0';
    }
    return list;
}

std::string QuotedPath(const std::string& path) {
    return '"' + path + '"';
}

CreateServiceArguments BuildCreateServiceArguments(const TService& service,
                                                   const std::string& executablePath) {
    CreateServiceArguments arguments;
    arguments.serviceType = service.ServiceTypeValue();
    arguments.startType = StartTypeValue(service.StartType(), service.ServiceType());
    arguments.errorControl = ErrorControlValue(service.ErrorSeverity());
    arguments.binaryPathName = QuotedPath(executablePath);
    arguments.loadOrderGroup = service.LoadGroup();
    // A tag is requested only when TagID is positive as a signed Long. So 0, and any value with
    // the top bit set, pass no tag pointer.
    arguments.passTag = static_cast<platform::Long>(service.TagID()) > 0;
    arguments.dependencies = DependencyList(service.Dependencies());
    // An empty account name stays absent and goes to CreateServiceA as null, which it takes as the
    // LocalSystem account.
    if (!service.ServiceStartName().empty()) {
        arguments.serviceStartName = service.ServiceStartName();
    }
    arguments.password = service.Password();
    return arguments;
}

std::string InstallFailedText(const std::string& displayName, const std::string& message) {
    return "Service \"" + displayName + "\" failed to install with error: \"" + message + "\"";
}

std::string UninstallFailedText(const std::string& displayName, const std::string& message) {
    return "Service \"" + displayName + "\" failed to uninstall with error: \"" + message + "\"";
}

void TService::InstallService(platform::ScHandle manager) {
    const std::string executablePath = ExecutablePath(platform_.processes);
    // The handler runs before anything is created. If it throws, nothing is registered and the
    // exception passes on to the caller.
    if (beforeInstall_) {
        beforeInstall_(this);
    }
    const CreateServiceArguments arguments = BuildCreateServiceArguments(*this, executablePath);
    // CreateServiceA writes the assigned tag through this pointer when a tag is requested. The
    // value is copied back to tagId_ whether or not creation succeeded.
    Dword tag = tagId_;
    const platform::ScHandle created = platform_.services.CreateServiceA(
        manager, name_.c_str(), DisplayName().c_str(), platform::kServiceAllAccess,
        arguments.serviceType, arguments.startType, arguments.errorControl,
        arguments.binaryPathName.c_str(), arguments.loadOrderGroup.c_str(),
        arguments.passTag ? &tag : nullptr, arguments.dependencies.c_str(),
        arguments.serviceStartName ? arguments.serviceStartName->c_str() : nullptr,
        arguments.password.c_str());
    // The error code is read straight away, before the tag copy or any other call can overwrite
    // it.
    const Dword error = platform_.errors.GetLastError();
    tagId_ = tag;
    if (created == 0) {
        throw EWin32Error(platform_.eventLog, error);
    }
    // The owner closes the new service handle when the function leaves, normally or by exception,
    // and keeps the last-error code across the close.
    platform::OwnedScHandle service(platform_.services, platform_.errors, created);
    // Before the start below, so that a service that fails at once is already restarted.
    ConfigureService(created);
    if (afterInstall_) {
        try {
            afterInstall_(this);
        } catch (...) {
            // A failing after-install handler undoes the registration. The service is marked for
            // deletion while its handle is still open, and the handle closes during unwinding.
            platform_.services.DeleteService(created);
            throw;
        }
    }
}

void TService::ConfigureService(platform::ScHandle service) {
    if (!description_.empty()) {
        const platform::ServiceDescription description{description_.c_str()};
        platform_.services.ChangeServiceConfig2A(service, platform::kServiceConfigDescription,
                                                 &description);
    }
    // Each recovery action becomes a restart or a no-action entry with its delay; any kind other
    // than rkRestart maps to no action. The vector must outlive the call, because failure.actions
    // points into it. Neither configuration call's result is checked, so a refused change leaves
    // the service otherwise as installed.
    if (!failureActions_.Actions.empty()) {
        std::vector<platform::ScAction> actions;
        for (const TRecoveryAction& action : failureActions_.Actions) {
            actions.push_back({action.Kind == TRecoveryKind::rkRestart ? platform::kScActionRestart
                                                                       : platform::kScActionNone,
                               action.Delay});
        }
        platform::ServiceFailureActions failure;
        failure.resetPeriod = failureActions_.ResetPeriod;
        failure.actionCount = static_cast<Dword>(actions.size());
        failure.actions = actions.data();
        platform_.services.ChangeServiceConfig2A(service, platform::kServiceConfigFailureActions,
                                                 &failure);
    }
}

void TService::RemoveService(platform::ScHandle manager) {
    // The before-uninstall handler runs before the service is opened; if it throws, the service
    // stays registered.
    if (beforeUninstall_) {
        beforeUninstall_(this);
    }
    const platform::ScHandle opened =
        platform_.services.OpenServiceA(manager, name_.c_str(), platform::kServiceAllAccess);
    if (opened == 0) {
        throw EWin32Error(platform_.eventLog, platform_.errors.GetLastError());
    }
    {
        platform::OwnedScHandle service(platform_.services, platform_.errors, opened);
        // The error code is taken before Reset closes the handle, and the handle is closed before
        // the exception leaves. The after-uninstall handler runs only after a successful deletion,
        // when the handle is already closed.
        if (!platform_.services.DeleteService(opened)) {
            const Dword error = platform_.errors.GetLastError();
            service.Reset();
            throw EWin32Error(platform_.eventLog, error);
        }
    }
    if (afterUninstall_) {
        afterUninstall_(this);
    }
}

void InstallOrRemoveAll(TServiceApplication& application, bool install, bool silent) {
    const platform::Platform& platform = application.Platform();
    platform::OwnedScHandle manager(
        platform.services, platform.errors,
        platform.services.OpenSCManagerA(nullptr, nullptr, platform::kScManagerAllAccess));
    if (!manager) {
        throw EWin32Error(platform.eventLog, platform.errors.GetLastError());
    }
    // success turns false when any service fails, and that suppresses the final information box.
    // anyDone records whether at least one service went through, which decides whether the
    // executable's own event source is handled.
    bool success = true;
    bool anyDone = false;
    const std::string executablePath = ExecutablePath(platform.processes);
    // The event log sources follow the services: a source that cannot be registered or removed
    // changes nothing else (see event_sources.h).
    auto followSource = [&](const std::string& source) {
        if (install) {
            AddEventLogSource(platform.registry, platform.errors, source, executablePath);
        } else {
            RemoveEventLogSource(platform.registry, source);
        }
    };
    for (const auto& service : application.Services()) {
        // Every service is told the total number of services before its own installation or
        // removal.
        service->SetServiceCount(application.Services().size());
        try {
            if (install) {
                service->InstallService(manager.Get());
            } else {
                service->RemoveService(manager.Get());
            }
        } catch (const files::Exception& E) {
            ShowMessage(application,
                        install ? InstallFailedText(service->DisplayName(), E.Message())
                                : UninstallFailedText(service->DisplayName(), E.Message()),
                        true);
            success = false;
            continue;
        }
        // A service's event source follows only its own success: a service that failed gets its
        // source neither added nor removed.
        followSource(service->Name());
        anyDone = true;
    }
    // The service application writes under the executable's file name (a failing tick).
    if (anyDone) {
        followSource(application.EventLogger().SourceName());
    }
    // With two services of which one fails, the user sees one error box and no success box.
    if (success && !silent) {
        ShowMessage(application, install ? kInstalledText : kUninstalledText, false);
    }
}

} // namespace palvex::service

namespace palvex::service {

void ConfigureAll(TServiceApplication& application) {
    const platform::Platform& platform = application.Platform();
    platform::OwnedScHandle manager(
        platform.services, platform.errors,
        platform.services.OpenSCManagerA(nullptr, nullptr, platform::kScManagerAllAccess));
    // Unlike installation, a manager that cannot be opened ends this call quietly.
    if (!manager) {
        return;
    }
    const std::string binaryPathName = QuotedPath(ExecutablePath(platform.processes));
    for (const auto& service : application.Services()) {
        platform::OwnedScHandle opened(platform.services, platform.errors,
                                       platform.services.OpenServiceA(manager.Get(),
                                                                      service->Name().c_str(),
                                                                      platform::kServiceAllAccess));
        if (!opened) {
            continue;
        }
        // kServiceNoChange keeps the service type, start type and error control. The six null
        // arguments leave the group, tag, dependencies, account, password and display name as they
        // are, so only the executable path is replaced.
        platform.services.ChangeServiceConfigA(
            opened.Get(), platform::kServiceNoChange, platform::kServiceNoChange,
            platform::kServiceNoChange, binaryPathName.c_str(), nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr);
        // The description and recovery actions are set the same way as after a fresh installation.
        service->ConfigureService(opened.Get());
    }
}

} // namespace palvex::service
