// Behaviours of the in-memory file system that the real one cannot show in
// the contract cases (reparse points, knobs); tests of other parts rely on
// them.
#include <gtest/gtest.h>

#include "files/file_ops.h"
#include "model/model_windows.h"

namespace palvex::model {
namespace {

TEST(ModelFiles, AReparsePointLeadsToItsTargetAndIsRemovedAlone) {
    ModelWindows windows;
    auto& files = windows.files;
    ASSERT_TRUE(files.MakeFolders("D:\\precious"));
    ASSERT_TRUE(files.WriteWholeFile("D:\\precious\\keep.dat", "k"));
    ASSERT_TRUE(files.MakeFolders("C:\\shared"));
    ASSERT_TRUE(files.MakeReparsePoint("C:\\shared\\7005", "D:\\precious"));

    platform::Dword attributes = files.GetFileAttributesA("C:\\shared\\7005");
    EXPECT_EQ(attributes &
                  (platform::kFileAttributeDirectory | platform::kFileAttributeReparsePoint),
              platform::kFileAttributeDirectory | platform::kFileAttributeReparsePoint);
    platform::FindData data;
    platform::Handle find = files.FindFirstFileA("C:\\shared\\*", &data);
    ASSERT_NE(find, platform::kInvalidHandleValue);
    while (data.fileName != "7005" && files.FindNextFileA(find, &data)) {
    }
    EXPECT_EQ(data.fileName, "7005");
    EXPECT_EQ(data.reserved0, platform::kIoReparseTagMountPoint);
    files.FindClose(find);

    EXPECT_EQ(*files.ReadWholeFile("C:\\shared\\7005\\keep.dat"), "k");
    EXPECT_EQ(files.ListFolder("C:\\shared\\7005"), (std::vector<std::string>{"keep.dat"}));
    EXPECT_FALSE(files.DeleteFileA("C:\\shared\\7005"));
    EXPECT_TRUE(files.RemoveDirectoryA("C:\\shared\\7005"));
    EXPECT_FALSE(files.Exists("C:\\shared\\7005"));
    EXPECT_EQ(*files.ReadWholeFile("D:\\precious\\keep.dat"), "k");
}

TEST(ModelFiles, RelativePathsFollowTheCurrentDirectory) {
    ModelWindows windows;
    auto& files = windows.files;
    files.MakeFolders("C:\\Windows\\system32");
    files.SetCurrentDirectory("C:\\Windows\\system32");
    EXPECT_TRUE(files.CreateDirectoryA("PalvexProManager"));
    EXPECT_TRUE(files.Exists("C:\\Windows\\system32\\PalvexProManager"));
    EXPECT_TRUE(files.WriteWholeFile("PalvexProManager\\GroupList.txt", ""));
    EXPECT_TRUE(files.Exists("..\\system32\\.\\palvexpromanager\\grouplist.txt"));
    EXPECT_TRUE(files.Exists("C:PalvexProManager\\GroupList.txt"));
    EXPECT_TRUE(files.Exists("\\Windows\\System32\\PalvexProManager"));
    EXPECT_FALSE(files.RemoveDirectoryA("C:\\Windows\\system32"));
    EXPECT_EQ(windows.errors.GetLastError(), platform::kErrorDirNotEmpty);
}

TEST(ModelFiles, AFailingCallCanBeArrangedAfterSomeThatSucceed) {
    ModelWindows windows;
    auto& files = windows.files;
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
    EXPECT_TRUE(files.AppendAsOtherProgram(other, "b\r\n"));
    EXPECT_TRUE(files.AppendAsOtherProgram(other, "c\r\n"));
    files.CloseAsOtherProgram(other);
    EXPECT_EQ(*files.ReadWholeFile("C:\\LastEvent.Txt"), "a\r\nb\r\nc\r\n");
}

} // namespace
} // namespace palvex::model
