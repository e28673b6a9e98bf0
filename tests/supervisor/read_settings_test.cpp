// Reading the mail flag from the settings file: the low eight bits of the
// value, and a file that cannot be read (or held) leaving the flag as it was.
#include <gtest/gtest.h>

#include "allocations.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

class ReadSettings : public SupervisorTest {
protected:
    void SetUp() override {
        RunPastStartUp();
        Put("PalvexManager.ini", "[Email]\r\nEnable=1\r\n");
        service().ReadSettings();
        ASSERT_EQ(service().MailEnabled(), 1);
    }
};

TEST_F(ReadSettings, TheFlagIsTheLowByteOfTheValue) {
    struct Case {
        std::string file;
        std::uint8_t flag;
    };
    const Case cases[] = {
        {"[Email]\r\nEnable=257\r\n", 1},
        {"[Email]\r\nEnable=-1\r\n", 255},
        {"[Email]\r\nEnable=$1FF\r\n", 255},
        {"[email]\nENABLE=1", 1},
        {"[Email]\r\nEnable=1 \r\n", 0},
        {"[Email]\r\n", 0},
        {std::string("[Email]\r\nEna\0ble=1\r\n", 20), 0},
        // A byte order mark says how the text is stored, not what it says.
        {"\xEF\xBB\xBF[Email]\r\nEnable=1\r\n", 1},
        {Utf16Text("[Email]\r\nEnable=2\r\n"), 2},
        {Utf16Text("[Email]\r\nEnable=3\r\n", true), 3},
        {"\xEF\xBB\xBF", 0},
    };
    for (const Case& c : cases) {
        Put("PalvexManager.ini", c.file);
        service().ReadSettings();
        EXPECT_EQ(service().MailEnabled(), c.flag) << c.file;
    }
}

TEST_F(ReadSettings, AMissingFileClearsTheFlagAndAHeldOneKeepsIt) {
    platform::Handle writer = model().files.OpenAsOtherProgram(
        Shared("PalvexManager.ini"), platform::kGenericWrite, platform::kFileShareRead);
    service().ReadSettings();
    EXPECT_EQ(service().MailEnabled(), 1);
    model().files.CloseAsOtherProgram(writer);

    ASSERT_TRUE(model().files.DeleteFileA(Shared("PalvexManager.ini")));
    service().ReadSettings();
    EXPECT_EQ(service().MailEnabled(), 0);
}

// A settings file saved as UTF-16 that is too large to hold as text (a user
// can leave one of up to 2 GiB) fails as a file that cannot be read: command
// 5 then runs once, keeps the settings and removes its file, instead of
// failing every tick on the same file.
TEST_F(ReadSettings, ACommandFiveOverSettingsTooLargeToHoldRunsOnceAndKeepsTheFlag) {
    std::string settings = "[Email]\r\nEnable=0\r\n";
    while (settings.size() < 4 * 1024 * 1024) {
        settings += "; padding\r\n";
    }
    Put("PalvexManager.ini", Utf16Text(settings));
    PostCommand(5);
    {
        test::AllocationLimit limit(2 * 1024 * 1024);
        EXPECT_NO_THROW(Tick());
    }
    EXPECT_EQ(service().MailEnabled(), 1);
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());

    // The same file reads once there is memory for it.
    PostCommand(5);
    Tick();
    EXPECT_EQ(service().MailEnabled(), 0);
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
}

} // namespace
} // namespace palvex::supervisor::testing
