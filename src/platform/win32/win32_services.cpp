/*
 * Forwards service control manager calls to Windows, converting handles, status records and
 * configuration structures between the program's types and the Win32 ones. Status records are
 * copied field by field in both directions through ToStatus and FromStatus. Optional in-out
 * arguments such as the tag id pass through a local DWORD, and callbacks are handed on as the same
 * function pointers, reinterpreted. Each method returns the Windows result as a handle or a bool.
 */
#include "platform/win32/win32_services.h"

#include <vector>

#include "platform/win32/windows_include.h"

namespace palvex::platform::win32 {
namespace {

SC_HANDLE ToSc(ScHandle handle) {
    return reinterpret_cast<SC_HANDLE>(handle);
}
ScHandle FromSc(SC_HANDLE handle) {
    return reinterpret_cast<ScHandle>(handle);
}

// Builds the Win32 record field by field, so the two types need not share a layout.
SERVICE_STATUS ToStatus(const ServiceStatus& status) {
    SERVICE_STATUS result{};
    result.dwServiceType = status.serviceType;
    result.dwCurrentState = status.currentState;
    result.dwControlsAccepted = status.controlsAccepted;
    result.dwWin32ExitCode = status.win32ExitCode;
    result.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
    result.dwCheckPoint = status.checkPoint;
    result.dwWaitHint = status.waitHint;
    return result;
}

// A null target is skipped, which lets the control and query methods accept a null status pointer.
void FromStatus(const SERVICE_STATUS& status, ServiceStatus* result) {
    if (result == nullptr) {
        return;
    }
    result->serviceType = status.dwServiceType;
    result->currentState = status.dwCurrentState;
    result->controlsAccepted = status.dwControlsAccepted;
    result->win32ExitCode = status.dwWin32ExitCode;
    result->serviceSpecificExitCode = status.dwServiceSpecificExitCode;
    result->checkPoint = status.dwCheckPoint;
    result->waitHint = status.dwWaitHint;
}

// Our callback forms differ from the Windows ones only in the spelling of DWORD (unsigned int
// against unsigned long, both 32 bits in the same register), so the pointers are the same
// functions to the caller.
static_assert(sizeof(Dword) == sizeof(DWORD));

} // namespace

ScHandle Win32Services::OpenSCManagerA(const char* machineName, const char* databaseName,
                                       Dword desiredAccess) {
    return FromSc(::OpenSCManagerA(machineName, databaseName, desiredAccess));
}

ScHandle Win32Services::OpenServiceA(ScHandle manager, const char* serviceName,
                                     Dword desiredAccess) {
    return FromSc(::OpenServiceA(ToSc(manager), serviceName, desiredAccess));
}

ScHandle Win32Services::CreateServiceA(ScHandle manager, const char* serviceName,
                                       const char* displayName, Dword desiredAccess,
                                       Dword serviceType, Dword startType, Dword errorControl,
                                       const char* binaryPathName, const char* loadOrderGroup,
                                       Dword* tagId, const char* dependencies,
                                       const char* serviceStartName, const char* password) {
    // tagId works both ways: its value goes in through tag, and the value Windows leaves comes
    // back. With a null tagId, Windows receives null and nothing is written.
    DWORD tag = tagId != nullptr ? *tagId : 0;
    SC_HANDLE service = ::CreateServiceA(ToSc(manager), serviceName, displayName, desiredAccess,
                                         serviceType, startType, errorControl, binaryPathName,
                                         loadOrderGroup, tagId != nullptr ? &tag : nullptr,
                                         dependencies, serviceStartName, password);
    if (tagId != nullptr) {
        *tagId = tag;
    }
    return FromSc(service);
}

bool Win32Services::ChangeServiceConfigA(ScHandle service, Dword serviceType, Dword startType,
                                         Dword errorControl, const char* binaryPathName,
                                         const char* loadOrderGroup, Dword* tagId,
                                         const char* dependencies, const char* serviceStartName,
                                         const char* password, const char* displayName) {
    // tagId is passed in and copied back through tag exactly as in CreateServiceA.
    DWORD tag = tagId != nullptr ? *tagId : 0;
    BOOL ok = ::ChangeServiceConfigA(
        ToSc(service), serviceType, startType, errorControl, binaryPathName, loadOrderGroup,
        tagId != nullptr ? &tag : nullptr, dependencies, serviceStartName, password, displayName);
    if (tagId != nullptr) {
        *tagId = tag;
    }
    return ok != FALSE;
}

bool Win32Services::ChangeServiceConfig2A(ScHandle service, Dword infoLevel, const void* info) {
    switch (infoLevel) {
    case kServiceConfigDescription: {
        // For this level info must point at a ServiceDescription; its string pointer is wrapped
        // without copying, and the const_cast only fits the Win32 field type.
        const auto& given = *static_cast<const ServiceDescription*>(info);
        SERVICE_DESCRIPTIONA description{const_cast<char*>(given.description)};
        return ::ChangeServiceConfig2A(ToSc(service), SERVICE_CONFIG_DESCRIPTION, &description) !=
               FALSE;
    }
    case kServiceConfigFailureActions: {
        const auto& given = *static_cast<const ServiceFailureActions*>(info);
        // Actions are rebuilt one by one as Win32 SC_ACTION entries, which live until the call
        // returns. An actionCount of 2 gives two entries, and an actionCount of 0 passes a null
        // array with cActions 0.
        std::vector<SC_ACTION> actions;
        for (Dword i = 0; i < given.actionCount; ++i) {
            actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(given.actions[i].type),
                                        given.actions[i].delay});
        }
        SERVICE_FAILURE_ACTIONSA failure{};
        failure.dwResetPeriod = given.resetPeriod;
        failure.lpRebootMsg = const_cast<char*>(given.rebootMsg);
        failure.lpCommand = const_cast<char*>(given.command);
        failure.cActions = given.actionCount;
        failure.lpsaActions = actions.empty() ? nullptr : actions.data();
        return ::ChangeServiceConfig2A(ToSc(service), SERVICE_CONFIG_FAILURE_ACTIONS, &failure) !=
               FALSE;
    }
    default:
        // Levels the program never uses are handed on as they are.
        return ::ChangeServiceConfig2A(ToSc(service), infoLevel, const_cast<void*>(info)) != FALSE;
    }
}

bool Win32Services::DeleteService(ScHandle service) {
    return ::DeleteService(ToSc(service)) != FALSE;
}

bool Win32Services::StartServiceA(ScHandle service, Dword numServiceArgs,
                                  const char** serviceArgVectors) {
    return ::StartServiceA(ToSc(service), numServiceArgs, serviceArgVectors) != FALSE;
}

bool Win32Services::ControlService(ScHandle service, Dword control, ServiceStatus* status) {
    SERVICE_STATUS result{};
    BOOL ok = ::ControlService(ToSc(service), control, &result);
    // status is copied out whatever ok says; the local record starts zeroed.
    FromStatus(result, status);
    return ok != FALSE;
}

bool Win32Services::QueryServiceStatus(ScHandle service, ServiceStatus* status) {
    SERVICE_STATUS result{};
    BOOL ok = ::QueryServiceStatus(ToSc(service), &result);
    FromStatus(result, status);
    return ok != FALSE;
}

bool Win32Services::QueryServiceStatusEx(ScHandle service, Dword infoLevel,
                                         ServiceStatusProcess* status) {
    SERVICE_STATUS_PROCESS result{};
    DWORD needed = 0;
    // The buffer is one SERVICE_STATUS_PROCESS, so infoLevel must name a level whose result fits
    // it; status is filled whether or not the call succeeded.
    BOOL ok = ::QueryServiceStatusEx(ToSc(service), static_cast<SC_STATUS_TYPE>(infoLevel),
                                     reinterpret_cast<BYTE*>(&result), sizeof result, &needed);
    if (status != nullptr) {
        // The first seven fields are regrouped into a plain SERVICE_STATUS so that FromStatus can
        // be reused for the embedded status.
        SERVICE_STATUS plain{result.dwServiceType,
                             result.dwCurrentState,
                             result.dwControlsAccepted,
                             result.dwWin32ExitCode,
                             result.dwServiceSpecificExitCode,
                             result.dwCheckPoint,
                             result.dwWaitHint};
        FromStatus(plain, &status->status);
        status->processId = result.dwProcessId;
        status->serviceFlags = result.dwServiceFlags;
    }
    return ok != FALSE;
}

bool Win32Services::CloseServiceHandle(ScHandle handle) {
    return ::CloseServiceHandle(ToSc(handle)) != FALSE;
}

bool Win32Services::StartServiceCtrlDispatcherA(const ServiceTableEntry* table) {
    std::vector<SERVICE_TABLE_ENTRYA> entries;
    // Entries are copied up to and including the one whose name and procedure are both null.
    // Windows scans the table for that terminator, so it is copied too, and the table passed in
    // must end with one.
    for (const ServiceTableEntry* entry = table;; ++entry) {
        entries.push_back(
            SERVICE_TABLE_ENTRYA{const_cast<char*>(entry->serviceName),
                                 reinterpret_cast<LPSERVICE_MAIN_FUNCTIONA>(entry->serviceProc)});
        if (entry->serviceName == nullptr && entry->serviceProc == nullptr) {
            break;
        }
    }
    return ::StartServiceCtrlDispatcherA(entries.data()) != FALSE;
}

ServiceStatusHandle Win32Services::RegisterServiceCtrlHandlerA(const char* serviceName,
                                                               HandlerFunction handler) {
    // The handler is passed as LPHANDLER_FUNCTION with no wrapper, so Windows calls the program's
    // own function.
    return reinterpret_cast<ServiceStatusHandle>(
        ::RegisterServiceCtrlHandlerA(serviceName, reinterpret_cast<LPHANDLER_FUNCTION>(handler)));
}

bool Win32Services::SetServiceStatus(ServiceStatusHandle statusHandle,
                                     const ServiceStatus& status) {
    // The status is rebuilt as a Win32 record on the stack and passed by address for the duration
    // of the call.
    SERVICE_STATUS record = ToStatus(status);
    return ::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(statusHandle), &record) !=
           FALSE;
}

} // namespace palvex::platform::win32
