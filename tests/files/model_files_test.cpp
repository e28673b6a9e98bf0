// Behaviours of the in-memory file system that the real one cannot show in
// the contract cases (reparse points, knobs); tests of other parts rely on
// them.
#include <gtest/gtest.h>

#include "files/file_ops.h"
#include "model/model_windows.h"

namespace palvex::model {
namespace {

// The reparse point is made in a folder on C: and aims at a folder on D:, so the last checks can
// tell that removing the link left the target and its file on D: in place.
TEST(ModelFiles, AReparsePointLeadsToItsTargetAndIsRemovedAlone) {
    ModelWindows windows;
    auto& files = windows.files;
    ASSERT_TRUE(files.MakeFolders("D:\\precious"));
    ASSERT_TRUE(files.WriteWholeFile("D:\\precious\\keep.dat", "k"));
    ASSERT_TRUE(files.MakeFolders("C:\\shared"));
    ASSERT_TRUE(files.MakeReparsePoint("C:\\shared\\7005", "D:\\precious"));

    // A reparse point to a folder must show both attribute bits at once; the mask keeps just those
    // two, so other bits the model sets do not matter.
    platform::Dword attributes = files.GetFileAttributesA("C:\\shared\\7005");
    EXPECT_EQ(attributes &
                  (platform::kFileAttributeDirectory | platform::kFileAttributeReparsePoint),
              platform::kFileAttributeDirectory | platform::kFileAttributeReparsePoint);
    platform::FindData data;
    platform::Handle find = files.FindFirstFileA("C:\\shared\\*", &data);
    ASSERT_NE(find, platform::kInvalidHandleValue);
    // Stops on the entry named 7005 or when the listing runs out; if it runs out, data still holds
    // the last entry seen and the check below fails.
    while (data.fileName != "7005" && files.FindNextFileA(find, &data)) {
    }
    EXPECT_EQ(data.fileName, "7005");
    // For a found reparse point the tag is carried in reserved0 of the find data, here the
    // mount-point tag.
    EXPECT_EQ(data.reserved0, platform::kIoReparseTagMountPoint);
    files.FindClose(find);

    EXPECT_EQ(*files.ReadWholeFile("C:\\shared\\7005\\keep.dat"), "k");
    EXPECT_EQ(files.ListFolder("C:\\shared\\7005"), (std::vector<std::string>{"keep.dat"}));
    // The link is a folder, so deleting it as a file fails; only RemoveDirectoryA takes it away,
    // and it takes the link alone, as the read from D: afterwards shows.
    EXPECT_FALSE(files.DeleteFileA("C:\\shared\\7005"));
    EXPECT_TRUE(files.RemoveDirectoryA("C:\\shared\\7005"));
    EXPECT_FALSE(files.Exists("C:\\shared\\7005"));
    EXPECT_EQ(*files.ReadWholeFile("D:\\precious\\keep.dat"), "k");
}

TEST(ModelFiles, RelativePathsFollowTheCurrentDirectory) {
    ModelWindows windows;
    auto& files = windows.files;
    files.MakeFolders("C:\\Windows\\system32");
    // After this, a path with no drive and no leading backslash starts from C:\Windows\system32.
    files.SetCurrentDirectory("C:\\Windows\\system32");
    EXPECT_TRUE(files.CreateDirectoryA("PalvexProManager"));
    EXPECT_TRUE(files.Exists("C:\\Windows\\system32\\PalvexProManager"));
    EXPECT_TRUE(files.WriteWholeFile("PalvexProManager\\GroupList.txt", ""));
    // Dot segments are resolved and names compare without regard to case: "..\\system32" goes up
    // to C:\Windows and back down, so this is the file written just above.
    EXPECT_TRUE(files.Exists("..\\system32\\.\\palvexpromanager\\grouplist.txt"));
    // A drive letter without a backslash is relative to the current directory, because C: is that
    // directory's drive.
    EXPECT_TRUE(files.Exists("C:PalvexProManager\\GroupList.txt"));
    // A leading backslash starts at the root of the current directory's drive.
    EXPECT_TRUE(files.Exists("\\Windows\\System32\\PalvexProManager"));
    // The folder now holds PalvexProManager, so the removal fails and the reason is left in the
    // model's last error.
    EXPECT_FALSE(files.RemoveDirectoryA("C:\\Windows\\system32"));
    EXPECT_EQ(windows.errors.GetLastError(), platform::kErrorDirNotEmpty);
}

TEST(ModelFiles, AFailingCallCanBeArrangedAfterSomeThatSucceed) {
    ModelWindows windows;
    auto& files = windows.files;
    // With a count of 1, one CreateDirectoryA call succeeds, the next fails with error 1234, and
    // calls after it succeed again, as the three checks below show.
    files.FailCall("CreateDirectoryA", 1234, 1);
    EXPECT_TRUE(files.CreateDirectoryA("C:\\a"));
    EXPECT_FALSE(files.CreateDirectoryA("C:\\b"));
    EXPECT_EQ(windows.errors.GetLastError(), 1234u);
    EXPECT_TRUE(files.CreateDirectoryA("C:\\b"));
}

TEST(ModelFiles, AnotherProgramCanAppendWhileTheFileIsShared) {
    ModelWindows windows;
    auto& files = windows.files;
    files.WriteWholeFile("C:\\LastEvent.Txt", "a\r\n");
    platform::Handle other =
        files.OpenAsOtherProgram("C:\\LastEvent.Txt", platform::kGenericWrite,
                                 platform::kFileShareRead | platform::kFileShareWrite);
    // Each append adds to the end of what is already there, so the file grows from "a\r\n" to
    // three lines.
    EXPECT_TRUE(files.AppendAsOtherProgram(other, "b\r\n"));
    EXPECT_TRUE(files.AppendAsOtherProgram(other, "c\r\n"));
    files.CloseAsOtherProgram(other);
    EXPECT_EQ(*files.ReadWholeFile("C:\\LastEvent.Txt"), "a\r\nb\r\nc\r\n");
}

// Names of one file in two folders, listed as each was given; a deletion
// through a handle removes the name that handle was opened by, whichever name
// came first, and never a name on another drive is made.
TEST(ModelFiles, AFileWithTwoNamesLosesOnlyTheNameItIsDeletedBy) {
    ModelWindows windows;
    auto& files = windows.files;
    ASSERT_TRUE(files.MakeFolders("C:\\outside"));
    ASSERT_TRUE(files.MakeFolders("C:\\shared"));
    ASSERT_TRUE(files.MakeFolders("D:\\other"));
    ASSERT_TRUE(files.WriteWholeFile("C:\\outside\\Keep.dat", "k"));
    // A second name on another drive is refused.
    EXPECT_FALSE(files.MakeHardLink("C:\\outside\\Keep.dat", "D:\\other\\x.dat"));
    // A folder cannot take a second name.
    EXPECT_FALSE(files.MakeHardLink("C:\\outside", "C:\\shared\\folder"));
    // A name that differs only in case within the same folder is the same name, so it is refused.
    EXPECT_FALSE(files.MakeHardLink("C:\\outside\\Keep.dat", "C:\\outside\\KEEP.DAT"));
    ASSERT_TRUE(files.MakeHardLink("C:\\outside\\Keep.dat", "C:\\shared\\Link.Dat"));
    // Each folder lists only the name given in it, with its case as given.
    EXPECT_EQ(files.ListFolder("C:\\shared"), std::vector<std::string>{"Link.Dat"});
    EXPECT_EQ(files.ListFolder("C:\\outside"), std::vector<std::string>{"Keep.dat"});

    for (const char* name : {"C:\\shared\\Link.Dat", "C:\\outside\\Keep.dat"}) {
        SCOPED_TRACE(name);
        platform::Handle file = files.CreateFileA(
            name, platform::kDelete | platform::kFileReadAttributes,
            platform::kFileShareRead | platform::kFileShareDelete, platform::kOpenExisting, 0);
        ASSERT_NE(file, platform::kInvalidHandleValue);
        // Setting the disposition flag to 1 marks the file for deletion; the name is checked only
        // once the handle is closed.
        platform::FileDispositionInfo deletion{1};
        ASSERT_TRUE(files.SetFileInformationByHandle(file, platform::kFileDispositionInfo,
                                                     &deletion, sizeof deletion));
        ASSERT_TRUE(files.CloseHandle(file));
        EXPECT_FALSE(files.Exists(name));
        // name[3] is the first letter after "C:\\", 's' for the shared name, so other is always
        // the name not just deleted.
        const char* other = name[3] == 's' ? "C:\\outside\\Keep.dat" : "C:\\shared\\Link.Dat";
        EXPECT_EQ(files.ReadWholeFile(other), std::optional<std::string>("k"));
        // Giving the deleted name back makes both names exist again for the next turn of the loop.
        ASSERT_TRUE(files.MakeHardLink(other, name));
    }
}

// A drive whose times are kept in steps: times set through a handle and
// times stamped by a write are kept rounded as asked; other drives keep them
// exactly.
TEST(ModelFiles, ADriveCanKeepTimesInCoarseSteps) {
    struct Case {
        std::uint64_t step;
        bool roundUp;
        std::uint64_t kept;
        std::uint64_t written;
    };
    // 2,000,000,000 is 100 steps of 20,000,000 and 20,000 steps of 100,000, so base+7 rounds to
    // either base or base plus one step.
    const std::uint64_t base = 100000000ull * 20; // a multiple of every step
    // Worked: with step 20,000,000 rounding up, base+7 is kept as base+20,000,000 and rounding
    // down keeps base; with step 1 nothing changes, so the set time stays base+7 and the write
    // stamp stays base+3.
    const Case cases[] = {
        {20000000, true, base + 20000000, base + 20000000},
        {20000000, false, base, base},
        {100000, true, base + 100000, base + 100000},
        {100000, false, base, base},
        {1, true, base + 7, base + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + (c.roundUp ? " up" : " down"));
        ModelWindows windows;
        auto& files = windows.files;
        // Only drive C: is given steps; D: below serves as the drive that keeps times exactly.
        files.SetTimeResolution('C', c.step, c.roundUp);
        ASSERT_TRUE(files.MakeFolders("D:\\"));
        for (const char* path : {"C:\\f.dat", "D:\\f.dat"}) {
            ASSERT_TRUE(files.WriteWholeFile(path, "x"));
            platform::Handle file = files.CreateFileA(path, platform::kFileWriteAttributes, 0,
                                                      platform::kOpenExisting, 0);
            ASSERT_NE(file, platform::kInvalidHandleValue);
            // The third field, base+7, is the one read back below as the last write time.
            platform::FileBasicInfo basic{0, 0, static_cast<std::int64_t>(base + 7), 0, 0};
            ASSERT_TRUE(files.SetFileInformationByHandle(file, platform::kFileBasicInfo, &basic,
                                                         sizeof basic));
            files.CloseHandle(file);
            platform::FileTime time = files.LastWriteTime(path).value();
            // The two Dword halves are joined into one 64-bit count, the high half shifted up by
            // 32.
            std::uint64_t ticks = (std::uint64_t{time.highDateTime} << 32) | time.lowDateTime;
            EXPECT_EQ(ticks, path[0] == 'C' ? c.kept : base + 7) << path;
        }
        // SetNow takes the low half first, then the high one; base+3 is below 2^32, so the high
        // half is 0.
        files.SetNow(platform::FileTime{static_cast<platform::Dword>(base + 3),
                                        static_cast<platform::Dword>((base + 3) >> 32)});
        // This write stamps the file with the model's now, base+3, rounded the same way as a time
        // set through a handle.
        ASSERT_TRUE(files.WriteWholeFile("C:\\f.dat", "y"));
        platform::FileTime time = files.LastWriteTime("C:\\f.dat").value();
        std::uint64_t ticks = (std::uint64_t{time.highDateTime} << 32) | time.lowDateTime;
        EXPECT_EQ(ticks, c.written);
    }
}

} // namespace
} // namespace palvex::model
