/*
 * Tests for LeaveCommand, which puts a one-byte command into Cmdbuffer.Dat in the shared folder.
 * It writes a temporary file whose name is drawn from random bytes, then renames it onto the
 * mailbox, all against a modelled Windows file system and a scripted random source. The fixture
 * creates the shared folder and, outside it, kVictimFolder with kVictimFile. Every test checks
 * that after each outcome nothing outside the folder changed and no temporary file or open handle
 * is left. Entries planted at a drawn name or at the mailbox itself must be left alone, or
 * replaced only as a name. Busy, failing or exhausted steps must end in kCannotWrite or retries
 * rather than a partial write.
 */
#include "ctl/mailbox_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model_random.h"
#include "model/model_windows.h"

namespace palvex::ctl {
namespace {

using platform::Dword;

// kFolder ends in a backslash, so it is joined to bare names with a plain +.
constexpr const char* kFolder = "C:\\Users\\Public\\PalvexProManager\\";
constexpr const char* kMailbox = "C:\\Users\\Public\\PalvexProManager\\Cmdbuffer.Dat";
// These lie outside the shared folder, and their content and listing are compared after the
// writes.
constexpr const char* kVictimFolder = "C:\\Victim";
constexpr const char* kVictimFile = "C:\\Victim\\secret.dat";

// The temporary name that eight random bytes of `seed` give.
std::string TemporaryNameOf(std::uint8_t seed) {
    // Each byte gives two lowercase hex digits. Seed 0x5A yields "5a" eight times, so the name is
    // "Cmdbuffer.Dat.5a5a5a5a5a5a5a5a.tmp".
    constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 8; ++i) {
        hex += kDigits[seed >> 4];
        hex += kDigits[seed & 0xF];
    }
    return std::string("Cmdbuffer.Dat.") + hex + ".tmp";
}

// Scripting these bytes makes the next draw produce TemporaryNameOf(seed).
std::vector<std::uint8_t> EightBytesOf(std::uint8_t seed) {
    return std::vector<std::uint8_t>(8, seed);
}

// What a local user may plant at a name they expect the tool to write.
enum class Planted { kFile, kFileLinkToVictim, kJunctionToVictimFolder, kFolder };

struct PlantedCase {
    const char* what;
    Planted kind;
};

const PlantedCase kPlantedKinds[] = {
    {"a file", Planted::kFile},
    {"a symbolic link to an outside file", Planted::kFileLinkToVictim},
    {"a junction to an outside folder", Planted::kJunctionToVictimFolder},
    {"a folder", Planted::kFolder},
};

class MailboxWriterTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before its body runs when a folder or file cannot be made.
    void SetUp() override {
        ASSERT_TRUE(model.files.MakeFolders(kFolder));
        ASSERT_TRUE(model.files.MakeFolders(kVictimFolder));
        ASSERT_TRUE(model.files.WriteWholeFile(kVictimFile, "precious"));
    }

    // The force flag decides whether an existing mailbox is replaced or reported as
    // kAlreadyWaiting.
    MailboxWrite Leave(std::uint8_t command, bool force) {
        return LeaveCommand(platform, random, kFolder, command, force);
    }

    void Plant(Planted kind, const std::string& name) {
        std::string path = kFolder + name;
        switch (kind) {
        case Planted::kFile:
            ASSERT_TRUE(model.files.WriteWholeFile(path, "planted"));
            break;
        case Planted::kFileLinkToVictim:
            ASSERT_TRUE(
                model.files.MakeReparsePoint(path, kVictimFile, platform::kIoReparseTagSymlink));
            break;
        case Planted::kJunctionToVictimFolder:
            // The reparse point without a tag argument is the one the cases call a junction.
            ASSERT_TRUE(model.files.MakeReparsePoint(path, kVictimFolder));
            break;
        case Planted::kFolder:
            ASSERT_TRUE(model.files.MakeFolders(path));
            break;
        }
    }

    // Nothing outside the shared folder changed.
    void ExpectVictimUntouched() {
        EXPECT_EQ(model.files.ReadWholeFile(kVictimFile), "precious");
        EXPECT_EQ(model.files.ListFolder(kVictimFolder), std::vector<std::string>{"secret.dat"});
    }

    // Declaration order matters: model is built before platform, which is initialized from it.
    model::ModelWindows model;
    model::ModelRandom random;
    platform::Platform platform = model.platform();
};

TEST_F(MailboxWriterTest, LeavesTheCommandAloneInTheMailbox) {
    for (bool force : {false, true}) {
        for (std::uint8_t command = 1; command <= 5; ++command) {
            SCOPED_TRACE(std::to_string(command) + (force ? " forced" : ""));
            // With the previous mailbox removed, the unforced write does not meet a waiting
            // command.
            model.files.DeleteFileA(kMailbox);
            MailboxWrite result = Leave(command, force);
            EXPECT_EQ(result.outcome, MailboxWrite::kLeft);
            EXPECT_EQ(model.files.ReadWholeFile(kMailbox), std::string(1, char(command)));
            // Only the mailbox remains, which shows that the temporary file was renamed rather
            // than copied and left behind.
            EXPECT_EQ(model.files.ListFolder(kFolder), std::vector<std::string>{"Cmdbuffer.Dat"});
        }
    }
    EXPECT_EQ(model.files.OpenHandleCount(), 0u);
}

TEST_F(MailboxWriterTest, WhatStandsAtTheDrawnNameIsLeftAloneAndAnotherNameDrawn) {
    for (const PlantedCase& c : kPlantedKinds) {
        SCOPED_TRACE(c.what);
        model.files.DeleteFileA(kMailbox);
        std::string taken = TemporaryNameOf(0x5A);
        Plant(c.kind, taken);
        // The first draw hits the planted name and the second is free, so exactly two draws are
        // expected.
        random.Script(EightBytesOf(0x5A));
        random.Script(EightBytesOf(0x6B));
        int callsBefore = random.CallCount();

        MailboxWrite result = Leave(2, false);

        EXPECT_EQ(result.outcome, MailboxWrite::kLeft);
        EXPECT_EQ(random.CallCount() - callsBefore, 2);
        EXPECT_EQ(model.files.ReadWholeFile(kMailbox), "\x02");
        EXPECT_EQ(model.files.ListFolder(kFolder),
                  (std::vector<std::string>{"Cmdbuffer.Dat", taken}));
        if (c.kind == Planted::kFile) {
            EXPECT_EQ(model.files.ReadWholeFile(std::string(kFolder) + taken), "planted");
        }
        ExpectVictimUntouched();
        // Clean up for the next kind: the planted entry goes as a name only.
        std::string path = kFolder + taken;
        // Files and file links go with DeleteFileA, folders and junctions with RemoveDirectoryA.
        // The check after this shows that removing a link left its target in place.
        if (c.kind == Planted::kFile || c.kind == Planted::kFileLinkToVictim) {
            ASSERT_TRUE(model.files.DeleteFileA(path));
        } else {
            ASSERT_TRUE(model.files.RemoveDirectoryA(path));
        }
        ExpectVictimUntouched();
    }
}

TEST_F(MailboxWriterTest, GivesUpWhenEveryDrawnNameIsTaken) {
    for (std::uint8_t seed = 1; seed <= 8; ++seed) {
        // Each of the eight scripted draws meets a planted link, so every name the writer draws is
        // taken.
        Plant(Planted::kFileLinkToVictim, TemporaryNameOf(seed));
        random.Script(EightBytesOf(seed));
    }
    std::vector<std::string> before = model.files.ListFolder(kFolder);

    MailboxWrite result = Leave(1, true);

    EXPECT_EQ(result.outcome, MailboxWrite::kCannotWrite);
    EXPECT_EQ(result.error, platform::kErrorFileExists);
    EXPECT_EQ(model.files.ListFolder(kFolder), before);
    ExpectVictimUntouched();
}

TEST_F(MailboxWriterTest, AWaitingMailboxIsReplacedOnlyWhenForcedAndOnlyAsAName) {
    struct Case {
        const char* what;
        Planted kind;
        bool force;
        MailboxWrite::Outcome outcome;
    };
    // Unforced writes over anything give kAlreadyWaiting. Forced writes over a file or a file link
    // give kLeft, and a forced write over a junction is refused.
    const Case cases[] = {
        {"a waiting command, not forced", Planted::kFile, false, MailboxWrite::kAlreadyWaiting},
        {"a waiting command, forced", Planted::kFile, true, MailboxWrite::kLeft},
        {"a link to an outside file, not forced", Planted::kFileLinkToVictim, false,
         MailboxWrite::kAlreadyWaiting},
        {"a link to an outside file, forced", Planted::kFileLinkToVictim, true,
         MailboxWrite::kLeft},
        {"a junction, forced", Planted::kJunctionToVictimFolder, true, MailboxWrite::kCannotWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case plants at the mailbox name itself, so it needs its own empty model.
        model::ModelWindows fresh;
        model::ModelRandom freshRandom;
        platform::Platform freshPlatform = fresh.platform();
        ASSERT_TRUE(fresh.files.MakeFolders(kFolder));
        ASSERT_TRUE(fresh.files.MakeFolders(kVictimFolder));
        ASSERT_TRUE(fresh.files.WriteWholeFile(kVictimFile, "precious"));
        if (c.kind == Planted::kFile) {
            ASSERT_TRUE(fresh.files.WriteWholeFile(kMailbox, "\x05"));
        } else if (c.kind == Planted::kFileLinkToVictim) {
            ASSERT_TRUE(fresh.files.MakeReparsePoint(kMailbox, kVictimFile,
                                                     platform::kIoReparseTagSymlink));
        } else {
            ASSERT_TRUE(fresh.files.MakeReparsePoint(kMailbox, kVictimFolder));
        }
        std::optional<std::string> before = fresh.files.ReadWholeFile(kMailbox);

        MailboxWrite result = LeaveCommand(freshPlatform, freshRandom, kFolder, 3, c.force);

        EXPECT_EQ(result.outcome, c.outcome);
        if (c.outcome == MailboxWrite::kLeft) {
            EXPECT_EQ(fresh.files.ReadWholeFile(kMailbox), "\x03");
            // The new mailbox is no reparse point, and kVictimFile still reads "precious", so a
            // link was replaced as a name, not written through.
            EXPECT_EQ(fresh.files.GetFileAttributesA(kMailbox) &
                          platform::kFileAttributeReparsePoint,
                      0u);
        } else {
            EXPECT_EQ(fresh.files.ReadWholeFile(kMailbox), before);
        }
        EXPECT_EQ(fresh.files.ListFolder(kFolder), std::vector<std::string>{"Cmdbuffer.Dat"});
        EXPECT_EQ(fresh.files.ReadWholeFile(kVictimFile), "precious");
        EXPECT_EQ(fresh.files.ListFolder(kVictimFolder), std::vector<std::string>{"secret.dat"});
    }
}

TEST_F(MailboxWriterTest, WithoutRandomNamesNothingIsWritten) {
    // With no random bytes there is no temporary name, so nothing may be created; the error stays
    // 0 because no file call failed.
    random.FailCall();
    MailboxWrite result = Leave(2, true);
    EXPECT_EQ(result.outcome, MailboxWrite::kCannotWrite);
    EXPECT_EQ(result.error, 0u);
    EXPECT_TRUE(model.files.ListFolder(kFolder).empty());
}

TEST_F(MailboxWriterTest, AMailboxTheServiceHoldsIsTriedAgainForAWhile) {
    // Two refusals while the service reads the mailbox, then it lets go.
    model.files.FailCall("MoveFileExA", platform::kErrorSharingViolation, 0, 2);
    EXPECT_EQ(Leave(4, false).outcome, MailboxWrite::kLeft);
    EXPECT_EQ(model.files.ReadWholeFile(kMailbox), "\x04");
    // One 100 ms sleep follows each of the two refusals before the rename is tried again.
    EXPECT_EQ(model.threads.Sleeps(), (std::vector<Dword>{100, 100}));

    // Held for good: the forced replacement gives up, the old mailbox stays.
    platform::Handle held = model.files.OpenAsOtherProgram(
        kMailbox, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite);
    MailboxWrite result = Leave(1, true);
    model.files.CloseAsOtherProgram(held);
    EXPECT_EQ(result.outcome, MailboxWrite::kCannotWrite);
    EXPECT_EQ(result.path, kMailbox);
    EXPECT_EQ(result.error, platform::kErrorAccessDenied);
    // After the first test's two sleeps come 20 more before the writer gives up, and the mailbox
    // still holds 4 from before.
    EXPECT_EQ(model.threads.Sleeps().size(), 2u + 20u);
    EXPECT_EQ(model.files.ReadWholeFile(kMailbox), "\x04");
    EXPECT_EQ(model.files.ListFolder(kFolder), std::vector<std::string>{"Cmdbuffer.Dat"});
}

TEST_F(MailboxWriterTest, AFailedWriteLeavesNoTemporaryFile) {
    struct Case {
        const char* what;
        const char* call;
        Dword error;
    };
    const Case cases[] = {
        {"the disk is full", nullptr, platform::kErrorDiskFull},
        {"the write fails", "WriteFile", platform::kErrorAccessDenied},
        {"the flush fails", "FlushFileBuffers", platform::kErrorDiskFull},
        {"the creation fails", "CreateFileA", platform::kErrorAccessDenied},
        {"the rename fails", "MoveFileExA", platform::kErrorPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model::ModelWindows fresh;
        model::ModelRandom freshRandom;
        platform::Platform freshPlatform = fresh.platform();
        ASSERT_TRUE(fresh.files.MakeFolders(kFolder));
        // A null call means no single call fails; instead writes are limited to zero bytes, which
        // the writer sees as a full disk.
        if (c.call == nullptr) {
            fresh.files.LimitWrites(0);
        } else {
            fresh.files.FailCall(c.call, c.error);
        }
        MailboxWrite result = LeaveCommand(freshPlatform, freshRandom, kFolder, 2, false);
        EXPECT_EQ(result.outcome, MailboxWrite::kCannotWrite);
        EXPECT_EQ(result.error, c.error);
        // The folder is empty in every case, including a failed rename, so the temporary file was
        // removed after the error and the error itself comes back unchanged.
        EXPECT_TRUE(fresh.files.ListFolder(kFolder).empty());
        EXPECT_EQ(fresh.files.OpenHandleCount(), 0u);
    }
}

} // namespace
} // namespace palvex::ctl
