#include <gtest/gtest.h>

#include <cstring>

#include "files/file_ops.h"
#include "files/text_buffer.h"
#include "model/model_windows.h"

namespace palvex::files {
namespace {

TEST(DirectoryPartOf, KeepsThePathUpToItsLastBackslashOrColon) {
    model::ModelWindows windows;
    auto platform = windows.platform();
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Dir\\prog.exe", "C:\\Dir\\"},
        {"C:prog.exe", "C:"},
        {"prog.exe", ""},
        {"", ""},
        {"C:\\Dir\\", "C:\\Dir\\"},
        {"\\\\server\\share\\x", "\\\\server\\share\\"},
        {"a:b\\c:d", "a:b\\c:"},
        {"\\", "\\"},
    };
    for (const auto& [path, folder] : cases) {
        EXPECT_EQ(DirectoryPartOf(platform, path), folder) << path;
    }
}

// In a double-byte code page, 0x5C can be the second byte of a character
// (as in Shift JIS), and then it is no folder separator.
TEST(DirectoryPartOf, SkipsSecondBytesOfDoubleByteCharacters) {
    model::ModelWindows windows;
    windows.text.SetLeadByte(0x83);
    windows.text.SetLeadByte(0x95);
    auto platform = windows.platform();
    EXPECT_EQ(DirectoryPartOf(platform, "C:\\a\\\x83\\x.txt"), "C:\\a\\");
    EXPECT_EQ(DirectoryPartOf(platform, "C:\\\x95\\\\x.txt"), "C:\\\x95\\\\");
    EXPECT_EQ(DirectoryPartOf(platform, "\x83:x"), "");
    // A lead byte at the very end has no second byte to swallow.
    EXPECT_EQ(DirectoryPartOf(platform, "C:\\d\\\x83"), "C:\\d\\");
}

TEST(TextBuffers, CopyStopsAtTheFirstZeroAndTerminates) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CopyTextToBuffer(buffer, "abc"), buffer);
    EXPECT_EQ(std::memcmp(buffer, "abc\0x", 5), 0);
    std::memset(buffer, 'x', sizeof buffer);
    CopyTextToBuffer(buffer, std::string("ab\0cd", 5));
    EXPECT_EQ(std::memcmp(buffer, "ab\0x", 4), 0);
    CopyTextToBuffer(buffer, "");
    EXPECT_EQ(buffer[0], '\0');
}

TEST(TextBuffers, TextFromBufferTakesAllBytesWhenNoZeroIsAmongThem) {
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(TextFromBuffer(full, 4), "abcd");
    EXPECT_EQ(TextFromBuffer(full, 2), "ab");
    EXPECT_EQ(TextFromBuffer("ab\0cd", 5), "ab");
    EXPECT_EQ(TextFromBuffer("\0", 1), "");
    EXPECT_EQ(TextFromBuffer(full, 0), "");
}

} // namespace
} // namespace palvex::files
