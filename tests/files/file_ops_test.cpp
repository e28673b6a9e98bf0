/*
 * Checks the file helpers of files/file_ops.h against the in-memory Windows model: presence
 * checks, creating, truncating, opening with access and share fields, reading, writing, seeking,
 * removing files and making folders. Every fixture test starts from one folder holding one file,
 * and most end by asserting that the model reports no open handles, so a helper that opens a
 * handle must close it on every path, failures included. The last tests cover the texts
 * EInOutError gives each code and the owned-handle wrappers, which close a handle at most once and
 * keep the caller's last error.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "files/failures.h"
#include "files/file_ops.h"
#include "model/model_windows.h"
#include "platform/owned_handle.h"

namespace palvex::files {
namespace {

using platform::kInvalidHandleValue;

// Each test starts with C:\data holding file.txt, whose seven bytes are "content".
class FileOps : public ::testing::Test {
protected:
    FileOps() {
        windows.files.MakeFolders("C:\\data");
        windows.files.WriteWholeFile("C:\\data\\file.txt", "content");
    }

    model::ModelWindows windows;
    // Declared after windows so that the model is fully built before platform() is called on it;
    // swapping the two members would call it on an unconstructed object.
    platform::Platform platform = windows.platform();
};

// Names match without regard to case and may be wildcard patterns; a folder, a missing file, a
// missing parent and the empty path all count as absent.
TEST_F(FileOps, FileIsPresentForFilesOfAnyDate) {
    EXPECT_TRUE(FileIsPresent(platform, "C:\\data\\file.txt"));
    EXPECT_TRUE(FileIsPresent(platform, "C:\\DATA\\FILE.TXT"));
    EXPECT_TRUE(FileIsPresent(platform, "C:\\data\\*.txt"));
    EXPECT_FALSE(FileIsPresent(platform, "C:\\data"));
    EXPECT_FALSE(FileIsPresent(platform, "C:\\data\\missing.txt"));
    EXPECT_FALSE(FileIsPresent(platform, "C:\\nofolder\\file.txt"));
    EXPECT_FALSE(FileIsPresent(platform, ""));

    // The loop sets extreme last-write times, among them zero and a high part of 0x7FFFFFFF, to
    // show that the answer never depends on the file's date.
    for (const platform::FileTime& time :
         {model::MakeFileTime(1979, 12, 31, 23, 59, 59), model::MakeFileTime(2108, 1, 1),
          platform::FileTime{0, 0}, platform::FileTime{0xFFFFFFFFu, 0x7FFFFFFFu}}) {
        SCOPED_TRACE(time.highDateTime);
        windows.files.SetLastWriteTime("C:\\data\\file.txt", time);
        EXPECT_TRUE(FileIsPresent(platform, "C:\\data\\file.txt"));
    }
    // The presence checks, true or false, must leave no handle open.
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

// A new path yields an empty file; an existing file or a folder yields the invalid handle.
TEST_F(FileOps, CreateNewFileNeverTouchesAnExistingFile) {
    FileHandle created = CreateNewFile(platform, "C:\\data\\new.txt");
    ASSERT_NE(created, platform::kInvalidHandleValue);
    CloseFileHandle(platform, created);
    EXPECT_EQ(windows.files.ReadWholeFile("C:\\data\\new.txt"), "");

    // Even with a zero write time the existing file is refused, the last error is 80 and its
    // content stays as it was.
    windows.files.SetLastWriteTime("C:\\data\\file.txt", platform::FileTime{0, 0});
    EXPECT_EQ(CreateNewFile(platform, "C:\\data\\file.txt"), platform::kInvalidHandleValue);
    EXPECT_EQ(windows.errors.GetLastError(), 80u);
    EXPECT_EQ(windows.files.ReadWholeFile("C:\\data\\file.txt"), "content");
    EXPECT_EQ(CreateNewFile(platform, "C:\\data"), platform::kInvalidHandleValue);
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

// A trailing backslash and the bare drive root both count as folders.
TEST_F(FileOps, DirectoryIsPresentOnlyForFolders) {
    EXPECT_TRUE(DirectoryIsPresent(platform, "C:\\data"));
    EXPECT_TRUE(DirectoryIsPresent(platform, "C:\\data\\"));
    EXPECT_TRUE(DirectoryIsPresent(platform, "C:\\"));
    EXPECT_FALSE(DirectoryIsPresent(platform, "C:\\data\\file.txt"));
    EXPECT_FALSE(DirectoryIsPresent(platform, "C:\\missing"));
}

// The handle reads and writes: after writing "ab" and seeking back to 0 it reads those 2 bytes,
// and it shares nothing with other opens.
TEST_F(FileOps, CreateOrTruncateEmptiesAFileUnlessSomeoneHoldsIt) {
    FileHandle file = CreateOrTruncateFile(platform, "C:\\data\\file.txt");
    ASSERT_NE(file, kInvalidHandleValue);
    EXPECT_EQ(WriteFileBytes(platform, file, "ab", 2), 2);
    EXPECT_EQ(SetFilePosition(platform, file, 0, kFromBeginning), 0u);
    char buffer[8] = {};
    EXPECT_EQ(ReadFileBytes(platform, file, buffer, sizeof buffer), 2);
    // Nobody else may open it meanwhile, not even to read.
    EXPECT_EQ(OpenExistingFile(platform, "C:\\data\\file.txt", kOpenRead | kShareDenyNone),
              kInvalidHandleValue);
    CloseFileHandle(platform, file);
    EXPECT_EQ(*windows.files.ReadWholeFile("C:\\data\\file.txt"), "ab");

    // Another program holding the file for reading, sharing only reads, makes the truncating open
    // fail with a sharing violation and leaves "ab" in place.
    platform::Handle other = windows.files.OpenAsOtherProgram(
        "C:\\data\\file.txt", platform::kGenericRead, platform::kFileShareRead);
    EXPECT_EQ(CreateOrTruncateFile(platform, "C:\\data\\file.txt"), kInvalidHandleValue);
    EXPECT_EQ(platform.errors.GetLastError(), platform::kErrorSharingViolation);
    windows.files.CloseAsOtherProgram(other);
    EXPECT_EQ(*windows.files.ReadWholeFile("C:\\data\\file.txt"), "ab");
    // A missing parent folder also fails, and no failed open leaves a handle behind.
    EXPECT_EQ(CreateOrTruncateFile(platform, "C:\\nofolder\\x.txt"), kInvalidHandleValue);
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

// The open mode's access and share fields against another program that
// holds the file open for reading and lets others read only.
TEST_F(FileOps, OpenModesGrantTheirAccessAndSharing) {
    // A mode with whether it opens beside a program that holds read access and shares reading
    // only, and whether it opens beside one that holds write access and shares reading and
    // writing.
    struct Case {
        std::uint16_t mode;
        bool opensBesideAReader;
        bool opensBesideAWriter;
    };
    // Worked case: kOpenRead | kShareDenyWrite opens beside the reader, which shares reads and
    // does not write, but not beside the writer, whose write access it denies. kOpenRead |
    // kShareDenyRead is the reverse: the reader holds the read access it denies, while the writer
    // holds none. Any write request fails beside the reader, which shares reads only, and plain
    // kOpenRead behaves like kShareExclusive.
    const Case cases[] = {
        {kOpenRead | kShareExclusive, false, false}, {kOpenRead, false, false},
        {kOpenRead | kShareDenyWrite, true, false},  {kOpenRead | kShareDenyNone, true, true},
        {kOpenWrite | kShareDenyNone, false, true},  {kOpenReadWrite | kShareDenyNone, false, true},
        {kOpenRead | kShareDenyRead, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        for (bool writer : {false, true}) {
            platform::Handle other = windows.files.OpenAsOtherProgram(
                "C:\\data\\file.txt", writer ? platform::kGenericWrite : platform::kGenericRead,
                writer ? platform::kFileShareRead | platform::kFileShareWrite
                       : platform::kFileShareRead);
            // A failed open is closed as well, which the invalid-handle test below shows is
            // harmless.
            FileHandle file = OpenExistingFile(platform, "C:\\data\\file.txt", c.mode);
            EXPECT_EQ(file != kInvalidHandleValue,
                      writer ? c.opensBesideAWriter : c.opensBesideAReader)
                << (writer ? "beside a writer" : "beside a reader");
            CloseFileHandle(platform, file);
            windows.files.CloseAsOtherProgram(other);
        }
    }
    // A missing file leaves the file-not-found error for the caller.
    EXPECT_EQ(OpenExistingFile(platform, "C:\\data\\missing.txt", kOpenRead), kInvalidHandleValue);
    EXPECT_EQ(platform.errors.GetLastError(), platform::kErrorFileNotFound);
    // Fields outside the table are refused, not guessed at.
    EXPECT_EQ(OpenExistingFile(platform, "C:\\data\\file.txt", 0x0003), kInvalidHandleValue);
    EXPECT_EQ(OpenExistingFile(platform, "C:\\data\\file.txt", 0x0050), kInvalidHandleValue);
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

// Read and write return -1 and leave the buffer untouched, seeking returns 0xFFFFFFFF, and closing
// does nothing.
TEST_F(FileOps, TheInvalidHandleIsHarmless) {
    char buffer[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(ReadFileBytes(platform, kInvalidHandleValue, buffer, sizeof buffer), -1);
    EXPECT_EQ(std::string(buffer, 4), "keep");
    EXPECT_EQ(WriteFileBytes(platform, kInvalidHandleValue, buffer, sizeof buffer), -1);
    EXPECT_EQ(SetFilePosition(platform, kInvalidHandleValue, 0, kFromBeginning), 0xFFFFFFFFu);
    CloseFileHandle(platform, kInvalidHandleValue);
}

// Over the seven bytes "content", seeking to 3 and reading up to 16 bytes gives the 4 bytes
// "tent"; a read at the end gives 0, not -1.
TEST_F(FileOps, ReadsAndWritesReportCountsOrMinusOne) {
    FileHandle file = OpenExistingFile(platform, "C:\\data\\file.txt", kOpenRead);
    char buffer[16] = {};
    EXPECT_EQ(SetFilePosition(platform, file, 3, kFromBeginning), 3u);
    EXPECT_EQ(ReadFileBytes(platform, file, buffer, 16), 4);
    EXPECT_EQ(std::string(buffer, 4), "tent");
    EXPECT_EQ(ReadFileBytes(platform, file, buffer, 16), 0);
    // Two back from the end of 7 bytes is 5; ten back from 5 would be -5, so that seek fails with
    // 0xFFFFFFFF.
    EXPECT_EQ(SetFilePosition(platform, file, -2, kFromEnd), 5u);
    EXPECT_EQ(SetFilePosition(platform, file, -10, kFromCurrent), 0xFFFFFFFFu);
    // Writing through a handle opened only for reading fails with -1.
    EXPECT_EQ(WriteFileBytes(platform, file, "x", 1), -1);
    // The model fails the next ReadFile with code 23; the helper returns -1 and leaves the
    // buffer's '#' bytes as they were.
    windows.files.FailCall("ReadFile", 23);
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ReadFileBytes(platform, file, buffer, 16), -1);
    EXPECT_EQ(buffer[0], '#');
    CloseFileHandle(platform, file);
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

// A file is removed once, after which removal returns false; a folder is never removed.
TEST_F(FileOps, RemoveFileDeletesFilesOnly) {
    EXPECT_TRUE(RemoveFile(platform, "C:\\data\\file.txt"));
    EXPECT_FALSE(windows.files.Exists("C:\\data\\file.txt"));
    EXPECT_FALSE(RemoveFile(platform, "C:\\data\\file.txt"));
    EXPECT_FALSE(RemoveFile(platform, "C:\\data"));
    EXPECT_TRUE(windows.files.Exists("C:\\data"));
}

// One missing level is created; each failure raises EInOutError carrying the system code and that
// code's message.
TEST_F(FileOps, MakeDirectoryCreatesOneLevelOrRaisesWithTheSystemCode) {
    MakeDirectory(platform, "C:\\data\\new");
    EXPECT_TRUE(DirectoryIsPresent(platform, "C:\\data\\new"));

    struct Case {
        std::string path;
        std::int32_t code;
        std::string message;
    };
    windows.files.SetProtected("C:\\data");
    // An existing folder or file gives 183 with its generic message, a missing middle folder gives
    // 3, and a folder inside the protected parent gives 5.
    const Case cases[] = {
        {"C:\\data\\new", 183, "I/O error 183"},
        {"C:\\data\\file.txt", 183, "I/O error 183"},
        {"C:\\data\\a\\b", 3, "Invalid filename"},
        {"C:\\data\\locked", 5, "File access denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            MakeDirectory(platform, c.path);
            ADD_FAILURE() << "no failure";
        } catch (const EInOutError& failure) {
            EXPECT_EQ(failure.ErrorCode(), c.code);
            EXPECT_EQ(failure.Message(), c.message);
        }
    }
    // The failed nested creation made no part of its path.
    EXPECT_FALSE(windows.files.Exists("C:\\data\\a"));
}

// Only the listed codes have their own texts; any other code, zero and negatives included, reads
// "I/O error " followed by the number, and what() returns the same text as Message().
TEST(InOutError, MessagesFollowTheCode) {
    const std::pair<std::int32_t, std::string> cases[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {183, "I/O error 183"},
        {0, "I/O error 0"},
        {32, "I/O error 32"},
        {-1, "I/O error -1"},
    };
    for (const auto& [code, message] : cases) {
        EInOutError failure(code);
        EXPECT_EQ(failure.Message(), message);
        EXPECT_EQ(failure.ErrorCode(), code);
        EXPECT_STREQ(failure.what(), message.c_str());
    }
}

// A file handle and a find handle each close through their own API when their scope ends, and only
// once.
TEST(OwnedHandle, ClosesOnceThroughItsKindAndKeepsTheLastError) {
    model::ModelWindows windows;
    auto platform = windows.platform();
    windows.files.WriteWholeFile("C:\\f.txt", "x");
    {
        platform::OwnedFileHandle file(platform.files, platform.errors,
                                       OpenExistingFile(platform, "C:\\f.txt", kOpenRead));
        platform::FindData data;
        platform::OwnedFindHandle find(platform.files, platform.errors,
                                       platform.files.FindFirstFileA("C:\\*", &data));
        EXPECT_TRUE(file.IsValid());
        EXPECT_TRUE(find.IsValid());
        // The move leaves the source empty, so the count stays at 2 and the handle is closed only
        // by the destination.
        platform::OwnedFileHandle moved = std::move(file);
        EXPECT_FALSE(file.IsValid());
        EXPECT_EQ(windows.files.OpenHandleCount(), 2u);
        platform.errors.SetLastError(1234);
    }
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
    // Closing at the end of the scope keeps the 1234 set inside it.
    EXPECT_EQ(platform.errors.GetLastError(), 1234u);
}

// Both the invalid handle value and 0 mean no handle: wrappers of either are invalid and never
// call CloseHandle.
TEST(OwnedHandle, NeverClosesTheValuesThatMeanNoHandleNorOneReleased) {
    model::ModelWindows windows;
    auto platform = windows.platform();
    for (platform::Handle none : {platform::kInvalidHandleValue, platform::Handle{0}}) {
        platform::OwnedProcessHandle process(platform.processes, platform.errors, none);
        EXPECT_FALSE(process.IsValid());
    }
    EXPECT_EQ(windows.processes.Calls("CloseHandle"), 0u);

    platform::Dword id = windows.processes.AddProcess("a.exe");
    platform::Handle raw = platform.processes.OpenProcess(platform::kProcessTerminate, false, id);
    {
        platform::OwnedProcessHandle process(platform.processes, platform.errors, raw);
        // Release returns the raw handle and empties the wrapper, so leaving the scope does not
        // close it; the caller closes it below.
        EXPECT_EQ(process.Release(), raw);
        EXPECT_FALSE(process.IsValid());
    }
    EXPECT_EQ(windows.processes.OpenHandles(), 1u);
    EXPECT_TRUE(platform.processes.CloseHandle(raw));
}

} // namespace
} // namespace palvex::files
