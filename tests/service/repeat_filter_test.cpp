#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "event_text.h"
#include "model/model_windows.h"
#include "service/application.h"
#include "service/event_failure.h"
#include "service/repeat_filter.h"
#include "service/service_application.h"

namespace palvex::service {
namespace {

constexpr platform::Dword kSecond = 1000;
constexpr platform::Dword kHour = 3600 * kSecond;

struct Written {
    platform::Dword id;
    platform::Word type;
    std::vector<std::string> strings;
    bool operator==(const Written& other) const {
        return id == other.id && type == other.type && strings == other.strings;
    }
};

std::ostream& operator<<(std::ostream& out, const Written& written) {
    out << "{" << written.id << ", " << written.type;
    for (const std::string& text : written.strings) {
        out << ", \"" << text << "\"";
    }
    return out << "}";
}

std::vector<Written> Take(const std::vector<EventEntry>& entries) {
    std::vector<Written> written;
    for (const EventEntry& entry : entries) {
        written.push_back(Written{entry.id, entry.type, entry.strings});
    }
    return written;
}

void Append(std::vector<Written>& all, const std::vector<EventEntry>& entries) {
    for (const Written& w : Take(entries)) {
        all.push_back(w);
    }
}

const Written kFirst{kEventText, platform::kEventLogErrorType, {"Cannot open file X"}};

// A user holds the file for a day: the first failure, one event an hour with
// the count since the last one, and the end.
TEST(RepeatFilter, AFailureHeldForADayIsWrittenOnceAnHour) {
    RepeatFilter filter;
    std::vector<Written> all;
    const platform::Dword start = 5000;
    const std::uint32_t ticks = 24 * 3600;
    for (std::uint32_t tick = 0; tick < ticks; ++tick) {
        Append(all, filter.Failed("Cannot open file X", start + tick * kSecond));
    }
    Append(all, filter.RanThrough());

    // The first, one at the end of each of the 23 hours that follow it in full, the end.
    ASSERT_EQ(all.size(), 25u);
    EXPECT_EQ(all.front(), kFirst);
    for (std::size_t i = 1; i <= 23; ++i) {
        EXPECT_EQ(all[i], (Written{kEventFailureRepeated,
                                   platform::kEventLogErrorType,
                                   {"Cannot open file X", "3600"}}))
            << "hour " << i;
    }
    EXPECT_EQ(all.back(), (Written{kEventFailureEnded,
                                   platform::kEventLogInformationType,
                                   {"Cannot open file X", "86400"}}));
}

// Ticks as they come: 'f' fails with text X, 'g' with text Y, '.' runs through;
// each tick a second after the last.
TEST(RepeatFilter, ConsecutiveTicksDecideWhatIsWritten) {
    const Written x{kEventText, platform::kEventLogErrorType, {"X"}};
    const Written y{kEventText, platform::kEventLogErrorType, {"Y"}};
    auto ended = [](const char* text, const char* ticks) {
        return Written{kEventFailureEnded, platform::kEventLogInformationType, {text, ticks}};
    };
    struct Case {
        const char* ticks;
        std::vector<Written> written;
    };
    const Case cases[] = {
        // A failure of one tick is written once and needs no end.
        {"f.", {x}},
        {"ff.", {x, ended("X", "2")}},
        {"fff.f.", {x, ended("X", "3"), x}},
        // Another text ends the first failure and is written at once.
        {"fg", {x, y}},
        {"ffg.", {x, ended("X", "2"), y}},
        {"fgf", {x, y, x}},
        {"..", {}},
    };
    for (const Case& c : cases) {
        RepeatFilter filter;
        std::vector<Written> all;
        platform::Dword now = 0;
        for (const char* tick = c.ticks; *tick != '\0'; ++tick, now += kSecond) {
            Append(all, *tick == '.' ? filter.RanThrough()
                                     : filter.Failed(*tick == 'f' ? "X" : "Y", now));
        }
        EXPECT_EQ(all, c.written) << c.ticks;
    }
}

// The tick count wraps after 49.7 days; an hour is still an hour across it.
TEST(RepeatFilter, TheHourIsMeasuredAcrossTheTickCountsWrap) {
    RepeatFilter filter;
    const platform::Dword start = 0xFFFFFFFFu - 10 * kSecond;
    ASSERT_EQ(Take(filter.Failed("X", start)).size(), 1u);
    EXPECT_TRUE(filter.Failed("X", start + 20 * kSecond).empty());
    EXPECT_TRUE(filter.Failed("X", start + kHour - 1).empty());
    EXPECT_EQ(
        Take(filter.Failed("X", start + kHour)),
        (std::vector<Written>{{kEventFailureRepeated, platform::kEventLogErrorType, {"X", "3"}}}));
}

// The service application's exception sink goes through the filter, on the platform's clock.
TEST(RepeatFilter, TheServiceApplicationsSinkWritesARepeatedFailureOnceAnHour) {
    model::ModelWindows windows;
    TApplication application(windows.platform());
    TServiceApplication serviceApplication(windows.platform(), application);
    files::EFOpenError failure("Cannot open file X");

    for (int tick = 0; tick < 3600; ++tick) {
        serviceApplication.LogUnhandledException(&application, failure);
        windows.threads.Advance(kSecond);
    }
    serviceApplication.LogUnhandledException(&application, failure);
    serviceApplication.TickRanThrough();
    serviceApplication.TickRanThrough();

    std::vector<std::string> shown;
    for (const auto& event : windows.eventLog.Events()) {
        shown.push_back(ShownEventText(event));
    }
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Cannot open file X",
                                        "Cannot open file X (repeated 3600 times in the last hour)",
                                        "Cannot open file X (ended after 3601 ticks)"}));
}

// A failure the service adds (here a shared folder it refuses, on every tick
// for an hour) is written as its own event, then counted like any other.
TEST(RepeatFilter, AFailureWithAnEventOfItsOwnIsWrittenAsThatEventThenCounted) {
    model::ModelWindows windows;
    TApplication application(windows.platform());
    TServiceApplication serviceApplication(windows.platform(), application);
    const std::string folder = "C:\\users\\Public\\PalvexProManager\\";
    EEventFailure refused(
        TableEvent(kEventSharedFolderRefused, {folder, "it is a link to another place"}));
    const std::string text =
        "The shared folder " + folder +
        " cannot be used: it is a link to another place; nothing is done in it";
    ASSERT_EQ(refused.Message(), text);

    for (int tick = 0; tick < 3600; ++tick) {
        serviceApplication.LogUnhandledException(&application, refused);
        windows.threads.Advance(kSecond);
    }
    serviceApplication.LogUnhandledException(&application, refused);
    serviceApplication.TickRanThrough();

    std::vector<Written> written;
    for (const auto& event : windows.eventLog.Events()) {
        EXPECT_EQ(event.source, "PalvexProManager.exe");
        written.push_back(Written{event.eventId, event.type, event.strings});
    }
    EXPECT_EQ(written, (std::vector<Written>{
                           {kEventSharedFolderRefused,
                            platform::kEventLogErrorType,
                            {folder, "it is a link to another place"}},
                           {kEventFailureRepeated, platform::kEventLogErrorType, {text, "3600"}},
                           {kEventFailureEnded, platform::kEventLogInformationType, {text, "3601"}},
                       }));
}

} // namespace
} // namespace palvex::service
