// Files reached through handles: folders opened as they are, names opened
// relative to a folder's handle, attributes read and changed, entries listed
// and deleted through their handles.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/contract_fixture.h"
#include "files/handle_files.h"
#include "files/held_folder.h"

namespace palvex::contract {
namespace {

using platform::Dword;
using platform::Handle;
using platform::Long;

// Helpers that open files and folders the way the clean-up does, through handles and names
// relative to a folder's handle.
class ByHandleContract : public Contract {
protected:
    // The returned owner closes the handle when it goes; an invalid handle gives an owner that is
    // not valid.
    platform::OwnedFileHandle Own(Handle handle) {
        return platform::OwnedFileHandle(P().files, P().errors, handle);
    }
    // Opens the entry itself with the rights to remove it; the first case shows that a plain
    // CreateFileA with those rights is refused.
    platform::OwnedFileHandle OpenFolder(const std::string& name) {
        return files::OpenEntryItself(P(), Path(name), files::kFolderRemovalAccess);
    }
    // NtCreateFile relative to `folder`, as the clean-up opens an entry.
    Long OpenIn(Handle folder, const std::u16string& name, Dword options, Handle* opened,
                Dword access = files::kRemovalAccess) {
        *opened = platform::kInvalidHandleValue;
        // Presets `opened` to invalid, so a failed call leaves a known value. It shares read,
        // write and delete so the case's own handles do not block the open, opens a reparse point
        // itself rather than its target, and uses backup intent so that folders open. `options`
        // adds the demand for a folder or a non-folder.
        return Files().NtCreateFile(
            opened, access, folder, name, platform::kObjCaseInsensitive, 0,
            platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete,
            platform::kFileOpen,
            platform::kFileOpenReparsePoint | platform::kFileOpenForBackupIntent |
                platform::kFileSynchronousIoNonalert | options);
    }
    // A name exists here when its attributes can be read by path.
    bool Exists(const std::string& name) {
        return Files().GetFileAttributesA(Path(name)) != platform::kInvalidFileAttributes;
    }
};

TEST_F(ByHandleContract, AFolderOpensWithBackupSemanticsAndListsItsEntriesThroughItsHandle) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("d")));
    ASSERT_TRUE(Files().CreateDirectoryA(Path("d\\sub")));
    MakeFile("d\\file.txt", "12345");
    // A folder opened without backup semantics (flags 0) is refused with access denied; this is
    // why OpenFolder goes through OpenEntryItself.
    EXPECT_EQ(
        Files().CreateFileA(Path("d"), files::kFolderRemovalAccess, 0, platform::kOpenExisting, 0),
        platform::kInvalidHandleValue);
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);

    platform::OwnedFileHandle folder = OpenFolder("d");
    ASSERT_TRUE(folder.IsValid()) << LastError();
    // Attributes read through the handle must show a real folder: directory set, reparse point
    // clear.
    std::optional<Dword> attributes = files::AttributesOn(P(), folder.Get());
    ASSERT_TRUE(attributes.has_value()) << LastError();
    EXPECT_EQ(*attributes &
                  (platform::kFileAttributeDirectory | platform::kFileAttributeReparsePoint),
              platform::kFileAttributeDirectory);

    // Twice: a listing starts again from its first entry.
    for (int round = 0; round < 2; ++round) {
        std::optional<std::vector<files::FolderEntry>> entries =
            files::ListFolderEntries(P(), folder.Get());
        ASSERT_TRUE(entries.has_value()) << LastError();
        std::vector<std::pair<std::u16string, bool>> seen;
        for (const files::FolderEntry& entry : *entries) {
            seen.emplace_back(entry.name,
                              (entry.attributes & platform::kFileAttributeDirectory) != 0);
        }
        // Sorted so the check does not depend on the order of the listing. The expected list has
        // no "." or "..", so ListFolderEntries must leave them out.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, bool>>{{u"file.txt", false},
                                                                      {u"sub", true}}));
    }
}

TEST_F(ByHandleContract, ALongListingComesInSeveralBatches) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("many")));
    // About 120 bytes a record: well over the 64 KiB read at a time.
    const int count = 700;
    // 700 records of about 120 bytes come to some 84000 bytes, more than the 65536 read in one
    // batch, so at least two batches are needed.
    for (int i = 0; i < count; ++i) {
        MakeFile("many\\entry-with-a-longer-name-" + std::to_string(i) + ".dat");
    }
    platform::OwnedFileHandle folder = OpenFolder("many");
    ASSERT_TRUE(folder.IsValid());
    std::optional<std::vector<files::FolderEntry>> entries =
        files::ListFolderEntries(P(), folder.Get());
    ASSERT_TRUE(entries.has_value()) << LastError();
    // An exact count shows that no entry was lost or repeated where one batch ends and the next
    // begins.
    EXPECT_EQ(entries->size(), static_cast<std::size_t>(count));
}

TEST_F(ByHandleContract, ANameOpensRelativeToItsFolderAsTheKindAskedFor) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("d")));
    ASSERT_TRUE(Files().CreateDirectoryA(Path("d\\sub")));
    MakeFile("d\\file.txt");
    platform::OwnedFileHandle folder = OpenFolder("d");
    ASSERT_TRUE(folder.IsValid());
    struct Case {
        const char16_t* name;
        Dword options;
        Long status;
    };
    // Names match regardless of case, because OpenIn passes kObjCaseInsensitive. Asking for the
    // wrong kind gives a distinct status each way, and a missing name gives "not found".
    const Case cases[] = {
        {u"file.txt", platform::kFileNonDirectoryFile, platform::kStatusSuccess},
        {u"FILE.TXT", platform::kFileNonDirectoryFile, platform::kStatusSuccess},
        {u"sub", platform::kFileDirectoryFile, platform::kStatusSuccess},
        {u"sub", platform::kFileNonDirectoryFile, platform::kStatusFileIsADirectory},
        {u"file.txt", platform::kFileDirectoryFile, platform::kStatusNotADirectory},
        {u"missing", platform::kFileNonDirectoryFile, platform::kStatusObjectNameNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        Handle opened = platform::kInvalidHandleValue;
        EXPECT_EQ(OpenIn(folder.Get(), c.name, c.options, &opened), c.status);
        // Even a failed result is wrapped, so that each handle that did open is closed at the end
        // of its iteration.
        platform::OwnedFileHandle owned = Own(opened);
        EXPECT_EQ(owned.IsValid(), c.status == platform::kStatusSuccess);
        if (owned.IsValid()) {
            std::optional<Dword> attributes = files::AttributesOn(P(), owned.Get());
            ASSERT_TRUE(attributes.has_value());
            // The opened entry's kind, read through its own handle, must match the kind asked for.
            EXPECT_EQ((*attributes & platform::kFileAttributeDirectory) != 0,
                      c.options == platform::kFileDirectoryFile);
        }
    }
}

TEST_F(ByHandleContract, AnEntryIsDeletedThroughItsHandleOnceThatIsClosed) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("d")));
    ASSERT_TRUE(Files().CreateDirectoryA(Path("d\\full")));
    ASSERT_TRUE(Files().CreateDirectoryA(Path("d\\empty")));
    MakeFile("d\\full\\x.txt");
    MakeFile("d\\file.txt");
    MakeFile("d\\readonly.txt");
    ASSERT_TRUE(
        Files().SetFileAttributesA(Path("d\\readonly.txt"), platform::kFileAttributeReadOnly));
    platform::OwnedFileHandle folder = OpenFolder("d");
    ASSERT_TRUE(folder.IsValid());
    Handle opened = platform::kInvalidHandleValue;

    // Status 0 is success.
    ASSERT_EQ(OpenIn(folder.Get(), u"file.txt", platform::kFileNonDirectoryFile, &opened), 0);
    platform::OwnedFileHandle file = Own(opened);
    // Marking for deletion does not remove the file yet; it goes only when Reset closes the last
    // handle.
    EXPECT_TRUE(files::DeleteOnClose(P(), file.Get())) << LastError();
    file.Reset();
    EXPECT_FALSE(Exists("d\\file.txt"));

    ASSERT_EQ(OpenIn(folder.Get(), u"full", platform::kFileDirectoryFile, &opened,
                     files::kFolderRemovalAccess),
              0);
    platform::OwnedFileHandle full = Own(opened);
    // A folder that still has entries is refused with ERROR_DIR_NOT_EMPTY, and its content stays.
    EXPECT_FALSE(files::DeleteOnClose(P(), full.Get()));
    EXPECT_EQ(LastError(), platform::kErrorDirNotEmpty);
    full.Reset();
    EXPECT_TRUE(Exists("d\\full\\x.txt"));

    ASSERT_EQ(OpenIn(folder.Get(), u"empty", platform::kFileDirectoryFile, &opened,
                     files::kFolderRemovalAccess),
              0);
    platform::OwnedFileHandle empty = Own(opened);
    EXPECT_TRUE(files::DeleteOnClose(P(), empty.Get())) << LastError();
    empty.Reset();
    EXPECT_FALSE(Exists("d\\empty"));

    // A read-only file goes only once the attribute is cleared, through the same handle.
    ASSERT_EQ(OpenIn(folder.Get(), u"readonly.txt", platform::kFileNonDirectoryFile, &opened), 0);
    platform::OwnedFileHandle readOnly = Own(opened);
    std::optional<Dword> attributes = files::AttributesOn(P(), readOnly.Get());
    ASSERT_TRUE(attributes.has_value());
    EXPECT_NE(*attributes & platform::kFileAttributeReadOnly, 0u);
    // Marking a read-only file is refused with access denied. Clearing the attribute through the
    // same handle lets the next mark succeed.
    EXPECT_FALSE(files::DeleteOnClose(P(), readOnly.Get()));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    ASSERT_TRUE(files::SetAttributesOn(P(), readOnly.Get(),
                                       *attributes & ~platform::kFileAttributeReadOnly))
        << LastError();
    // The cleared attribute is already visible by path while the handle is still open.
    EXPECT_EQ(
        Files().GetFileAttributesA(Path("d\\readonly.txt")) & platform::kFileAttributeReadOnly, 0u);
    EXPECT_TRUE(files::DeleteOnClose(P(), readOnly.Get())) << LastError();
    readOnly.Reset();
    EXPECT_FALSE(Exists("d\\readonly.txt"));
}

TEST_F(ByHandleContract, AFileHeldWithoutDeleteSharingIsNotOpenedForDeletion) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("d")));
    MakeFile("d\\held.txt", "in use");
    // This handle shares only reading, so a later open asking for removal access cannot share with
    // it.
    Handle held = Open("d\\held.txt", platform::kGenericRead, platform::kFileShareRead);
    ASSERT_NE(held, platform::kInvalidHandleValue);
    platform::OwnedFileHandle holder = Own(held);
    platform::OwnedFileHandle folder = OpenFolder("d");
    ASSERT_TRUE(folder.IsValid());
    Handle opened = platform::kInvalidHandleValue;
    // Refused with a sharing violation, and OpenIn's preset leaves `opened` invalid.
    EXPECT_EQ(OpenIn(folder.Get(), u"held.txt", platform::kFileNonDirectoryFile, &opened),
              platform::kStatusSharingViolation);
    EXPECT_EQ(opened, platform::kInvalidHandleValue);
}

TEST_F(ByHandleContract, AHandleTellsWhichFileItIsAndItsLastWrite) {
    MakeFile("a.txt", "aaa");
    MakeFile("b.txt", "b");
    auto info = [this](const std::string& name, platform::ByHandleFileInformation* out) {
        platform::OwnedFileHandle file =
            Own(Open(name, platform::kGenericRead, platform::kFileShareRead));
        ASSERT_TRUE(file.IsValid());
        ASSERT_TRUE(Files().GetFileInformationByHandle(file.Get(), out)) << LastError();
    };
    platform::ByHandleFileInformation a1;
    platform::ByHandleFileInformation a2;
    platform::ByHandleFileInformation b;
    info("a.txt", &a1);
    info("a.txt", &a2);
    info("b.txt", &b);
    // "aaa" is 3 bytes.
    EXPECT_EQ(a1.fileSizeLow, 3u);
    // Two handles on the same file report the same volume and file index, and another file has a
    // different index; the test relies on this to tell files apart.
    EXPECT_EQ(a1.volumeSerialNumber, a2.volumeSerialNumber);
    EXPECT_EQ(a1.fileIndexLow, a2.fileIndexLow);
    EXPECT_EQ(a1.fileIndexHigh, a2.fileIndexHigh);
    EXPECT_TRUE(a1.fileIndexLow != b.fileIndexLow || a1.fileIndexHigh != b.fileIndexHigh);

    // A last-write time set through a handle is what the next handle reads.
    platform::OwnedFileHandle file = Own(Open("a.txt", platform::kFileWriteAttributes, 0));
    ASSERT_TRUE(file.IsValid());
    // Joins the last-write time into one count and takes off 10000000 ticks, which is one second.
    std::int64_t stamp = (static_cast<std::int64_t>(a1.lastWriteTime.highDateTime) << 32 |
                          a1.lastWriteTime.lowDateTime) -
                         10000000;
    // In FILE_BASIC_INFO a zero field is left unchanged, so only the last-write time, the third
    // field, is set.
    platform::FileBasicInfo basic{0, 0, stamp, 0, 0};
    ASSERT_TRUE(Files().SetFileInformationByHandle(file.Get(), platform::kFileBasicInfo, &basic,
                                                   sizeof basic))
        << LastError();
    // The handle is closed first, so the reading handle sees the time after the setting handle is
    // gone.
    file.Reset();
    platform::ByHandleFileInformation after;
    info("a.txt", &after);
    EXPECT_EQ(static_cast<std::int64_t>(after.lastWriteTime.highDateTime) << 32 |
                  after.lastWriteTime.lowDateTime,
              stamp);
}

// A second name (a hard link) leads to the same file: a handle counts its
// names, a write or an attribute through one name shows through the other,
// and deleting one name through a handle opened by it leaves the other.
TEST_F(ByHandleContract, AFileWithTwoNamesIsOneFileUntilANameGoes) {
    MakeFile("a.txt", "12345");
    // Skipped rather than failed when the file system or the layer cannot make a hard link.
    if (!MakeHardLink("a.txt", "b.txt")) {
        GTEST_SKIP() << "this system makes no hard link here (" << LastError() << ")";
    }
    auto information = [this](const std::string& name) {
        platform::ByHandleFileInformation out;
        platform::OwnedFileHandle file = Own(Open(
            name, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite));
        EXPECT_TRUE(file.IsValid()) << name;
        EXPECT_TRUE(Files().GetFileInformationByHandle(file.Get(), &out)) << LastError();
        return out;
    };
    platform::ByHandleFileInformation a = information("a.txt");
    platform::ByHandleFileInformation b = information("b.txt");
    // Both names report two links and the same file index, so they are one file.
    EXPECT_EQ(a.numberOfLinks, 2u);
    EXPECT_EQ(b.numberOfLinks, 2u);
    EXPECT_EQ(a.fileIndexLow, b.fileIndexLow);
    EXPECT_EQ(a.fileIndexHigh, b.fileIndexHigh);

    {
        platform::OwnedFileHandle file =
            Own(Open("b.txt", platform::kGenericWrite, platform::kFileShareRead));
        ASSERT_TRUE(file.IsValid());
        Dword written = 0;
        // Writing at the start of b.txt overwrites its first two bytes, so a.txt, "12345", reads
        // "XY345".
        ASSERT_TRUE(Files().WriteFile(file.Get(), "XY", 2, &written));
    }
    EXPECT_EQ(ReadAll("a.txt"), "XY345");
    // Attributes belong to the file, so read-only set through one name shows through the other.
    ASSERT_TRUE(Files().SetFileAttributesA(Path("b.txt"), platform::kFileAttributeReadOnly));
    EXPECT_NE(Files().GetFileAttributesA(Path("a.txt")) & platform::kFileAttributeReadOnly, 0u);
    // Cleared again so the delete through the handle below is not refused as read-only.
    ASSERT_TRUE(Files().SetFileAttributesA(Path("a.txt"), platform::kFileAttributeNormal));

    // Path("") is the scratch folder itself, so this opens the folder that holds both names.
    platform::OwnedFileHandle folder = OpenFolder("");
    ASSERT_TRUE(folder.IsValid()) << LastError();
    Handle opened = platform::kInvalidHandleValue;
    ASSERT_EQ(OpenIn(folder.Get(), u"b.txt", platform::kFileNonDirectoryFile, &opened), 0);
    platform::OwnedFileHandle name = Own(opened);
    // Deletes only the name b.txt: a.txt keeps the content, and the link count drops to 1.
    EXPECT_TRUE(files::DeleteOnClose(P(), name.Get())) << LastError();
    name.Reset();
    EXPECT_FALSE(Exists("b.txt"));
    EXPECT_EQ(ReadAll("a.txt"), "XY345");
    EXPECT_EQ(information("a.txt").numberOfLinks, 1u);

    // Deleting the first name by path likewise leaves the second with the data.
    ASSERT_TRUE(MakeHardLink("a.txt", "c.txt"));
    EXPECT_TRUE(Files().DeleteFileA(Path("a.txt"))) << LastError();
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_EQ(ReadAll("c.txt"), "XY345");
    EXPECT_EQ(information("c.txt").numberOfLinks, 1u);
}

// A held folder: its files opened and created by name, written and read
// through those handles; a name that exists is never created over.
TEST_F(ByHandleContract, AHeldFolderOpensAndCreatesFilesByName) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("held")));
    ASSERT_TRUE(Files().CreateDirectoryA(Path("held\\sub")));
    MakeFile("held\\kept.txt", "kept");
    files::HeldFolderRefusal refusal = files::HeldFolderRefusal::kNotOpened;
    Dword error = 0;
    // The path may end in a backslash.
    std::optional<files::HeldFolder> folder =
        files::HeldFolder::Open(P(), Path("held\\"), &refusal, &error);
    ASSERT_TRUE(folder.has_value()) << error;

    struct Case {
        const char* name;
        Dword disposition;
        Long status;
        Dword error;
    };
    // Creating over an existing file or folder collides and maps to ERROR_FILE_EXISTS. Opening
    // ignores case. Opening a folder as a file gives STATUS_FILE_IS_A_DIRECTORY, which maps to
    // access denied.
    const Case cases[] = {
        {"new.txt", platform::kFileCreate, platform::kStatusSuccess, 0},
        {"kept.txt", platform::kFileCreate, platform::kStatusObjectNameCollision,
         platform::kErrorFileExists},
        {"sub", platform::kFileCreate, platform::kStatusObjectNameCollision,
         platform::kErrorFileExists},
        {"KEPT.TXT", platform::kFileOpen, platform::kStatusSuccess, 0},
        {"missing.txt", platform::kFileOpen, platform::kStatusObjectNameNotFound,
         platform::kErrorFileNotFound},
        {"sub", platform::kFileOpen, platform::kStatusFileIsADirectory,
         platform::kErrorAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files::OpenedByName opened = folder->OpenFile(
            c.name, platform::kGenericRead | platform::kGenericWrite, 0, c.disposition);
        EXPECT_EQ(opened.status, c.status);
        EXPECT_EQ(opened.IsValid(), c.status == platform::kStatusSuccess);
        // On failure, the status's system error is left as the last error.
        if (!opened.IsValid()) {
            EXPECT_EQ(LastError(), c.error);
        }
    }
    // The refused create left kept.txt as it was, and the new file is empty.
    EXPECT_EQ(ReadAll("held\\kept.txt"), "kept");
    EXPECT_EQ(ReadAll("held\\new.txt"), "");

    // A handle opened by name reads and writes from a position of its own, as CreateFileA's do.
    files::OpenedByName file = folder->OpenFile(
        "kept.txt", platform::kGenericRead | platform::kGenericWrite, platform::kFileShareRead);
    ASSERT_TRUE(file.IsValid());
    char head[2] = {};
    Dword read = 0;
    // Reading 2 bytes gives "ke" and leaves the position at 2, so the write replaces bytes 2 and
    // 3: "keep" becomes "keEP".
    ASSERT_TRUE(Files().ReadFile(file.handle.Get(), head, sizeof head, &read));
    EXPECT_EQ(std::string(head, read), "ke");
    Dword written = 0;
    ASSERT_TRUE(Files().WriteFile(file.handle.Get(), "EP", 2, &written));
    file.handle.Reset();
    EXPECT_EQ(ReadAll("held\\kept.txt"), "keEP");

    files::OpenedByName sub =
        folder->OpenFolder("sub", platform::kFileReadAttributes, platform::kFileShareRead);
    EXPECT_TRUE(sub.IsValid()) << sub.status;
    // Opening a file as a folder fails with STATUS_NOT_A_DIRECTORY and counts as absent.
    files::OpenedByName notAFolder =
        folder->OpenFolder("kept.txt", platform::kFileReadAttributes, platform::kFileShareRead);
    EXPECT_EQ(notAFolder.status, platform::kStatusNotADirectory);
    EXPECT_TRUE(notAFolder.Absent());
}

// While the folder is held, nobody can delete, rename or move it: each needs
// delete access, which the held handle does not share. Reading, listing and
// working in it stay open to all.
TEST_F(ByHandleContract, AHeldFolderCannotBeDeletedRenamedOrMoved) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("held")));
    files::HeldFolderRefusal refusal = files::HeldFolderRefusal::kNotOpened;
    Dword error = 0;
    std::optional<files::HeldFolder> folder =
        files::HeldFolder::Open(P(), Path("held"), &refusal, &error);
    ASSERT_TRUE(folder.has_value()) << error;
    const Dword shareAll =
        platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete;
    // Opens the folder itself, not the target of a reparse point.
    const Dword asItIs = platform::kFileFlagBackupSemantics | platform::kFileFlagOpenReparsePoint;

    // Even with full sharing, a delete-access open conflicts with the held handle, which does not
    // share delete.
    EXPECT_EQ(Files().CreateFileA(Path("held"), platform::kDelete, shareAll,
                                  platform::kOpenExisting, asItIs),
              platform::kInvalidHandleValue);
    EXPECT_EQ(LastError(), platform::kErrorSharingViolation);
    // RemoveDirectoryA needs delete access too, so it is refused the same way.
    EXPECT_FALSE(Files().RemoveDirectoryA(Path("held")));
    EXPECT_EQ(LastError(), platform::kErrorSharingViolation);

    // Others can still open the folder with the held folder's own access, and make, read and
    // delete files in it.
    platform::OwnedFileHandle reader = Own(Files().CreateFileA(
        Path("held"), files::kHeldFolderAccess, shareAll, platform::kOpenExisting, asItIs));
    EXPECT_TRUE(reader.IsValid()) << LastError();
    reader.Reset();
    MakeFile("held\\inside.txt", "x");
    EXPECT_EQ(ReadAll("held\\inside.txt"), "x");
    ASSERT_TRUE(Files().DeleteFileA(Path("held\\inside.txt")));

    // Once the held folder is released, the folder can be removed.
    folder.reset();
    EXPECT_TRUE(Files().RemoveDirectoryA(Path("held"))) << LastError();
}

TEST_F(ByHandleContract, AFileIsNotHeldAsAFolder) {
    MakeFile("plain.txt", "x");
    files::HeldFolderRefusal refusal = files::HeldFolderRefusal::kNotOpened;
    Dword error = 0;
    // An existing file is refused as not a folder.
    EXPECT_FALSE(files::HeldFolder::Open(P(), Path("plain.txt"), &refusal, &error).has_value());
    EXPECT_EQ(refusal, files::HeldFolderRefusal::kNotAFolder);
    // A missing path is refused as not opened, with the system error passed out.
    EXPECT_FALSE(files::HeldFolder::Open(P(), Path("missing"), &refusal, &error).has_value());
    EXPECT_EQ(refusal, files::HeldFolderRefusal::kNotOpened);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
}

// A folder opened once more without a name, for overlapped calls, reports the changes of its
// entries: a call pending when a file is made finishes and sets its event, a change made while no
// call is pending finishes the next call, and a cancelled call finishes as aborted.
TEST_F(ByHandleContract, AFolderReopenedWithoutANameReportsTheChangesOfItsEntries) {
    ASSERT_TRUE(Files().CreateDirectoryA(Path("w")));
    platform::OwnedFileHandle folder(
        P().files, P().errors,
        Files().CreateFileA(Path("w"), files::kHeldFolderAccess, files::kHeldFolderSharing,
                            platform::kOpenExisting, platform::kFileFlagBackupSemantics));
    ASSERT_TRUE(folder.IsValid()) << LastError();
    Handle opened = platform::kInvalidHandleValue;
    // An empty name relative to the folder's handle opens that folder again, with list and
    // synchronize rights. Without the synchronous I/O option, calls on this handle are overlapped.
    ASSERT_EQ(Files().NtCreateFile(
                  &opened, platform::kFileListDirectory | platform::kSynchronize, folder.Get(), u"",
                  platform::kObjCaseInsensitive, 0,
                  platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete,
                  platform::kFileOpen,
                  platform::kFileDirectoryFile | platform::kFileOpenForBackupIntent),
              platform::kStatusSuccess);
    platform::OwnedFileHandle watch = Own(opened);
    platform::OwnedKernelHandle event(P().threads, P().errors,
                                      P().threads.CreateEventA(true, false));
    ASSERT_TRUE(event.IsValid());
    // 1024 uint32 values are the 4096 bytes passed below, and ReadDirectoryChangesW needs a
    // DWORD-aligned buffer.
    std::vector<std::uint32_t> buffer(1024);
    platform::Overlapped overlapped;
    constexpr Dword kFilter = platform::kFileNotifyChangeFileName |
                              platform::kFileNotifyChangeSize |
                              platform::kFileNotifyChangeLastWrite;
    // Each call gets a fresh OVERLAPPED carrying the event, since one that has finished is not
    // reused as it is.
    auto arm = [&] {
        overlapped = platform::Overlapped{};
        overlapped.event = event.Get();
        return Files().ReadDirectoryChangesW(watch.Get(), buffer.data(), 4096, false, kFilter,
                                             &overlapped);
    };
    Dword bytes = 0;

    ASSERT_TRUE(arm()) << LastError();
    // Right after arming, the call is pending: the event is not set and the result reports
    // ERROR_IO_INCOMPLETE.
    EXPECT_EQ(P().threads.WaitForSingleObject(event.Get(), 0), platform::kWaitTimeout);
    EXPECT_FALSE(Files().GetOverlappedResult(watch.Get(), &overlapped, &bytes, false));
    EXPECT_EQ(LastError(), platform::kErrorIoIncomplete);
    MakeFile("w\\new.txt", "x");
    ASSERT_EQ(P().threads.WaitForSingleObject(event.Get(), 5000), platform::kWaitObject0);
    EXPECT_TRUE(Files().GetOverlappedResult(watch.Get(), &overlapped, &bytes, false))
        << LastError();
    EXPECT_GT(bytes, 0u);

    // This file is made while no call is pending; the handle keeps collecting changes, so the next
    // call finishes at once.
    MakeFile("w\\second.txt", "y");
    ASSERT_TRUE(arm()) << LastError();
    ASSERT_EQ(P().threads.WaitForSingleObject(event.Get(), 5000), platform::kWaitObject0);
    EXPECT_TRUE(Files().GetOverlappedResult(watch.Get(), &overlapped, &bytes, false))
        << LastError();
    EXPECT_GT(bytes, 0u);

    ASSERT_TRUE(arm()) << LastError();
    // Cancelling the pending call makes a waiting GetOverlappedResult fail with
    // ERROR_OPERATION_ABORTED.
    EXPECT_TRUE(Files().CancelIo(watch.Get()));
    EXPECT_FALSE(Files().GetOverlappedResult(watch.Get(), &overlapped, &bytes, true));
    EXPECT_EQ(LastError(), platform::kErrorOperationAborted);
}

} // namespace
} // namespace palvex::contract
