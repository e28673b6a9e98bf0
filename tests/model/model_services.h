// The model's service control manager.
//
// It keeps a table of registered services and of open handles, records every call with its
// arguments (texts that were passed as null stay told apart from empty texts) and every status
// report with the thread that sent it, and has knobs that make any call fail with a chosen code.
// Calls fail the way Windows fails them: a second service of the same name gives 1073, a service
// that is not there 1060, a handle that is not open 6, an information level it does not know
// 124. Descriptions and failure actions are stored as Windows stores them and read back with
// `Service`.
//
// The dispatcher: a process is "started by hand" until a test arranges a start with
// `LaunchService`; until then StartServiceCtrlDispatcherA fails with 1063. After it,
// StartServiceCtrlDispatcherA runs the first table entry's service main on a thread of its own
// (argument 0 the name the test gave) and keeps the calling thread, as the dispatcher thread,
// for the control codes a test sends with `SendControl`: each is handed to the registered
// handler on that thread. The call returns when service main has returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_api.h"

namespace palvex::model {

class ModelServices final : public platform::ServiceApi {
public:
    ModelServices() = default;
    ~ModelServices() override;

    platform::ScHandle OpenSCManagerA(const char* machineName, const char* databaseName,
                                      platform::Dword desiredAccess) override;
    platform::ScHandle OpenServiceA(platform::ScHandle manager, const char* serviceName,
                                    platform::Dword desiredAccess) override;
    platform::ScHandle CreateServiceA(platform::ScHandle manager, const char* serviceName,
                                      const char* displayName, platform::Dword desiredAccess,
                                      platform::Dword serviceType, platform::Dword startType,
                                      platform::Dword errorControl, const char* binaryPathName,
                                      const char* loadOrderGroup, platform::Dword* tagId,
                                      const char* dependencies, const char* serviceStartName,
                                      const char* password) override;
    bool ChangeServiceConfigA(platform::ScHandle service, platform::Dword serviceType,
                              platform::Dword startType, platform::Dword errorControl,
                              const char* binaryPathName, const char* loadOrderGroup,
                              platform::Dword* tagId, const char* dependencies,
                              const char* serviceStartName, const char* password,
                              const char* displayName) override;
    bool ChangeServiceConfig2A(platform::ScHandle service, platform::Dword infoLevel,
                               const void* info) override;
    bool DeleteService(platform::ScHandle service) override;
    bool StartServiceA(platform::ScHandle service, platform::Dword numServiceArgs,
                       const char** serviceArgVectors) override;
    bool ControlService(platform::ScHandle service, platform::Dword control,
                        platform::ServiceStatus* status) override;
    bool QueryServiceStatus(platform::ScHandle service, platform::ServiceStatus* status) override;
    bool QueryServiceStatusEx(platform::ScHandle service, platform::Dword infoLevel,
                              platform::ServiceStatusProcess* status) override;
    bool CloseServiceHandle(platform::ScHandle handle) override;
    bool StartServiceCtrlDispatcherA(const platform::ServiceTableEntry* table) override;
    platform::ServiceStatusHandle
    RegisterServiceCtrlHandlerA(const char* serviceName,
                                platform::HandlerFunction handler) override;
    bool SetServiceStatus(platform::ServiceStatusHandle statusHandle,
                          const platform::ServiceStatus& status) override;

    // SERVICE_FAILURE_ACTIONSA as it was handed in, texts null told apart from empty ones.
    struct FailureActions {
        platform::Dword resetPeriod = 0;
        std::optional<std::string> rebootMsg;
        std::optional<std::string> command;
        std::vector<platform::ScAction> actions;
    };
    // A registered service, as CreateServiceA was given it and ChangeServiceConfigA and
    // ChangeServiceConfig2A changed it.
    struct Registration {
        std::string serviceName;
        std::optional<std::string> displayName;
        platform::Dword desiredAccess = 0;
        platform::Dword serviceType = 0;
        platform::Dword startType = 0;
        platform::Dword errorControl = 0;
        std::optional<std::string> binaryPathName;
        std::optional<std::string> loadOrderGroup;
        // The tag value handed in, when a tag pointer was passed.
        std::optional<platform::Dword> tagId;
        // The list's bytes up to and including the NUL that ends it.
        std::optional<std::string> dependencies;
        std::optional<std::string> serviceStartName;
        std::optional<std::string> password;
        std::optional<std::string> description;
        std::optional<FailureActions> failureActions;
    };
    // A call of ChangeServiceConfigA: the service it was for and the values it was given.
    struct ChangeConfigCall {
        std::string serviceName;
        platform::Dword serviceType = 0;
        platform::Dword startType = 0;
        platform::Dword errorControl = 0;
        std::optional<std::string> binaryPathName;
        std::optional<std::string> loadOrderGroup;
        bool tagIdNull = true;
        std::optional<std::string> dependencies;
        std::optional<std::string> serviceStartName;
        std::optional<std::string> password;
        std::optional<std::string> displayName;
    };
    // A call of ChangeServiceConfig2A: the service it was for and its level.
    struct ChangeConfig2Call {
        std::string serviceName;
        platform::Dword infoLevel = 0;
    };
    struct OpenManagerCall {
        bool machineNameNull = false;
        bool databaseNameNull = false;
        platform::Dword desiredAccess = 0;
    };
    struct OpenServiceCall {
        std::string serviceName;
        platform::Dword desiredAccess = 0;
    };
    struct StartServiceCall {
        std::string serviceName;
        platform::Dword numServiceArgs = 0;
        bool argVectorsNull = false;
        bool firstArgNull = false;
    };
    struct StatusReport {
        platform::ServiceStatusHandle statusHandle = 0;
        platform::ServiceStatus status;
        platform::Dword threadId = 0;
    };
    struct HandlerRegistration {
        std::string serviceName;
        platform::Dword threadId = 0;
    };

    // Arranging.
    void AddService(Registration registration);
    // Makes `call` (the Win32 name, e.g. "SetServiceStatus") fail with `code` the next `times`
    // times (every time when `times` is 0).
    void FailCall(const std::string& call, platform::Dword code, unsigned times = 0);
    // The process is started by the service control manager for this service: the dispatcher
    // connects and passes `nameAsPassed` as service main's first argument.
    void LaunchService(std::string nameAsPassed, std::vector<std::string> moreArgs = {});
    // The value written back through a tag pointer.
    void SetAssignedTag(platform::Dword tag);
    // Runs at the start of StartServiceCtrlDispatcherA, on the calling thread, outside the
    // model's lock: a test can make the call take its time, as Wine's does before it fails.
    void SetBeforeDispatch(std::function<void()> hook);
    // Called after each accepted status report, on the reporting thread, outside the model's
    // lock: a test can act at an exact moment of the service's life (for instance send a
    // control code while a pause is being completed).
    void SetReportListener(std::function<void(const StatusReport&)> listener);

    // A registered service that another process runs, as a client of the service control
    // manager sees it (palvexctl): QueryServiceStatus(Ex) give `status`; StartServiceA and
    // ControlService are refused as Windows refuses them (1056 already running, 1062 not
    // active, 1052 a control it does not accept, 1061 while a start or stop is pending) and
    // otherwise handed to the responder, outside the model's lock, which may call this again to
    // move the service on. A started service is "start pending" before the responder runs.
    void RunElsewhere(const std::string& name, platform::ServiceStatusProcess status);
    // `request` is 0 for a start, else the control code.
    void SetElsewhereResponder(
        std::function<void(const std::string& name, platform::Dword request)> responder);
    // The starts and control codes handed to the responder, in order (0 for a start).
    std::vector<platform::Dword> ElsewhereRequests() const;

    // Sends a control code to the registered handler on the dispatcher thread and waits until
    // the handler has returned. False (nothing sent) while no handler is registered or the
    // dispatcher has returned.
    bool SendControl(platform::Dword code);
    // Waits (in real time, up to `timeout`) until `condition` holds for the reports so far.
    bool WaitForReports(const std::function<bool(const std::vector<StatusReport>&)>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the latest report has `state`.
    bool WaitForState(platform::Dword state,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Observing.
    std::optional<Registration> Service(const std::string& name) const;
    std::vector<std::string> Calls() const;
    std::vector<OpenManagerCall> OpenManagerCalls() const;
    std::vector<OpenServiceCall> OpenServiceCalls() const;
    std::vector<Registration> CreateServiceCalls() const;
    std::vector<std::string> DeletedServices() const;
    std::vector<ChangeConfigCall> ChangeConfigCalls() const;
    std::vector<ChangeConfig2Call> ChangeConfig2Calls() const;
    std::vector<StartServiceCall> StartServiceCalls() const;
    std::vector<StatusReport> Reports() const;
    std::vector<HandlerRegistration> HandlerRegistrations() const;
    // The table entries handed to the dispatcher, names only (null names as absent).
    std::vector<std::optional<std::string>> DispatchTableNames() const;
    std::size_t DispatchTableSize() const;
    platform::Dword DispatcherThreadId() const;
    platform::Dword ServiceMainThreadId() const;
    std::size_t OpenHandleCount() const;

private:
    struct OpenHandle {
        bool manager = false;
        std::string serviceName;
    };

    // Consumes one failure of `call` if one is set; returns its code or 0.
    platform::Dword TakeFailure(const std::string& call);
    bool Fail(platform::Dword code);
    std::map<std::string, Registration>::iterator FindService(const std::string& name);
    // The registration behind an open service handle that `call` is to change, after the call's
    // failure knob; null (and the last-error code set) when there is none.
    Registration* ChangedService(const char* call, platform::ScHandle service);

    mutable std::mutex mutex_;
    std::condition_variable changed_;

    std::map<std::string, Registration> services_;
    std::map<platform::ScHandle, OpenHandle> handles_;
    struct Failure {
        platform::Dword code = 0;
        unsigned remaining = 0;
    };
    std::map<std::string, Failure> failures_;
    platform::Dword assignedTag_ = 1;
    std::function<void(const StatusReport&)> reportListener_;
    std::function<void()> beforeDispatch_;
    std::map<std::string, platform::ServiceStatusProcess> elsewhere_;
    std::function<void(const std::string&, platform::Dword)> elsewhereResponder_;
    std::vector<platform::Dword> elsewhereRequests_;

    std::vector<std::string> calls_;
    std::vector<OpenManagerCall> openManagerCalls_;
    std::vector<OpenServiceCall> openServiceCalls_;
    std::vector<Registration> createServiceCalls_;
    std::vector<std::string> deletedServices_;
    std::vector<ChangeConfigCall> changeConfigCalls_;
    std::vector<ChangeConfig2Call> changeConfig2Calls_;
    std::vector<StartServiceCall> startServiceCalls_;
    std::vector<StatusReport> reports_;
    std::vector<HandlerRegistration> handlerRegistrations_;

    std::optional<std::vector<std::string>> launchArgs_;
    std::vector<std::optional<std::string>> tableNames_;
    std::size_t tableSize_ = 0;
    bool dispatching_ = false;
    bool serviceMainDone_ = false;
    platform::Dword dispatcherThreadId_ = 0;
    platform::Dword serviceMainThreadId_ = 0;
    platform::HandlerFunction handler_ = nullptr;
    platform::ServiceStatusHandle statusHandle_ = 0;
    std::deque<platform::Dword> controls_;
    std::size_t controlsSent_ = 0;
    std::size_t controlsHandled_ = 0;
    std::thread serviceMain_;
};

} // namespace palvex::model
