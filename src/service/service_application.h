// TServiceApplication: the process-wide owner of the service objects. It owns
// them in the order they were created, keeps its own event-log writer (whose
// source is the executable's file name), and hooks the window application so
// that a user's log-off or a system shutdown never ends the main loop.
//
// Creating it does not touch the event log. LogUnhandledException, the
// exception sink of service mode, writes a failure's message as one error
// event and never raises; the same failure again on the following ticks is
// counted rather than written again (repeat_filter.h), and the tick that runs
// through says so (TickRanThrough).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "files/failures.h"
#include "files/object.h"
#include "platform/platform.h"
#include "service/application.h"
#include "service/event_logger.h"
#include "service/repeat_filter.h"

namespace palvex::service {

class TService;

class TServiceApplication : public files::TObject {
public:
    TServiceApplication(const platform::Platform& platform, TApplication& application);
    ~TServiceApplication() override;
    TServiceApplication(const TServiceApplication&) = delete;
    TServiceApplication& operator=(const TServiceApplication&) = delete;

    const platform::Platform& Platform() const { return platform_; }
    TApplication& WindowApplication() { return application_; }
    TEventLogger& EventLogger() { return eventLogger_; }

    // Constructs a service of class T from `args` and takes it over, after
    // the services it owns already; a failure in the construction leaves
    // nothing behind.
    template <class T, class... Args> T& CreateService(Args&&... args) {
        auto service = std::make_unique<T>(std::forward<Args>(args)...);
        T& created = *service;
        AddService(std::move(service));
        return created;
    }
    // The owned services, in ownership order.
    const std::vector<std::unique_ptr<TService>>& Services() const { return services_; }
    // Destroys the owned services, the last created first.
    void DestroyComponents();

    // The exception sink of service mode: one error event with the failure's
    // message, unchanged (or, for an EEventFailure, its own event), unless the
    // last tick failed with the same message (then at most one event an hour,
    // with the count).
    virtual void LogUnhandledException(files::TObject* Sender, const files::Exception& E);
    // A tick has run through without a failure: a failure that lasted is closed with one
    // event.
    void TickRanThrough();

private:
    void AddService(std::unique_ptr<TService> service);

    platform::Platform platform_;
    TApplication& application_;
    TEventLogger eventLogger_;
    RepeatFilter repeats_;
    TApplication::HookId logOffHook_ = 0;
    std::vector<std::unique_ptr<TService>> services_;
};

// The log-off hook: consumes WM_ENDSESSION and nothing else.
bool LogOffHook(platform::MessageRecord& message);

} // namespace palvex::service
