/*
 * Tests ReadStatusFiles, which fills a StatusFacts from GroupList.txt, LastEvent.Txt and
 * Cmdbuffer.Dat in the shared folder of a modelled Windows file system. The group list has to be
 * read whatever byte order mark it carries. A symbolic link planted under any of the three names
 * is read as the link itself, so no target's content reaches the facts. A missing file leaves its
 * optional empty with the system's reason text. For the mailbox, only its first byte is looked at.
 */
#include "ctl/status_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model_windows.h"

namespace palvex::ctl {
namespace {

constexpr const char* kFolder = "C:\\Users\\Public\\PalvexProManager\\";

// The mark comes first: FF FE for little-endian and FE FF for big-endian. Then each ASCII
// character becomes one 16-bit unit with a zero high byte; '7' little-endian is '7' then '\0'.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

class StatusFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(model.files.MakeFolders(kFolder));
        ASSERT_TRUE(model.files.MakeFolders("C:\\Victim"));
    }

    void Write(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(model.files.WriteWholeFile(kFolder + name, bytes));
    }

    // A new StatusFacts on each call keeps an earlier read's fields out of the next.
    StatusFacts Read() {
        StatusFacts facts;
        ReadStatusFiles(platform, kFolder, &facts);
        return facts;
    }

    model::ModelWindows model;
    platform::Platform platform = model.platform();
};

TEST_F(StatusFilesTest, AGroupListSavedWithAByteOrderMarkNamesItsPorts) {
    const std::string text = "7001\r\n7002\r\n7003\r\n";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"no mark", text},
        {"UTF-8", "\xEF\xBB\xBF" + text},
        {"UTF-16 little-endian", Utf16(text, false)},
        {"UTF-16 big-endian", Utf16(text, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("GroupList.txt", c.bytes);
        StatusFacts facts = Read();
        ASSERT_TRUE(facts.groupList.has_value()) << facts.groupListError;
        EXPECT_EQ(ListedPorts(*facts.groupList), (std::vector<std::int32_t>{7001, 7002, 7003}));
    }
}

TEST_F(StatusFilesTest, ALinkInTheSharedFolderIsReadAsTheLinkItself) {
    ASSERT_TRUE(model.files.WriteWholeFile("C:\\Victim\\list.txt", "7444\r\n"));
    ASSERT_TRUE(model.files.WriteWholeFile("C:\\Victim\\events.txt", "secret line\r\n"));
    ASSERT_TRUE(model.files.WriteWholeFile("C:\\Victim\\command.dat", "\x03"));
    for (const auto& [name, target] : {std::pair{"GroupList.txt", "C:\\Victim\\list.txt"},
                                       std::pair{"LastEvent.Txt", "C:\\Victim\\events.txt"},
                                       std::pair{"Cmdbuffer.Dat", "C:\\Victim\\command.dat"}}) {
        ASSERT_TRUE(model.files.MakeReparsePoint(kFolder + std::string(name), target,
                                                 platform::kIoReparseTagSymlink));
    }

    StatusFacts facts = Read();

    // Either no list or an empty one passes; only the target's port 7444 must not appear.
    if (facts.groupList) {
        EXPECT_EQ(ListedPorts(*facts.groupList), std::vector<std::int32_t>{});
    }
    if (facts.lastEvents) {
        EXPECT_EQ(*facts.lastEvents, std::vector<std::string>{});
    }
    // The mailbox link counts as a waiting command, but the target's byte 3 is not taken as its
    // code.
    EXPECT_TRUE(facts.commandWaiting);
    EXPECT_FALSE(facts.waitingCommand.has_value());
}

TEST_F(StatusFilesTest, MissingFilesSayWhyAndAWaitingCommandShowsItsFirstByte) {
    StatusFacts none = Read();
    EXPECT_FALSE(none.groupList.has_value());
    EXPECT_EQ(none.groupListError, "File not found");
    EXPECT_FALSE(none.lastEvents.has_value());
    EXPECT_EQ(none.lastEventsError, "File not found");
    EXPECT_FALSE(none.commandWaiting);

    // A mailbox padded to gibibytes costs one byte to look at.
    Write("Cmdbuffer.Dat", "\x05");
    // 3ull << 30 makes the file report 3 GiB, while waitingCommand still comes from its first
    // byte, 5.
    ASSERT_TRUE(model.files.PresentSize(std::string(kFolder) + "Cmdbuffer.Dat", 3ull << 30));
    Write("LastEvent.Txt", "one\r\ntwo\r\nthree\r\n");
    StatusFacts some = Read();
    EXPECT_TRUE(some.commandWaiting);
    EXPECT_EQ(some.waitingCommand, std::optional<std::uint8_t>(5));
    // Lines are split at CRLF, and the line ends are not kept.
    EXPECT_EQ(some.lastEvents, (std::vector<std::string>{"one", "two", "three"}));
}

} // namespace
} // namespace palvex::ctl
