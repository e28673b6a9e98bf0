/*
 * Owns the service objects and a process-wide event-log writer named after the executable file,
 * and logs failures that reach the application. Each failure goes through a repeat filter together
 * with the current tick count, and only the entries the filter returns are written. The destructor
 * destroys the services first, then clears the exception sink and removes the log-off hook.
 */
#include "service/service_application.h"

#include "service/event_failure.h"
#include "service/executable_path.h"
#include "service/service.h"

namespace palvex::service {

bool LogOffHook(platform::MessageRecord& message) {
    // Returning true for end-session consumes that message and no other.
    return message.msg == platform::kWmEndSession;
}

TServiceApplication::TServiceApplication(const platform::Platform& platform,
                                         TApplication& application)
    : platform_(platform), application_(application),
      eventLogger_(platform, ExtractFileName(ExecutablePath(platform_.processes))) {
    logOffHook_ = application_.HookMainWindow(&LogOffHook);
}

TServiceApplication::~TServiceApplication() {
    DestroyComponents();
    application_.SetOnException(nullptr);
    application_.UnhookMainWindow(logOffHook_);
}

void TServiceApplication::DestroyComponents() {
    // Popping from the back destroys the newest service first.
    while (!services_.empty()) {
        services_.pop_back();
    }
}

void TServiceApplication::AddService(std::unique_ptr<TService> service) {
    services_.push_back(std::move(service));
}

void TServiceApplication::LogUnhandledException(files::TObject*, const files::Exception& E) {
    for (const EventEntry& entry :
         repeats_.Failed(FailureEvent(E), platform_.threads.GetTickCount())) {
        eventLogger_.WriteEntry(entry);
    }
}

void TServiceApplication::TickRanThrough() {
    for (const EventEntry& entry : repeats_.RanThrough()) {
        eventLogger_.WriteEntry(entry);
    }
}

} // namespace palvex::service
