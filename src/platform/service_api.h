// The service control manager (OpenSCManagerA, CreateServiceA, ChangeServiceConfigA,
// ChangeServiceConfig2A, StartServiceCtrlDispatcherA, RegisterServiceCtrlHandlerA,
// SetServiceStatus, ...).
//
// Each method has the arguments and the result of the Win32 call of the same name; texts that
// Windows accepts as null are nullable pointers here too, so that a caller's choice between an
// empty text and null stays visible. A failed call sets the thread's last-error code (ErrorApi).
#pragma once

#include "platform/types.h"

namespace palvex::platform {

// The function forms the dispatcher calls back: service main (argument count, argument texts)
// and the control handler (control code), both in the Windows calling convention.
using ServiceMainFunction = void(PALVEX_WINAPI*)(Dword argc, char** argv);
using HandlerFunction = void(PALVEX_WINAPI*)(Dword control);

// One entry of the table handed to StartServiceCtrlDispatcherA; the table ends with an entry of
// two nulls.
struct ServiceTableEntry {
    const char* serviceName = nullptr;
    ServiceMainFunction serviceProc = nullptr;
};

// SERVICE_STATUS, field for field.
struct ServiceStatus {
    Dword serviceType = 0;
    Dword currentState = 0;
    Dword controlsAccepted = 0;
    Dword win32ExitCode = 0;
    Dword serviceSpecificExitCode = 0;
    Dword checkPoint = 0;
    Dword waitHint = 0;
};

// QueryServiceStatusEx's one information level, and SERVICE_STATUS_PROCESS field for field.
constexpr Dword kScStatusProcessInfo = 0;
struct ServiceStatusProcess {
    ServiceStatus status;
    Dword processId = 0;
    Dword serviceFlags = 0;
};

constexpr Dword kScManagerAllAccess = 0xF003F;
constexpr Dword kServiceAllAccess = 0xF01FF;

constexpr Dword kServiceKernelDriver = 0x1;
constexpr Dword kServiceFileSystemDriver = 0x2;
constexpr Dword kServiceWin32OwnProcess = 0x10;
constexpr Dword kServiceWin32ShareProcess = 0x20;
constexpr Dword kServiceInteractiveProcess = 0x100;

constexpr Dword kServiceBootStart = 0;
constexpr Dword kServiceSystemStart = 1;
constexpr Dword kServiceAutoStart = 2;
constexpr Dword kServiceDemandStart = 3;
constexpr Dword kServiceDisabled = 4;

constexpr Dword kServiceErrorIgnore = 0;
constexpr Dword kServiceErrorNormal = 1;
constexpr Dword kServiceErrorSevere = 2;
constexpr Dword kServiceErrorCritical = 3;

constexpr Dword kServiceStopped = 1;
constexpr Dword kServiceStartPending = 2;
constexpr Dword kServiceStopPending = 3;
constexpr Dword kServiceRunning = 4;
constexpr Dword kServiceContinuePending = 5;
constexpr Dword kServicePausePending = 6;
constexpr Dword kServicePaused = 7;

constexpr Dword kServiceAcceptStop = 0x1;
constexpr Dword kServiceAcceptPauseContinue = 0x2;
constexpr Dword kServiceAcceptShutdown = 0x4;

constexpr Dword kServiceControlStop = 1;
constexpr Dword kServiceControlPause = 2;
constexpr Dword kServiceControlContinue = 3;
constexpr Dword kServiceControlInterrogate = 4;
constexpr Dword kServiceControlShutdown = 5;

constexpr char kScGroupIdentifier = '+';

// ChangeServiceConfigA: a value that stays as it is.
constexpr Dword kServiceNoChange = 0xFFFFFFFFu;

// ChangeServiceConfig2A's information levels, and what `info` points to for each.
constexpr Dword kServiceConfigDescription = 1;
constexpr Dword kServiceConfigFailureActions = 2;

// SERVICE_DESCRIPTIONA.
struct ServiceDescription {
    const char* description = nullptr;
};

// SC_ACTION and its types.
constexpr Dword kScActionNone = 0;
constexpr Dword kScActionRestart = 1;
constexpr Dword kScActionReboot = 2;
constexpr Dword kScActionRunCommand = 3;
struct ScAction {
    Dword type = kScActionNone;
    Dword delay = 0;
};

// SERVICE_FAILURE_ACTIONSA: the failure count is reset after `resetPeriod` seconds without a
// failure; the n-th failure takes action n (the last one for every later failure).
struct ServiceFailureActions {
    Dword resetPeriod = 0;
    const char* rebootMsg = nullptr;
    const char* command = nullptr;
    Dword actionCount = 0;
    const ScAction* actions = nullptr;
};

class ServiceApi {
public:
    virtual ~ServiceApi() = default;

    // Returns 0 on failure.
    virtual ScHandle OpenSCManagerA(const char* machineName, const char* databaseName,
                                    Dword desiredAccess) = 0;
    virtual ScHandle OpenServiceA(ScHandle manager, const char* serviceName,
                                  Dword desiredAccess) = 0;
    // `dependencies` is a list of NUL-terminated names ending in one more NUL; `tagId` is read
    // and written back when not null.
    virtual ScHandle CreateServiceA(ScHandle manager, const char* serviceName,
                                    const char* displayName, Dword desiredAccess, Dword serviceType,
                                    Dword startType, Dword errorControl, const char* binaryPathName,
                                    const char* loadOrderGroup, Dword* tagId,
                                    const char* dependencies, const char* serviceStartName,
                                    const char* password) = 0;
    // Texts passed as null and values passed as kServiceNoChange stay as they are.
    virtual bool ChangeServiceConfigA(ScHandle service, Dword serviceType, Dword startType,
                                      Dword errorControl, const char* binaryPathName,
                                      const char* loadOrderGroup, Dword* tagId,
                                      const char* dependencies, const char* serviceStartName,
                                      const char* password, const char* displayName) = 0;
    // `info` points to a ServiceDescription (kServiceConfigDescription) or a
    // ServiceFailureActions (kServiceConfigFailureActions).
    virtual bool ChangeServiceConfig2A(ScHandle service, Dword infoLevel, const void* info) = 0;
    virtual bool DeleteService(ScHandle service) = 0;
    virtual bool StartServiceA(ScHandle service, Dword numServiceArgs,
                               const char** serviceArgVectors) = 0;
    virtual bool ControlService(ScHandle service, Dword control, ServiceStatus* status) = 0;
    virtual bool QueryServiceStatus(ScHandle service, ServiceStatus* status) = 0;
    // `infoLevel` is kScStatusProcessInfo; the buffer is the one structure.
    virtual bool QueryServiceStatusEx(ScHandle service, Dword infoLevel,
                                      ServiceStatusProcess* status) = 0;
    virtual bool CloseServiceHandle(ScHandle handle) = 0;

    // Blocks until every service of the table has stopped.
    virtual bool StartServiceCtrlDispatcherA(const ServiceTableEntry* table) = 0;
    // Returns 0 on failure.
    virtual ServiceStatusHandle RegisterServiceCtrlHandlerA(const char* serviceName,
                                                            HandlerFunction handler) = 0;
    virtual bool SetServiceStatus(ServiceStatusHandle statusHandle,
                                  const ServiceStatus& status) = 0;
};

} // namespace palvex::platform
