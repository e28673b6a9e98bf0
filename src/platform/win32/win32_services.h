// The service control manager forwarded to Windows: each method translates types and calls the
// Win32 function of the same name, nothing more.
#pragma once

#include "platform/service_api.h"

namespace palvex::platform::win32 {

// Each override forwards to the Win32 service function of the same name, so the handles, error
// codes and blocking behaviour callers see are those of the system's service control manager.
class Win32Services final : public ServiceApi {
public:
    ScHandle OpenSCManagerA(const char* machineName, const char* databaseName,
                            Dword desiredAccess) override;
    ScHandle OpenServiceA(ScHandle manager, const char* serviceName, Dword desiredAccess) override;
    // The arguments keep the Win32 order; tagId receives the tag the system assigns within
    // loadOrderGroup, and pointer arguments may be null wherever CreateServiceA accepts null.
    ScHandle CreateServiceA(ScHandle manager, const char* serviceName, const char* displayName,
                            Dword desiredAccess, Dword serviceType, Dword startType,
                            Dword errorControl, const char* binaryPathName,
                            const char* loadOrderGroup, Dword* tagId, const char* dependencies,
                            const char* serviceStartName, const char* password) override;
    bool ChangeServiceConfigA(ScHandle service, Dword serviceType, Dword startType,
                              Dword errorControl, const char* binaryPathName,
                              const char* loadOrderGroup, Dword* tagId, const char* dependencies,
                              const char* serviceStartName, const char* password,
                              const char* displayName) override;
    // The layout that info points to is chosen by infoLevel, as in ChangeServiceConfig2A, so the
    // caller must pass a structure matching that level.
    bool ChangeServiceConfig2A(ScHandle service, Dword infoLevel, const void* info) override;
    bool DeleteService(ScHandle service) override;
    bool StartServiceA(ScHandle service, Dword numServiceArgs,
                       const char** serviceArgVectors) override;
    bool ControlService(ScHandle service, Dword control, ServiceStatus* status) override;
    bool QueryServiceStatus(ScHandle service, ServiceStatus* status) override;
    bool QueryServiceStatusEx(ScHandle service, Dword infoLevel,
                              ServiceStatusProcess* status) override;
    bool CloseServiceHandle(ScHandle handle) override;
    // As on Windows, this call returns only when every service in the table has stopped, so it
    // takes over the thread that makes it.
    bool StartServiceCtrlDispatcherA(const ServiceTableEntry* table) override;
    ServiceStatusHandle RegisterServiceCtrlHandlerA(const char* serviceName,
                                                    HandlerFunction handler) override;
    bool SetServiceStatus(ServiceStatusHandle statusHandle, const ServiceStatus& status) override;
};

} // namespace palvex::platform::win32
