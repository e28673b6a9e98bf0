/*
 * Checks the settings reader that OpenSettingsFile returns: matching sections and keys without
 * regard to case, parsing integers, taking text values, and treating missing files, folders and
 * locked files. Each case writes the whole file into the model before opening it, so no case sees
 * another's text. Lookups that find nothing, or find a value that does not parse, return the
 * caller's fallback.
 */
#include <gtest/gtest.h>

#include "files/failures.h"
#include "files/ini_file.h"
#include "model/model_windows.h"

namespace palvex::files {
namespace {

constexpr const char* kIni = "C:\\shared\\PalvexManager.ini";

class Settings : public ::testing::Test {
protected:
    Settings() { windows.files.MakeFolders("C:\\shared"); }

    // Rewrites the file with the given text and reads Email/Enable from a newly opened reader,
    // returning the fallback when nothing parses.
    std::int32_t EnableOf(const std::string& file, std::int32_t fallback = 0) {
        windows.files.WriteWholeFile(kIni, file);
        return OpenSettingsFile(platform, kIni)->ReadSettingInteger("Email", "Enable", fallback);
    }

    model::ModelWindows windows;
    platform::Platform platform = windows.platform();
};

TEST_F(Settings, ReadsTheIntegerOfTheFirstMatchingSectionAndKey) {
    struct Case {
        std::string file;
        std::int32_t value;
    };
    // Only the first [Email] section is searched, and within it the first Enable key wins (2 over
    // 1). A header with a blank before or after it is not a header, so inside Email it does not
    // end the section. Hex may be written with 0x, 0X, x or $; a leading blank is accepted, but a
    // trailing blank, a blank before '=' or a prefix after a zero is not. Decimal 4294967295
    // fails, while 0xFFFFFFFF wraps to -1. A NUL after the value is tolerated, but one that starts
    // the line hides it.
    const Case cases[] = {
        {"[Email]\r\nEnable=1\r\n", 1},
        {"[email]\r\nENABLE=1\r\n", 1},
        {"[Email]\nEnable=0x1\n", 1},
        {"[Email]\rEnable=$1\r", 1},
        {"[Email]\r\nEnable= 1\r\n", 1},
        {"[Email]\r\nEnable=0X1f\r\n", 31},
        {"[Email]\r\nEnable=x10\r\n", 16},
        {"[Email]\r\nEnable=257\r\n", 257},
        {"[Email]\r\nEnable=-1\r\n", -1},
        {"[Email]\r\nEnable=1 \r\n", 0},
        {"[Email]\r\nEnable =1\r\n", 0},
        {"[Email]\r\nEnable=on\r\n", 0},
        {"[Email]\r\nEnable=\r\n", 0},
        {"[Email]\r\nEnable=0x\r\n", 0},
        {"[Email]\r\nEnable=0\r\n", 0},
        {"[Email]\r\nEnable=00x1\r\n", 0},
        {"[Email]\r\nEnable=0x-1\r\n", 0},
        {"[Email]\r\nEnable=0x0x1\r\n", 0},
        {"[Email]\r\nEnable=4294967295\r\n", 0},
        {"[Email]\r\nEnable=0xFFFFFFFF\r\n", -1},
        {"[Email]\r\nEnable=1=2\r\n", 0},
        {"[Email] \r\nEnable=1\r\n", 0},
        {" [Email]\r\nEnable=1\r\n", 0},
        {"[Other]\r\n [Email]\r\nEnable=1\r\n", 0},
        {"[Email]\r\n[Email] \r\nEnable=1\r\n", 1},
        {"[Email]\r\nX=1\r\n[Email]\r\nEnable=1\r\n", 0},
        {"[Email]\r\nEnable=2\r\nEnable=1\r\n", 2},
        {"Enable=1\r\n[Email]\r\n", 0},
        {"[Email]\r\n;Enable=1\r\n", 0},
        {"[Email]\r\n#Enable=1\r\nEnable=1\r\n", 1},
        {"[Email]\r\n\r\n\r\nEnable=1", 1},
        {"[Email]\r\nEnable\r\nEnable=1\r\n", 1},
        {std::string("[Email]\r\nEnable=1\0\r\n", 20), 1},
        {std::string("[Email]\r\n\0Enable=1\r\n", 20), 0},
        {"\xEF\xBB\xBF[Email]\r\nEnable=1\r\n", 1},
        {std::string("\xFF\xFE[\0E\0m\0a\0i\0l\0]\0\n\0E\0n\0a\0b\0l\0e\0=\0"
                     "7\0",
                     34),
         7},
        {"[Email]]\r\nEnable=1\r\n", 0},
        {"[]\r\nEnable=1\r\n[Email]\r\nEnable=3", 3},
        {"[\r\nEnable=1\r\n", 0},
        {"", 0},
    };
    // Files with a UTF-8 mark, or UTF-16 little-endian text with its mark and no final line break,
    // are read as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.file));
        EXPECT_EQ(EnableOf(c.file), c.value);
    }
    // A value that does not parse returns the given fallback, here 7.
    EXPECT_EQ(EnableOf("[Email]\r\nEnable=on\r\n", 7), 7);
    // No open, whatever the file held, leaves a handle behind.
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

// Section names keep their blanks and '=' signs and match without regard to case; [] is a section
// with an empty name, so the file has two sections.
TEST_F(Settings, SectionNamesMayHoldBlanksAndEqualsSigns) {
    windows.files.WriteWholeFile(kIni, "[a b=c]\r\nk=v w\r\n[]\r\nk=empty\r\n");
    auto settings = OpenSettingsFile(platform, kIni);
    EXPECT_EQ(settings->ReadSettingText("A B=C", "K", "none"), "v w");
    EXPECT_EQ(settings->ReadSettingText("", "k", "none"), "empty");
    EXPECT_EQ(settings->ReadSettingText("a b=c", "missing", "none"), "none");
    EXPECT_EQ(settings->ReadSettingText("missing", "k", "none"), "none");
    EXPECT_EQ(settings->Sections().LineCount(), 2);
    EXPECT_EQ(settings->FileName(), kIni);
}

// The value keeps its surrounding blanks and any later '=' signs, and an empty value returns "",
// not the default.
TEST_F(Settings, TheValueIsEverythingAfterTheFirstEqualsSign) {
    windows.files.WriteWholeFile(kIni, "[S]\r\nk= a = b \r\nempty=\r\n");
    auto settings = OpenSettingsFile(platform, kIni);
    EXPECT_EQ(settings->ReadSettingText("S", "k", "none"), " a = b ");
    EXPECT_EQ(settings->ReadSettingText("S", "empty", "none"), "");
}

// Each of these opens without raising and reads as a file with no sections.
TEST_F(Settings, AMissingFileOrAFolderReadsAsEmpty) {
    windows.files.MakeFolders("C:\\shared\\folder.ini");
    for (const char* path : {"C:\\shared\\missing.ini", "C:\\shared\\folder.ini", ""}) {
        auto settings = OpenSettingsFile(platform, path);
        EXPECT_EQ(settings->Sections().LineCount(), 0) << path;
        EXPECT_EQ(settings->ReadSettingInteger("Email", "Enable", 0), 0);
    }
}

// Unlike a missing file, a file another program holds for writing raises EFOpenError naming the
// path instead of reading as empty, and the failed open leaves no handle.
TEST_F(Settings, AFileHeldOpenForWritingCannotBeRead) {
    windows.files.WriteWholeFile(kIni, "[Email]\r\nEnable=1\r\n");
    platform::Handle writer = windows.files.OpenAsOtherProgram(
        kIni, platform::kGenericWrite, platform::kFileShareRead | platform::kFileShareWrite);
    try {
        OpenSettingsFile(platform, kIni);
        ADD_FAILURE() << "no failure";
    } catch (const EFOpenError& failure) {
        EXPECT_EQ(failure.Message(), std::string("Cannot open file ") + kIni);
    }
    windows.files.CloseAsOtherProgram(writer);
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

} // namespace
} // namespace palvex::files
