/*
 * Contract tests that pin down how the platform's file calls behave: their results, last-error
 * codes and side effects for creating, opening, sharing, moving, deleting, searching, seeking and
 * date conversion. Each test drives calls through the fixture's Files() object on names that
 * Path() turns into scratch-folder paths, and reads LastError() directly after the call being
 * checked. Tables of cases run in loops, and SCOPED_TRACE labels the row that failed. Where Wine
 * behaves differently, UnderWine() makes a test skip or narrow its checks.
 */
#include <set>
#include <vector>

#include "contract/contract_fixture.h"

namespace palvex::contract {
namespace {

using platform::Dword;
using platform::Handle;
using platform::kInvalidHandleValue;

// Short names for the access and share bits that the sharing table combines row by row.
constexpr Dword kRead = platform::kGenericRead;
constexpr Dword kWrite = platform::kGenericWrite;
constexpr Dword kShareRead = platform::kFileShareRead;
constexpr Dword kShareWrite = platform::kFileShareWrite;
constexpr Dword kShareDelete = platform::kFileShareDelete;

// A name in the scratch folder and the code a call on it fails with.
struct PathError {
    // Relative to the scratch folder, with backslash separators.
    const char* path;
    Dword error;
};

// Adds to the shared Contract fixture only the create-always helper that several tests use to make
// or empty a file.
class FileContract : public Contract {
protected:
    // Creates or empties a file for reading and writing, shared with no one.
    Handle CreateAlways(const std::string& name,
                        Dword attributes = platform::kFileAttributeNormal) {
        // Share mode 0 makes this open fail with a sharing violation while another handle on the
        // file is open, as the held-file test checks.
        return Files().CreateFileA(Path(name), kRead | kWrite, 0, platform::kCreateAlways,
                                   attributes);
    }
};

TEST_F(FileContract, CreateAlwaysMakesOrEmptiesAFileAndSaysWhichItDid) {
    Handle file = CreateAlways("a.txt");
    ASSERT_NE(file, kInvalidHandleValue);
    // A fresh create leaves the last error at zero, which is how a caller tells it apart from the
    // emptying case below.
    EXPECT_EQ(LastError(), 0u);
    Dword written = 0;
    ASSERT_TRUE(Files().WriteFile(file, "hello", 5, &written));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(Files().CloseHandle(file));
    EXPECT_EQ(ReadAll("a.txt"), "hello");

    // Names ignore case, so A.TXT reaches the file made as a.txt: CreateAlways opens it, reports
    // already-exists, and empties it, so ReadAll of a.txt then returns an empty string.
    file = CreateAlways("A.TXT");
    ASSERT_NE(file, kInvalidHandleValue);
    EXPECT_EQ(LastError(), platform::kErrorAlreadyExists);
    EXPECT_TRUE(Files().CloseHandle(file));
    EXPECT_EQ(ReadAll("a.txt"), "");
}

TEST_F(FileContract, MissingFilesAndFoldersGiveTheirOwnCodes) {
    struct Case {
        const char* path;
        Dword disposition;
        Dword error;
    };
    // A missing final name gives file-not-found, while a missing folder on the way gives
    // path-not-found. The third row shows that even a disposition that creates cannot make the
    // missing folder.
    const Case cases[] = {
        {"missing.txt", platform::kOpenExisting, platform::kErrorFileNotFound},
        {"nofolder\\missing.txt", platform::kOpenExisting, platform::kErrorPathNotFound},
        {"nofolder\\new.txt", platform::kCreateAlways, platform::kErrorPathNotFound},
        {"missing.txt", platform::kTruncateExisting, platform::kErrorFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Files().CreateFileA(Path(c.path), kRead | kWrite, 0, c.disposition,
                                      platform::kFileAttributeNormal),
                  kInvalidHandleValue);
        EXPECT_EQ(LastError(), c.error);
    }
    // GetFileAttributesA reports the same two codes, with kInvalidFileAttributes as its failure
    // value.
    EXPECT_EQ(Files().GetFileAttributesA(Path("missing.txt")), platform::kInvalidFileAttributes);
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
    EXPECT_EQ(Files().GetFileAttributesA(Path("nofolder\\x")), platform::kInvalidFileAttributes);
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
}

TEST_F(FileContract, NamesIgnoreCaseAndTrailingDots) {
    MakeFile("Data.Txt", "x");
    // Trailing dots, and a trailing run of dots and spaces, are dropped from the name, so
    // "Data.Txt. ." still reaches Data.Txt.
    for (const char* name : {"data.txt", "DATA.TXT", "Data.Txt.", "Data.Txt. ."}) {
        SCOPED_TRACE(name);
        Handle file = Open(name, kRead, kShareRead);
        EXPECT_NE(file, kInvalidHandleValue);
        Files().CloseHandle(file);
    }
    platform::FindData data;
    Handle find = Files().FindFirstFileA(Path("DATA.TXT"), &data);
    ASSERT_NE(find, kInvalidHandleValue);
    // The search returns the name in the case it was made with, not the case of the pattern.
    EXPECT_EQ(data.fileName, "Data.Txt");
    EXPECT_TRUE(Files().FindClose(find));
}

// An open is refused with 32 when it asks for access that an open handle
// does not share, or when it does not share what an open handle uses.
TEST_F(FileContract, SharingModesDecideWhetherASecondOpenSucceeds) {
    struct Case {
        Dword heldAccess, heldShare, access, share;
        bool opens;
    };
    // Row three: the held handle shares only reading, so a second open asking for writing is
    // refused. Row seven: the held handle writes, and the second open shares only reading, so it
    // is refused even though the held handle shares both. The last row holds a handle with no
    // access at all, which blocks nothing even with no sharing.
    const Case cases[] = {
        {kRead, kShareRead, kRead, kShareRead, true},
        {kRead, kShareRead, kRead, kShareRead | kShareWrite, true},
        {kRead, kShareRead, kWrite, kShareRead | kShareWrite, false},
        {kRead, kShareRead | kShareWrite, kRead | kWrite, kShareRead | kShareWrite, true},
        {kRead, 0, kRead, kShareRead | kShareWrite, false},
        {kRead | kWrite, 0, kRead, kShareRead | kShareWrite, false},
        {kWrite, kShareRead | kShareWrite, kRead, kShareRead, false},
        {kWrite, kShareRead | kShareWrite, kRead, kShareRead | kShareWrite, true},
        {kRead, kShareRead | kShareWrite, kRead, 0, false},
        {0, 0, kRead, 0, true},
    };
    MakeFile("shared.txt", "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.heldAccess << "/" << c.heldShare
                                          << " then " << c.access << "/" << c.share);
        // Each row opens and closes both of its handles, so no handle from one row affects the
        // next.
        Handle held = Open("shared.txt", c.heldAccess, c.heldShare);
        ASSERT_NE(held, kInvalidHandleValue);
        Handle second = Open("shared.txt", c.access, c.share);
        if (c.opens) {
            EXPECT_NE(second, kInvalidHandleValue);
            Files().CloseHandle(second);
        } else {
            EXPECT_EQ(second, kInvalidHandleValue);
            EXPECT_EQ(LastError(), platform::kErrorSharingViolation);
        }
        Files().CloseHandle(held);
    }
}

TEST_F(FileContract, AFileHeldWithoutSharingCannotBeRecreatedOrDeleted) {
    MakeFile("held.txt", "keep");
    Handle held = Open("held.txt", kRead, kShareRead);
    ASSERT_NE(held, kInvalidHandleValue);
    // CreateAlways asks for write access and shares nothing, so while a reader that shares only
    // reading is open it fails with a sharing violation and does not empty the file.
    EXPECT_EQ(CreateAlways("held.txt"), kInvalidHandleValue);
    EXPECT_EQ(LastError(), platform::kErrorSharingViolation);
    // Deleting is refused while an open handle does not share deletion.
    EXPECT_FALSE(Files().DeleteFileA(Path("held.txt")));
    EXPECT_EQ(LastError(), platform::kErrorSharingViolation);
    Files().CloseHandle(held);
    EXPECT_EQ(ReadAll("held.txt"), "keep");

    // With delete sharing the delete succeeds while the handle is still open; only after the close
    // is the name checked to be gone.
    held = Open("held.txt", kRead, kShareRead | kShareWrite | kShareDelete);
    EXPECT_TRUE(Files().DeleteFileA(Path("held.txt")));
    Files().CloseHandle(held);
    EXPECT_EQ(Files().GetFileAttributesA(Path("held.txt")), platform::kInvalidFileAttributes);
}

TEST_F(FileContract, AMoveReplacesAnExistingNameOnlyWhenAsked) {
    constexpr Dword kReplace = platform::kMovefileReplaceExisting;
    constexpr Dword kThrough = platform::kMovefileWriteThrough;
    MakeFile("new.txt", "new");
    MakeFile("old.txt", "old");
    // Without the replace flag an existing target blocks the move with already-exists, and neither
    // file changes; the write-through flag does not alter this.
    EXPECT_FALSE(Files().MoveFileExA(Path("new.txt"), Path("old.txt"), kThrough));
    EXPECT_EQ(LastError(), platform::kErrorAlreadyExists);
    EXPECT_EQ(ReadAll("new.txt"), "new");
    EXPECT_EQ(ReadAll("old.txt"), "old");

    // With replacing, old.txt takes the new content and the source name no longer exists.
    EXPECT_TRUE(Files().MoveFileExA(Path("new.txt"), Path("old.txt"), kReplace | kThrough));
    EXPECT_EQ(ReadAll("old.txt"), "new");
    EXPECT_EQ(Files().GetFileAttributesA(Path("new.txt")), platform::kInvalidFileAttributes);
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);

    // A flags value of zero is a plain rename to a name not yet in use.
    EXPECT_TRUE(Files().MoveFileExA(Path("old.txt"), Path("moved.txt"), 0));
    EXPECT_EQ(ReadAll("moved.txt"), "new");

    const PathError missing[] = {
        {"missing.txt", platform::kErrorFileNotFound},
        {"nofolder\\missing.txt", platform::kErrorPathNotFound},
    };
    for (const PathError& c : missing) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(Files().MoveFileExA(Path(c.path), Path("x.txt"), kReplace));
        EXPECT_EQ(LastError(), c.error);
    }
    // Replacing may overwrite a file but not a folder: moving onto dir is denied and the source
    // keeps its content.
    ASSERT_TRUE(Files().CreateDirectoryA(Path("dir")));
    EXPECT_FALSE(Files().MoveFileExA(Path("moved.txt"), Path("dir"), kReplace));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(ReadAll("moved.txt"), "new");
}

TEST_F(FileContract, AMoveOfAFileHeldWithoutDeleteSharingIsRefused) {
    MakeFile("held.txt", "held");
    MakeFile("other.txt", "other");
    Handle held = Open("held.txt", kRead, kShareRead | kShareWrite);
    ASSERT_NE(held, kInvalidHandleValue);
    // The held handle shares reading and writing but not deletion, and a move of held.txt is
    // refused with a sharing violation.
    EXPECT_FALSE(Files().MoveFileExA(Path("held.txt"), Path("new.txt"), 0));
    EXPECT_EQ(LastError(), platform::kErrorSharingViolation);
    // Replacing the held file is refused too, but with access denied rather than a sharing
    // violation.
    EXPECT_FALSE(Files().MoveFileExA(Path("other.txt"), Path("held.txt"),
                                     platform::kMovefileReplaceExisting));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    Files().CloseHandle(held);
    EXPECT_EQ(ReadAll("held.txt"), "held");
    EXPECT_EQ(ReadAll("other.txt"), "other");
}

TEST_F(FileContract, AReadOnlyFileCanBeReadButNotDeleted) {
    MakeFile("ro.txt", "data");
    ASSERT_TRUE(Files().SetFileAttributesA(Path("ro.txt"), platform::kFileAttributeReadOnly));
    EXPECT_EQ(Files().GetFileAttributesA(Path("ro.txt")) & platform::kFileAttributeReadOnly,
              platform::kFileAttributeReadOnly);
    // The read-only attribute still allows an open for reading.
    Handle reader = Open("ro.txt", kRead, kShareRead);
    EXPECT_NE(reader, kInvalidHandleValue);
    Files().CloseHandle(reader);
    EXPECT_FALSE(Files().DeleteFileA(Path("ro.txt")));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(ReadAll("ro.txt"), "data");

    // Clearing the attribute with kFileAttributeNormal is what lets the delete through.
    ASSERT_TRUE(Files().SetFileAttributesA(Path("ro.txt"), platform::kFileAttributeNormal));
    EXPECT_TRUE(Files().DeleteFileA(Path("ro.txt")));
}

// Wine keeps the read-only attribute in the Unix permission bits, which do
// not hold back root (as the tests run in CI): there the opens succeed.
TEST_F(FileContract, AReadOnlyFileIsNotOpenedForWritingNorEmptied) {
    MakeFile("ro.txt", "data");
    ASSERT_TRUE(Files().SetFileAttributesA(Path("ro.txt"), platform::kFileAttributeReadOnly));
    if (UnderWine()) {
        GTEST_SKIP() << "Wine lets root write to a read-only file";
    }
    // An open for writing and CreateAlways, which would empty the file, are both denied, and the
    // content stays.
    EXPECT_EQ(Open("ro.txt", kWrite, kShareRead), kInvalidHandleValue);
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(CreateAlways("ro.txt"), kInvalidHandleValue);
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(ReadAll("ro.txt"), "data");
}

// Documented for CreateFile: CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL on an
// existing hidden (or system) file fails with access denied. Wine empties it.
TEST_F(FileContract, AHiddenFileIsNotRecreatedWithoutItsAttribute) {
    MakeFile("hidden.txt", "h");
    ASSERT_TRUE(Files().SetFileAttributesA(Path("hidden.txt"), platform::kFileAttributeHidden));
    if (UnderWine()) {
        GTEST_SKIP() << "Wine recreates a hidden file without its attribute";
    }
    // CreateAlways passes kFileAttributeNormal by default, which lacks the hidden attribute, so
    // the call is denied; passing the hidden attribute lets the same call through.
    EXPECT_EQ(CreateAlways("hidden.txt"), kInvalidHandleValue);
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    Handle file = CreateAlways("hidden.txt", platform::kFileAttributeHidden);
    EXPECT_NE(file, kInvalidHandleValue);
    Files().CloseHandle(file);
}

TEST_F(FileContract, AFolderIsNeitherOpenedNorDeletedAsAFile) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("dir")));
    // Opening a folder as a file is denied, with the same code as deleting it as a file.
    EXPECT_EQ(Open("dir", kRead, kShareRead), kInvalidHandleValue);
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(Files().DeleteFileA(Path("dir")));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    // The directory bit is what tells the folder from the plain file checked below.
    Dword attributes = Files().GetFileAttributesA(Path("dir"));
    EXPECT_NE(attributes & platform::kFileAttributeDirectory, 0u);
    MakeFile("file.txt");
    EXPECT_EQ(Files().GetFileAttributesA(Path("file.txt")) & platform::kFileAttributeDirectory, 0u);
}

TEST_F(FileContract, CreateDirectoryMakesOneLevelAndReportsWhyItCannot) {
    MakeFile("file.txt");
    ASSERT_TRUE(Files().CreateDirectoryA(Path("one")));
    // Creating over an existing folder or file both give already-exists. A missing parent, or a
    // parent that is a file, gives path-not-found, since only one level is made.
    const PathError cases[] = {
        {"one", platform::kErrorAlreadyExists},
        {"file.txt", platform::kErrorAlreadyExists},
        {"two\\three", platform::kErrorPathNotFound},
        {"file.txt\\sub", platform::kErrorPathNotFound},
    };
    for (const PathError& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(Files().CreateDirectoryA(Path(c.path)));
        EXPECT_EQ(LastError(), c.error);
    }
    // The failed nested create left no intermediate folder behind.
    EXPECT_EQ(Files().GetFileAttributesA(Path("two")), platform::kInvalidFileAttributes);
}

TEST_F(FileContract, RemoveDirectoryRemovesOnlyAnEmptyFolder) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("full")));
    MakeFile("full\\x.txt");
    MakeFile("file.txt");
    // Removing a plain file as a folder fails with its own code, 267, distinct from the other
    // codes in the table.
    const PathError cases[] = {
        {"full", platform::kErrorDirNotEmpty},
        {"missing", platform::kErrorFileNotFound},
        {"nofolder\\missing", platform::kErrorPathNotFound},
        {"file.txt", 267},
    };
    for (const PathError& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(Files().RemoveDirectoryA(Path(c.path)));
        EXPECT_EQ(LastError(), c.error);
    }
    // Once its only file is deleted the folder is empty and can be removed.
    ASSERT_TRUE(Files().DeleteFileA(Path("full\\x.txt")));
    EXPECT_TRUE(Files().RemoveDirectoryA(Path("full")));
    EXPECT_EQ(Files().GetFileAttributesA(Path("full")), platform::kInvalidFileAttributes);
}

// A read-only folder is not removed until the attribute is cleared (as a
// clean-up that removes folders must do first). Wine keeps no read-only
// attribute on folders.
TEST_F(FileContract, AReadOnlyFolderIsNotRemoved) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("ro")));
    ASSERT_TRUE(Files().SetFileAttributesA(Path("ro"), platform::kFileAttributeReadOnly));
    if (UnderWine()) {
        GTEST_SKIP() << "Wine keeps no read-only attribute on folders";
    }
    // The attribute must read back as set before the remove is tried, or the denial would prove
    // nothing.
    EXPECT_NE(Files().GetFileAttributesA(Path("ro")) & platform::kFileAttributeReadOnly, 0u);
    EXPECT_FALSE(Files().RemoveDirectoryA(Path("ro")));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    // Clearing the attribute first is what lets the remove succeed.
    ASSERT_TRUE(Files().SetFileAttributesA(Path("ro"), platform::kFileAttributeNormal));
    EXPECT_TRUE(Files().RemoveDirectoryA(Path("ro")));
}

TEST_F(FileContract, ASearchListsTheFolderWithItsDotEntries) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("sub")));
    MakeFile("b.dat", "12345");
    MakeFile("a.txt");
    platform::FindData data;
    // The pattern * matches every entry, including the folder's own . and .. entries.
    Handle find = Files().FindFirstFileA(Path("*"), &data);
    ASSERT_NE(find, kInvalidHandleValue);
    std::set<std::string> names;
    // A do-while is used because FindFirstFileA has already filled data with the first entry; the
    // loop ends when FindNextFileA returns false.
    do {
        names.insert(data.fileName);
        if (data.fileName == "b.dat") {
            EXPECT_EQ(data.fileSizeLow, 5u);
            EXPECT_EQ(data.fileSizeHigh, 0u);
        }
        if (data.fileName == "sub") {
            EXPECT_NE(data.fileAttributes & platform::kFileAttributeDirectory, 0u);
        }
    } while (Files().FindNextFileA(find, &data));
    // The end of a search is a failure whose last error is no-more-files, which tells it apart
    // from a real error.
    EXPECT_EQ(LastError(), platform::kErrorNoMoreFiles);
    EXPECT_TRUE(Files().FindClose(find));
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "b.dat", "sub"}));

    // *.txt matches only a.txt, leaving out b.dat and sub, so the next FindNextFileA fails.
    find = Files().FindFirstFileA(Path("*.txt"), &data);
    ASSERT_NE(find, kInvalidHandleValue);
    EXPECT_EQ(data.fileName, "a.txt");
    EXPECT_FALSE(Files().FindNextFileA(find, &data));
    Files().FindClose(find);
}

TEST_F(FileContract, ASearchThatFindsNothingSaysWhy) {
    // A pattern that matches nothing in an existing folder gives file-not-found, like a missing
    // name; only a missing folder gives path-not-found.
    const PathError cases[] = {
        {"missing.txt", platform::kErrorFileNotFound},
        {"*.none", platform::kErrorFileNotFound},
        {"nofolder\\*", platform::kErrorPathNotFound},
    };
    for (const PathError& c : cases) {
        SCOPED_TRACE(c.path);
        platform::FindData data;
        EXPECT_EQ(Files().FindFirstFileA(Path(c.path), &data), kInvalidHandleValue);
        EXPECT_EQ(LastError(), c.error);
    }
}

TEST_F(FileContract, ReadWriteAndSeekFollowThePosition) {
    Handle file = CreateAlways("rw.bin");
    ASSERT_NE(file, kInvalidHandleValue);
    Dword done = 0;
    ASSERT_TRUE(Files().WriteFile(file, "0123456789", 10, &done));
    // A move of 0 from the current position reads the position back: after ten bytes are written
    // it is 10.
    EXPECT_EQ(Files().SetFilePointer(file, 0, nullptr, platform::kFileCurrent), 10u);
    EXPECT_EQ(Files().SetFilePointer(file, 3, nullptr, platform::kFileBegin), 3u);
    char buffer[16] = {};
    ASSERT_TRUE(Files().ReadFile(file, buffer, 4, &done));
    EXPECT_EQ(std::string(buffer, done), "3456");
    // Seeking -2 from the end of ten bytes lands at 8, so a read of up to 16 bytes returns just
    // 89.
    EXPECT_EQ(Files().SetFilePointer(file, -2, nullptr, platform::kFileEnd), 8u);
    ASSERT_TRUE(Files().ReadFile(file, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "89");
    // A read at the end succeeds with zero bytes rather than failing.
    ASSERT_TRUE(Files().ReadFile(file, buffer, sizeof buffer, &done));
    EXPECT_EQ(done, 0u);

    // A seek before the start fails with the negative-seek code and leaves the position where the
    // reads left it, at 10.
    EXPECT_EQ(Files().SetFilePointer(file, -1, nullptr, platform::kFileBegin),
              platform::kInvalidSetFilePointer);
    EXPECT_EQ(LastError(), platform::kErrorNegativeSeek);
    EXPECT_EQ(Files().SetFilePointer(file, 0, nullptr, platform::kFileCurrent), 10u);

    EXPECT_EQ(Files().SetFilePointer(file, 4, nullptr, platform::kFileBegin), 4u);
    // SetEndOfFile cuts the file at the current position, 4, so only 0123 remains.
    ASSERT_TRUE(Files().SetEndOfFile(file));
    // high starts at 7 so the check shows GetFileSize writes zero into it rather than leaving it
    // alone.
    Dword high = 7;
    EXPECT_EQ(Files().GetFileSize(file, &high), 4u);
    EXPECT_EQ(high, 0u);
    EXPECT_TRUE(Files().CloseHandle(file));
    EXPECT_EQ(ReadAll("rw.bin"), "0123");
}

TEST_F(FileContract, AHandleDoesOnlyWhatItWasOpenedFor) {
    MakeFile("f.txt", "abc");
    Handle reader = Open("f.txt", kRead, kShareRead | kShareWrite);
    Handle writer = Open("f.txt", kWrite, kShareRead | kShareWrite);
    ASSERT_NE(reader, kInvalidHandleValue);
    ASSERT_NE(writer, kInvalidHandleValue);
    Dword done = 0;
    // The buffer is filled with dashes so the check after the failed read can show that nothing
    // was copied into it.
    char buffer[4] = {'-', '-', '-', '-'};
    EXPECT_FALSE(Files().WriteFile(reader, "x", 1, &done));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(Files().ReadFile(writer, buffer, sizeof buffer, &done));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(std::string(buffer, 4), "----");
    // SetEndOfFile also needs write access, so the reader's call fails and the file keeps abc.
    EXPECT_FALSE(Files().SetEndOfFile(reader));
    Files().CloseHandle(reader);
    Files().CloseHandle(writer);
    EXPECT_EQ(ReadAll("f.txt"), "abc");
}

// A file past 4 GiB: its size needs the high part, and a seek without one
// cannot say where the end is. The file is extended without writing, so it
// costs no disk space where the file system keeps holes.
TEST_F(FileContract, AFileBeyondFourGibibytesNeedsTheHighPart) {
    Handle file = CreateAlways("big.bin");
    ASSERT_NE(file, kInvalidHandleValue);
    // high = 1 with low 0x10 asks for offset 2^32 + 16 = 4294967312; SetFilePointer returns the
    // new low part and writes the high part back through the pointer.
    platform::Long high = 1;
    ASSERT_EQ(Files().SetFilePointer(file, 0x10, &high, platform::kFileBegin), 0x10u);
    EXPECT_EQ(high, 1);
    // Extending the file to that offset gives a size whose low part is 0x10 and whose high part is
    // 1.
    ASSERT_TRUE(Files().SetEndOfFile(file));
    Dword sizeHigh = 0;
    EXPECT_EQ(Files().GetFileSize(file, &sizeHigh), 0x10u);
    EXPECT_EQ(sizeHigh, 1u);

    // Documented: without the high part, a seek whose result does not fit
    // in 32 bits fails. Wine moves and returns the low part.
    if (!UnderWine()) {
        // From offset 0, the end at 4294967312 cannot be returned in 32 bits with no high pointer;
        // the failure leaves the position at 0, as the next query shows.
        ASSERT_EQ(Files().SetFilePointer(file, 0, nullptr, platform::kFileBegin), 0u);
        EXPECT_EQ(Files().SetFilePointer(file, 0, nullptr, platform::kFileEnd),
                  platform::kInvalidSetFilePointer);
        EXPECT_EQ(LastError(), platform::kErrorInvalidParameter);
        EXPECT_EQ(Files().SetFilePointer(file, 0, nullptr, platform::kFileCurrent), 0u);
    }
    EXPECT_TRUE(Files().CloseHandle(file));

    platform::FindData data;
    // The search data splits the size into the same high and low parts.
    Handle find = Files().FindFirstFileA(Path("big.bin"), &data);
    ASSERT_NE(find, kInvalidHandleValue);
    EXPECT_EQ(data.fileSizeHigh, 1u);
    EXPECT_EQ(data.fileSizeLow, 0x10u);
    Files().FindClose(find);
}

TEST_F(FileContract, ClosingAClosedHandleFails) {
    MakeFile("c.txt");
    Handle file = Open("c.txt", kRead, kShareRead);
    ASSERT_NE(file, kInvalidHandleValue);
    EXPECT_TRUE(Files().CloseHandle(file));
    // Closing the same handle a second time fails with the invalid-handle code.
    EXPECT_FALSE(Files().CloseHandle(file));
    EXPECT_EQ(LastError(), platform::kErrorInvalidHandle);
}

TEST_F(FileContract, DosDatesCoverTheYears1980To2107) {
    // The first two rows are 20,000,000 FILETIME ticks of 100 ns apart, two seconds, and so are
    // the last two. The seven year bits cover 1980 through 2107, so both outer rows fail to
    // convert.
    struct Case {
        platform::FileTime time;
        bool converts;
        // Expected DOS words: the date packs year minus 1980 in its top seven bits, the month in
        // the next four and the day in the low five, so 2024-02-29 is 44<<9 | 2<<5 | 29 = 0x585D.
        // The time packs hours, minutes and halved seconds, so 13:45:30 is 13<<11 | 45<<5 | 15 =
        // 0x6DAF.
        platform::Word date, time_;
    };
    // FILETIME values of 1979-12-31 23:59:58, 1980-01-01 00:00:00,
    // 2024-02-29 13:45:30 and 2107-12-31 23:59:58 UTC, and 2108-01-01.
    const Case cases[] = {
        {{0xE0A45300u, 0x01A8E79Fu}, false, 0, 0},
        {{0xE1D58000u, 0x01A8E79Fu}, true, 0x0021, 0x0000},
        {{0x8F173900u, 0x01DA6B15u}, true, 0x585D, 0x6DAF},
        {{0x66D29300u, 0x023868B8u}, true, 0xFF9F, 0xBF7D},
        {{0x6803C000u, 0x023868B8u}, false, 0, 0},
    };
    for (const Case& c : cases) {
        // This matches only the after-2107 row: it has the same high part as the 2107 row but does
        // not convert.
        if (UnderWine() && c.time.highDateTime == 0x023868B8u && !c.converts) {
            continue; // Wine converts dates after 2107 too, wrapping the year
        }
        SCOPED_TRACE(::testing::Message()
                     << std::hex << c.time.highDateTime << ":" << c.time.lowDateTime);
        // Both outputs start at 0xFFFF so a converting call must overwrite them.
        platform::Word date = 0xFFFF;
        platform::Word time = 0xFFFF;
        EXPECT_EQ(Files().FileTimeToDosDateTime(c.time, &date, &time), c.converts);
        if (c.converts) {
            EXPECT_EQ(date, c.date);
            EXPECT_EQ(time, c.time_);
        }
    }
}

} // namespace
} // namespace palvex::contract
