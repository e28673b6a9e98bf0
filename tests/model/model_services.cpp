/*
 * Models the service control manager and the service side of a process under one mutex. Manager
 * calls record their arguments, consult failures_ through TakeFailure, and work on services_
 * (registrations keyed by lower-cased name) and on handles_ (open manager or service handles).
 * Errors leave through Fail, which passes the code to SetLastErrorCode and returns false. Services
 * named by RunElsewhere keep a status in elsewhere_ that a test's responder drives. On the process
 * side, StartServiceCtrlDispatcherA runs the table's first ServiceMain on its own thread and hands
 * controls queued by SendControl to the handler from RegisterServiceCtrlHandlerA; changed_ signals
 * each step, and SetServiceStatus appends to reports_, which tests wait on.
 */
#include "model/model_services.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "model/model_handles.h"
#include "model/model_threads.h"

namespace palvex::model {

using platform::Dword;
using platform::ScHandle;

namespace {

constexpr Dword kErrorInvalidParameter = 87;
constexpr Dword kErrorInvalidLevel = 124;
constexpr Dword kErrorInvalidServiceControl = 1052;
constexpr Dword kErrorServiceAlreadyRunning = 1056;
constexpr Dword kErrorServiceCannotAcceptCtrl = 1061;
constexpr Dword kErrorServiceNotActive = 1062;
constexpr Dword kErrorServiceMarkedForDelete = 1072;
constexpr Dword kErrorServiceNotInExe = 1083;

// Service names are compared without regard to letter case, as the service control manager does.
std::string Key(const std::string& name) {
    // Each byte is cast to unsigned char before tolower, so bytes above 127 are passed in the
    // range tolower accepts.
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

// Null is kept apart from an empty string, so a record can tell an omitted argument from an empty
// one.
std::optional<std::string> Text(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

// A list of NUL-terminated names ending in an empty one, kept as its bytes with the last NUL.
std::optional<std::string> MultiText(const char* list) {
    // Each step jumps past one name and its NUL until an empty name is reached. Example:
    // "a\0bc\0\0" stops at index 5 and keeps 6 bytes, and an empty list keeps a single NUL.
    if (list == nullptr) {
        return std::nullopt;
    }
    const char* end = list;
    while (*end != '\0') {
        end += std::strlen(end) + 1;
    }
    return std::string(list, end + 1);
}

} // namespace

// Joins the ServiceMain thread only if it is still joinable, which it is not after
// StartServiceCtrlDispatcherA has joined it.
ModelServices::~ModelServices() {
    if (serviceMain_.joinable()) {
        serviceMain_.join();
    }
}

// Every call name is appended to calls_ first, so Calls lists failed attempts too. An entry with
// remaining 0 stays armed for every later call, while a positive count is decremented and the
// entry is removed at zero. Example: a count of 2 fails the next two calls and lets the third
// through.
Dword ModelServices::TakeFailure(const std::string& call) {
    calls_.push_back(call);
    auto it = failures_.find(call);
    if (it == failures_.end()) {
        return 0;
    }
    Dword code = it->second.code;
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        failures_.erase(it);
    }
    return code;
}

bool ModelServices::Fail(Dword code) {
    SetLastErrorCode(code);
    return false;
}

std::map<std::string, ModelServices::Registration>::iterator
ModelServices::FindService(const std::string& name) {
    return services_.find(Key(name));
}

ScHandle ModelServices::OpenSCManagerA(const char* machineName, const char* databaseName,
                                       Dword desiredAccess) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The call is recorded before the failure knob, so rejected attempts appear too.
    openManagerCalls_.push_back({machineName == nullptr, databaseName == nullptr, desiredAccess});
    if (Dword code = TakeFailure("OpenSCManagerA"); code != 0) {
        return Fail(code);
    }
    ScHandle handle = NextModelHandle();
    // The true flag marks a manager handle, which carries no service name.
    handles_[handle] = OpenHandle{true, {}};
    return handle;
}

ScHandle ModelServices::OpenServiceA(ScHandle manager, const char* serviceName,
                                     Dword desiredAccess) {
    std::lock_guard<std::mutex> lock(mutex_);
    openServiceCalls_.push_back({serviceName != nullptr ? serviceName : "", desiredAccess});
    if (Dword code = TakeFailure("OpenServiceA"); code != 0) {
        return Fail(code);
    }
    auto open = handles_.find(manager);
    // An unknown handle, or a service handle used as the manager, gives kErrorInvalidHandle.
    if (open == handles_.end() || !open->second.manager) {
        return Fail(platform::kErrorInvalidHandle);
    }
    if (serviceName == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    auto service = FindService(serviceName);
    if (service == services_.end()) {
        return Fail(platform::kErrorServiceDoesNotExist);
    }
    ScHandle handle = NextModelHandle();
    // The handle keeps the registered spelling of the name, and later lookups fold case again.
    handles_[handle] = OpenHandle{false, service->second.serviceName};
    return handle;
}

ScHandle ModelServices::CreateServiceA(ScHandle manager, const char* serviceName,
                                       const char* displayName, Dword desiredAccess,
                                       Dword serviceType, Dword startType, Dword errorControl,
                                       const char* binaryPathName, const char* loadOrderGroup,
                                       Dword* tagId, const char* dependencies,
                                       const char* serviceStartName, const char* password) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every argument is captured and recorded before any check, so CreateServiceCalls shows
    // rejected attempts too. On success the same record becomes the stored registration.
    Registration call;
    call.serviceName = serviceName != nullptr ? serviceName : "";
    call.displayName = Text(displayName);
    call.desiredAccess = desiredAccess;
    call.serviceType = serviceType;
    call.startType = startType;
    call.errorControl = errorControl;
    call.binaryPathName = Text(binaryPathName);
    call.loadOrderGroup = Text(loadOrderGroup);
    if (tagId != nullptr) {
        // The tag value passed in is what gets recorded; the output tag is written only on
        // success.
        call.tagId = *tagId;
    }
    call.dependencies = MultiText(dependencies);
    call.serviceStartName = Text(serviceStartName);
    call.password = Text(password);
    createServiceCalls_.push_back(call);

    if (Dword code = TakeFailure("CreateServiceA"); code != 0) {
        return Fail(code);
    }
    auto open = handles_.find(manager);
    if (open == handles_.end() || !open->second.manager) {
        return Fail(platform::kErrorInvalidHandle);
    }
    // A null name or binary path is rejected only after the knob and handle checks have passed.
    if (serviceName == nullptr || binaryPathName == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    if (FindService(serviceName) != services_.end()) {
        return Fail(platform::kErrorServiceExists);
    }
    // A non-null tagId receives the tag a test chose with SetAssignedTag.
    if (tagId != nullptr) {
        *tagId = assignedTag_;
    }
    services_[Key(call.serviceName)] = call;
    ScHandle handle = NextModelHandle();
    handles_[handle] = OpenHandle{false, call.serviceName};
    return handle;
}

// Holds the front checks shared by the configuration calls: the failure knob, then a service
// handle rather than a manager one, then a service that is still registered. A deleted service
// gives kErrorServiceMarkedForDelete. On any failure, Fail sets the code and null is returned.
ModelServices::Registration* ModelServices::ChangedService(const char* call, ScHandle service) {
    if (Dword code = TakeFailure(call); code != 0) {
        Fail(code);
        return nullptr;
    }
    auto open = handles_.find(service);
    if (open == handles_.end() || open->second.manager) {
        Fail(platform::kErrorInvalidHandle);
        return nullptr;
    }
    auto registration = FindService(open->second.serviceName);
    if (registration == services_.end()) {
        Fail(kErrorServiceMarkedForDelete);
        return nullptr;
    }
    return &registration->second;
}

bool ModelServices::ChangeServiceConfigA(ScHandle service, Dword serviceType, Dword startType,
                                         Dword errorControl, const char* binaryPathName,
                                         const char* loadOrderGroup, Dword* tagId,
                                         const char* dependencies, const char* serviceStartName,
                                         const char* password, const char* displayName) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto open = handles_.find(service);
    ChangeConfigCall call;
    // The name is read from the handle before validation, so an unknown handle is recorded with an
    // empty name.
    call.serviceName = open != handles_.end() ? open->second.serviceName : "";
    call.serviceType = serviceType;
    call.startType = startType;
    call.errorControl = errorControl;
    call.binaryPathName = Text(binaryPathName);
    call.loadOrderGroup = Text(loadOrderGroup);
    call.tagIdNull = tagId == nullptr;
    call.dependencies = MultiText(dependencies);
    call.serviceStartName = Text(serviceStartName);
    call.password = Text(password);
    call.displayName = Text(displayName);
    changeConfigCalls_.push_back(call);
    Registration* registration = ChangedService("ChangeServiceConfigA", service);
    if (registration == nullptr) {
        return false;
    }
    Registration& r = *registration;
    // Numeric fields given as kServiceNoChange keep their stored value. Text fields given as null
    // keep theirs, while an empty string replaces them.
    auto change = [](Dword& value, Dword given) {
        if (given != platform::kServiceNoChange) {
            value = given;
        }
    };
    change(r.serviceType, serviceType);
    change(r.startType, startType);
    change(r.errorControl, errorControl);
    auto changeText = [](std::optional<std::string>& value,
                         const std::optional<std::string>& given) {
        if (given) {
            value = given;
        }
    };
    changeText(r.binaryPathName, call.binaryPathName);
    changeText(r.loadOrderGroup, call.loadOrderGroup);
    changeText(r.dependencies, call.dependencies);
    changeText(r.serviceStartName, call.serviceStartName);
    changeText(r.password, call.password);
    changeText(r.displayName, call.displayName);
    if (tagId != nullptr) {
        *tagId = assignedTag_;
    }
    return true;
}

bool ModelServices::ChangeServiceConfig2A(ScHandle service, Dword infoLevel, const void* info) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto open = handles_.find(service);
    changeConfig2Calls_.push_back(
        {open != handles_.end() ? open->second.serviceName : "", infoLevel});
    Registration* registration = ChangedService("ChangeServiceConfig2A", service);
    if (registration == nullptr) {
        return false;
    }
    if (infoLevel == platform::kServiceConfigDescription) {
        const auto* given = static_cast<const platform::ServiceDescription*>(info);
        // A null info pointer is rejected only after the service checks have passed.
        if (given == nullptr) {
            return Fail(kErrorInvalidParameter);
        }
        // A null description leaves the one there; an empty one removes it.
        if (given->description != nullptr) {
            registration->description = given->description;
        }
        return true;
    }
    if (infoLevel == platform::kServiceConfigFailureActions) {
        const auto* given = static_cast<const platform::ServiceFailureActions*>(info);
        // A positive count needs an actions array; a count of zero with a null array stores an
        // empty list.
        if (given == nullptr || (given->actionCount > 0 && given->actions == nullptr)) {
            return Fail(kErrorInvalidParameter);
        }
        FailureActions stored;
        stored.resetPeriod = given->resetPeriod;
        stored.rebootMsg = Text(given->rebootMsg);
        stored.command = Text(given->command);
        // Exactly actionCount entries are copied from the caller's array.
        stored.actions.assign(given->actions, given->actions + given->actionCount);
        registration->failureActions = stored;
        return true;
    }
    // Any info level other than description and failure actions gives kErrorInvalidLevel.
    return Fail(kErrorInvalidLevel);
}

bool ModelServices::DeleteService(ScHandle service) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Dword code = TakeFailure("DeleteService"); code != 0) {
        return Fail(code);
    }
    auto open = handles_.find(service);
    if (open == handles_.end() || open->second.manager) {
        return Fail(platform::kErrorInvalidHandle);
    }
    auto registration = FindService(open->second.serviceName);
    if (registration == services_.end()) {
        return Fail(kErrorServiceMarkedForDelete);
    }
    // The registered spelling is recorded. Open handles to the service stay in handles_, and later
    // calls through them get kErrorServiceMarkedForDelete.
    deletedServices_.push_back(registration->second.serviceName);
    services_.erase(registration);
    return true;
}

bool ModelServices::StartServiceA(ScHandle service, Dword numServiceArgs,
                                  const char** serviceArgVectors) {
    // A unique_lock is used because the lock is released before the responder runs.
    std::unique_lock<std::mutex> lock(mutex_);
    auto open = handles_.find(service);
    StartServiceCall call;
    call.serviceName = open != handles_.end() ? open->second.serviceName : "";
    call.numServiceArgs = numServiceArgs;
    call.argVectorsNull = serviceArgVectors == nullptr;
    call.firstArgNull = serviceArgVectors != nullptr && serviceArgVectors[0] == nullptr;
    startServiceCalls_.push_back(call);
    if (Dword code = TakeFailure("StartServiceA"); code != 0) {
        return Fail(code);
    }
    if (open == handles_.end() || open->second.manager) {
        return Fail(platform::kErrorInvalidHandle);
    }
    if (FindService(open->second.serviceName) == services_.end()) {
        return Fail(kErrorServiceMarkedForDelete);
    }
    // A service not run elsewhere just reports success with no state change.
    auto elsewhere = elsewhere_.find(Key(open->second.serviceName));
    if (elsewhere == elsewhere_.end()) {
        return true;
    }
    // Only a stopped elsewhere service can be started; any other state gives
    // kErrorServiceAlreadyRunning.
    if (elsewhere->second.status.currentState != platform::kServiceStopped) {
        return Fail(kErrorServiceAlreadyRunning);
    }
    // The service moves to start pending with no controls accepted, and the start is recorded as
    // request 0. The responder then runs unlocked, so it may call back into the model, for example
    // RunElsewhere, which takes the same mutex.
    elsewhere->second.status.currentState = platform::kServiceStartPending;
    elsewhere->second.status.controlsAccepted = 0;
    elsewhereRequests_.push_back(0);
    auto responder = elsewhereResponder_;
    std::string name = open->second.serviceName;
    lock.unlock();
    if (responder) {
        responder(name, 0);
    }
    return true;
}

bool ModelServices::ControlService(ScHandle service, Dword control,
                                   platform::ServiceStatus* status) {
    // The responder and name are copied out under the lock and used only after it is released.
    std::function<void(const std::string&, Dword)> responder;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Dword code = TakeFailure("ControlService"); code != 0) {
            return Fail(code);
        }
        auto open = handles_.find(service);
        if (open == handles_.end() || open->second.manager) {
            return Fail(platform::kErrorInvalidHandle);
        }
        auto elsewhere = elsewhere_.find(Key(open->second.serviceName));
        if (elsewhere != elsewhere_.end()) {
            const platform::ServiceStatus& now = elsewhere->second.status;
            // Stop needs kServiceAcceptStop, every other control is checked against
            // kServiceAcceptPauseContinue, and interrogate skips the check.
            Dword needed = control == platform::kServiceControlStop
                               ? platform::kServiceAcceptStop
                               : platform::kServiceAcceptPauseContinue;
            // Checks run in order: stopped gives not active, a pending state cannot accept
            // controls, then the accepted bits are tested.
            if (now.currentState == platform::kServiceStopped) {
                return Fail(kErrorServiceNotActive);
            }
            if (now.currentState == platform::kServiceStartPending ||
                now.currentState == platform::kServiceStopPending) {
                return Fail(kErrorServiceCannotAcceptCtrl);
            }
            if (control != platform::kServiceControlInterrogate &&
                (now.controlsAccepted & needed) == 0) {
                return Fail(kErrorInvalidServiceControl);
            }
            elsewhereRequests_.push_back(control);
            responder = elsewhereResponder_;
            name = open->second.serviceName;
        }
    }
    // A non-empty name marks the elsewhere path. The responder runs unlocked, then the status is
    // read back through QueryServiceStatus, which passes its own failure knob.
    if (!name.empty()) {
        if (responder) {
            responder(name, control);
        }
        return QueryServiceStatus(service, status);
    }
    // For other services the control goes to the in-process handler through SendControl, which
    // blocks until the dispatcher has run it. With no dispatch or no handler the result is
    // kErrorServiceNotActive.
    if (!SendControl(control)) {
        return Fail(kErrorServiceNotActive);
    }
    return QueryServiceStatus(service, status);
}

bool ModelServices::QueryServiceStatus(ScHandle service, platform::ServiceStatus* status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Dword code = TakeFailure("QueryServiceStatus"); code != 0) {
        return Fail(code);
    }
    auto open = handles_.find(service);
    if (open == handles_.end() || open->second.manager) {
        return Fail(platform::kErrorInvalidHandle);
    }
    // Without an elsewhere entry, the status is the latest SetServiceStatus report, whatever
    // service it came from, or a zeroed stopped status when nothing has been reported.
    if (status != nullptr) {
        *status = platform::ServiceStatus{};
        status->currentState = platform::kServiceStopped;
        if (auto elsewhere = elsewhere_.find(Key(open->second.serviceName));
            elsewhere != elsewhere_.end()) {
            *status = elsewhere->second.status;
        } else if (!reports_.empty()) {
            *status = reports_.back().status;
        }
    }
    return true;
}

bool ModelServices::QueryServiceStatusEx(ScHandle service, Dword infoLevel,
                                         platform::ServiceStatusProcess* status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Dword code = TakeFailure("QueryServiceStatusEx"); code != 0) {
        return Fail(code);
    }
    auto open = handles_.find(service);
    if (open == handles_.end() || open->second.manager) {
        return Fail(platform::kErrorInvalidHandle);
    }
    if (infoLevel != platform::kScStatusProcessInfo) {
        return Fail(kErrorInvalidLevel);
    }
    // With no elsewhere entry, only the status part comes from the latest report, and the
    // remaining fields of the output stay zero.
    if (status != nullptr) {
        *status = platform::ServiceStatusProcess{};
        status->status.currentState = platform::kServiceStopped;
        if (auto elsewhere = elsewhere_.find(Key(open->second.serviceName));
            elsewhere != elsewhere_.end()) {
            *status = elsewhere->second;
        } else if (!reports_.empty()) {
            status->status = reports_.back().status;
        }
    }
    return true;
}

void ModelServices::RunElsewhere(const std::string& name, platform::ServiceStatusProcess status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any earlier status for the folded name; the status can change later through this
    // same call.
    elsewhere_[Key(name)] = status;
}

void ModelServices::SetElsewhereResponder(
    std::function<void(const std::string& name, Dword request)> responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    elsewhereResponder_ = std::move(responder);
}

std::vector<Dword> ModelServices::ElsewhereRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return elsewhereRequests_;
}

bool ModelServices::CloseServiceHandle(ScHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Dword code = TakeFailure("CloseServiceHandle"); code != 0) {
        return Fail(code);
    }
    // Closing a handle twice fails the second time with kErrorInvalidHandle.
    if (handles_.erase(handle) == 0) {
        return Fail(platform::kErrorInvalidHandle);
    }
    return true;
}

bool ModelServices::StartServiceCtrlDispatcherA(const platform::ServiceTableEntry* table) {
    // The hook is copied under the lock and run without it, before the failure knob or launch
    // arguments are checked, so it may call any model method.
    std::function<void()> beforeDispatch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        beforeDispatch = beforeDispatch_;
    }
    if (beforeDispatch) {
        beforeDispatch();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (Dword code = TakeFailure("StartServiceCtrlDispatcherA"); code != 0) {
        return Fail(code);
    }
    // Without LaunchService there are no launch arguments, and dispatch fails at once with
    // kErrorFailedServiceControllerConnect.
    if (!launchArgs_) {
        return Fail(platform::kErrorFailedServiceControllerConnect);
    }
    if (table == nullptr || table[0].serviceName == nullptr || table[0].serviceProc == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    tableNames_.clear();
    // Names are recorded up to and including the terminating entry with both fields null, so
    // tableSize_ counts that terminator. Example: one service plus the terminator gives size 2,
    // with the last name nullopt.
    for (const platform::ServiceTableEntry* entry = table;; ++entry) {
        tableNames_.push_back(Text(entry->serviceName));
        if (entry->serviceName == nullptr && entry->serviceProc == nullptr) {
            break;
        }
    }
    tableSize_ = tableNames_.size();
    dispatching_ = true;
    // The done flag is reset so this dispatch waits for its own ServiceMain.
    serviceMainDone_ = false;
    dispatcherThreadId_ = CurrentModelThreadId();

    platform::ServiceMainFunction serviceMain = table[0].serviceProc;
    std::vector<std::string> args = *launchArgs_;
    // args is copied into the thread, so argv points into strings the lambda owns for its whole
    // run. argv[0] is the name given to LaunchService, and a null pointer follows the last
    // argument.
    serviceMain_ = std::thread([this, serviceMain, args]() mutable {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            serviceMainThreadId_ = CurrentModelThreadId();
        }
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // ServiceMain runs without the lock, so it may call RegisterServiceCtrlHandlerA and
        // SetServiceStatus.
        serviceMain(static_cast<Dword>(args.size()), argv.data());
        std::lock_guard<std::mutex> lock(mutex_);
        serviceMainDone_ = true;
        changed_.notify_all();
    });

    // This thread sleeps until a control is queued or ServiceMain returns. Each control's handler
    // runs here outside the lock, and controlsHandled_ counts it so the matching SendControl can
    // return. Queued controls are drained before the end is noticed.
    for (;;) {
        changed_.wait(lock, [&] { return !controls_.empty() || serviceMainDone_; });
        if (!controls_.empty()) {
            Dword code = controls_.front();
            controls_.pop_front();
            platform::HandlerFunction handler = handler_;
            lock.unlock();
            handler(code);
            lock.lock();
            ++controlsHandled_;
            changed_.notify_all();
            continue;
        }
        break;
    }
    // Clearing dispatching_ before the unlocked join makes any new SendControl return false at
    // once.
    dispatching_ = false;
    lock.unlock();
    serviceMain_.join();
    lock.lock();
    // Requests that came after the end find no handler.
    controlsHandled_ = controlsSent_;
    controls_.clear();
    // The handler is dropped, so a later dispatch needs a fresh RegisterServiceCtrlHandlerA.
    handler_ = nullptr;
    // Wakes SendControl callers, whose tickets now count as handled, so none of them waits on.
    changed_.notify_all();
    return true;
}

platform::ServiceStatusHandle
ModelServices::RegisterServiceCtrlHandlerA(const char* serviceName,
                                           platform::HandlerFunction handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The registration is recorded with the calling thread's id before any check, so tests can
    // compare it with ServiceMainThreadId.
    handlerRegistrations_.push_back(
        {serviceName != nullptr ? serviceName : "", CurrentModelThreadId()});
    if (Dword code = TakeFailure("RegisterServiceCtrlHandlerA"); code != 0) {
        Fail(code);
        return 0;
    }
    if (handler == nullptr) {
        Fail(kErrorInvalidParameter);
        return 0;
    }
    // The name is matched against the table without regard to case; the null terminator entry
    // never matches.
    bool inTable = serviceName != nullptr &&
                   std::any_of(tableNames_.begin(), tableNames_.end(), [&](const auto& name) {
                       return name && Key(*name) == Key(serviceName);
                   });
    // Outside dispatch, or for a name not in the table, the result is kErrorServiceNotInExe.
    if (!dispatching_ || !inTable) {
        Fail(kErrorServiceNotInExe);
        return 0;
    }
    handler_ = handler;
    // Each successful registration replaces the handler and issues a new status handle, after
    // which SetServiceStatus refuses the older handles.
    statusHandle_ = NextModelHandle();
    return statusHandle_;
}

bool ModelServices::SetServiceStatus(platform::ServiceStatusHandle statusHandle,
                                     const platform::ServiceStatus& status) {
    // The report is built before locking and carries the caller's thread id.
    StatusReport report{statusHandle, status, CurrentModelThreadId()};
    std::function<void(const StatusReport&)> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Dword code = TakeFailure("SetServiceStatus"); code != 0) {
            return Fail(code);
        }
        // Only the latest status handle is accepted, and zero never is.
        if (statusHandle == 0 || statusHandle != statusHandle_) {
            return Fail(platform::kErrorInvalidHandle);
        }
        reports_.push_back(report);
        // Wakes WaitForReports and WaitForState waiters so they can re-check their condition.
        changed_.notify_all();
        // The listener is copied here and called after the lock is released, so it may call back
        // into the model.
        listener = reportListener_;
    }
    if (listener) {
        listener(report);
    }
    return true;
}

void ModelServices::AddService(Registration registration) {
    std::lock_guard<std::mutex> lock(mutex_);
    services_[Key(registration.serviceName)] = std::move(registration);
}

void ModelServices::FailCall(const std::string& call, Dword code, unsigned times) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A code of 0 disarms the call instead of arming it.
    if (code == 0) {
        failures_.erase(call);
        return;
    }
    failures_[call] = Failure{code, times};
}

void ModelServices::LaunchService(std::string nameAsPassed, std::vector<std::string> moreArgs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // ServiceMain receives the name as passed followed by moreArgs, in order.
    std::vector<std::string> args{std::move(nameAsPassed)};
    args.insert(args.end(), moreArgs.begin(), moreArgs.end());
    launchArgs_ = std::move(args);
}

void ModelServices::SetBeforeDispatch(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeDispatch_ = std::move(hook);
}

void ModelServices::SetAssignedTag(Dword tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    assignedTag_ = tag;
}

void ModelServices::SetReportListener(std::function<void(const StatusReport&)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    reportListener_ = std::move(listener);
}

// Queues the control, takes a ticket numbering it, and blocks until that many controls have been
// handled or dispatch ends and sets handled equal to sent. The dispatcher thread advances the
// count, so this must not be called from a handler running on that thread.
bool ModelServices::SendControl(Dword code) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!dispatching_ || handler_ == nullptr) {
        return false;
    }
    controls_.push_back(code);
    std::size_t ticket = ++controlsSent_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return controlsHandled_ >= ticket; });
    return true;
}

bool ModelServices::WaitForReports(
    const std::function<bool(const std::vector<StatusReport>&)>& condition,
    std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition runs under the lock, and wait_for returns its final value, so false means the
    // timeout passed without it holding.
    return changed_.wait_for(lock, timeout, [&] { return condition(reports_); });
}

bool ModelServices::WaitForState(Dword state, std::chrono::milliseconds timeout) {
    return WaitForReports(
        [state](const std::vector<StatusReport>& reports) {
            // Only the latest report counts; an earlier report in the wanted state does not
            // satisfy the wait.
            return !reports.empty() && reports.back().status.currentState == state;
        },
        timeout);
}

std::optional<ModelServices::Registration> ModelServices::Service(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(Key(name));
    if (it == services_.end()) {
        return std::nullopt;
    }
    // A copy is returned, so later calls do not change what the test holds.
    return it->second;
}

std::vector<std::string> ModelServices::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<ModelServices::OpenManagerCall> ModelServices::OpenManagerCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openManagerCalls_;
}

std::vector<ModelServices::OpenServiceCall> ModelServices::OpenServiceCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openServiceCalls_;
}

std::vector<ModelServices::Registration> ModelServices::CreateServiceCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return createServiceCalls_;
}

std::vector<std::string> ModelServices::DeletedServices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deletedServices_;
}

std::vector<ModelServices::ChangeConfigCall> ModelServices::ChangeConfigCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changeConfigCalls_;
}

std::vector<ModelServices::ChangeConfig2Call> ModelServices::ChangeConfig2Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changeConfig2Calls_;
}

std::vector<ModelServices::StartServiceCall> ModelServices::StartServiceCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return startServiceCalls_;
}

std::vector<ModelServices::StatusReport> ModelServices::Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::vector<ModelServices::HandlerRegistration> ModelServices::HandlerRegistrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handlerRegistrations_;
}

std::vector<std::optional<std::string>> ModelServices::DispatchTableNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tableNames_;
}

std::size_t ModelServices::DispatchTableSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tableSize_;
}

Dword ModelServices::DispatcherThreadId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dispatcherThreadId_;
}

Dword ModelServices::ServiceMainThreadId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serviceMainThreadId_;
}

std::size_t ModelServices::OpenHandleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts manager and service handles not yet closed; deleting a service leaves its handles
    // counted.
    return handles_.size();
}

} // namespace palvex::model
