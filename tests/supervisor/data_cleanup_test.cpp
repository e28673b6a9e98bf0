// The data clean-up of command 3: which port folders go, and how they go:
// natively, depth first, links removed and never followed, and whatever
// cannot be removed left as it was while the command goes on.
#include <gtest/gtest.h>

#include "supervisor/data_cleanup.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

// Each test starts with the supervisor past start-up and two files outside the shared folder, one
// of them in a nested folder. No clean-up may change either file.
class DataCleanup : public SupervisorTest {
protected:
    void SetUp() override {
        RunPastStartUp();
        ASSERT_TRUE(model().files.MakeFolders("C:\\Outside\\Secret"));
        ASSERT_TRUE(model().files.WriteWholeFile("C:\\Outside\\Secret\\keep.dat", "secret"));
        ASSERT_TRUE(model().files.WriteWholeFile("C:\\Outside\\keep.dat", "secret"));
    }

    // Makes the folder and every parent, then puts one file in it so the folder is not empty.
    void MakeData(const std::string& relative) {
        ASSERT_TRUE(model().files.MakeFolders(Shared(relative))) << relative;
        ASSERT_TRUE(model().files.WriteWholeFile(Shared(relative + "\\data.dat"), "d")) << relative;
    }
    bool Present(const std::string& relative) const {
        return model().files.Exists(Shared(relative));
    }
    void ExpectOutsideUntouched() {
        EXPECT_EQ(model().files.ReadWholeFile("C:\\Outside\\Secret\\keep.dat"), "secret");
        EXPECT_EQ(model().files.ReadWholeFile("C:\\Outside\\keep.dat"), "secret");
    }
    // One tick handles the posted command. Afterwards the command buffer must be consumed and no
    // CleanData.Bat may be left behind.
    void RunCommand3() {
        PostCommand(3);
        Tick();
        EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
        EXPECT_FALSE(Get("CleanData.Bat").has_value());
    }
};

// With 7001 and 7003 listed, the range is inclusive: 7128 is removed while 7000 and 7129 stay just
// outside it. 7010 is a file rather than a folder, so it stays, and 7004 goes together with its
// nested levels.
TEST_F(DataCleanup, RemovesTheFoldersOfUnlistedPortsFrom7001To7128Only) {
    Put("GroupList.txt", "7001\r\n7003\r\n");
    for (const char* port : {"6999", "7000", "7001", "7002", "7003", "7004", "7128", "7129"}) {
        MakeData(port);
    }
    MakeData("7004\\deeper\\still");
    Put("7010", "a file, not a folder");
    // A running kernel that command 3 must stop. Afterwards only the listed ports' kernels are
    // started, in list order.
    platform::Dword kernel = model().processes.AddProcess("DEVEVODIREdi.exe");

    RunCommand3();

    for (const char* kept : {"6999", "7000", "7001", "7003", "7129", "7010"}) {
        EXPECT_TRUE(Present(kept)) << kept;
    }
    for (const char* removed : {"7002", "7004", "7128"}) {
        EXPECT_FALSE(Present(removed)) << removed;
    }
    EXPECT_FALSE(model().processes.IsRunning(kernel));
    EXPECT_EQ(Started(), (std::vector<std::string>{Kernel("7001"), Kernel("7003")}));
    EXPECT_EQ(service().GroupPortList()->LineCount(), 2);
}

// Lines with a leading space, a leading zero or a plus sign do not list a port, so folders 7005,
// 7006 and 7007 are removed and only 7008 keeps its data. A kernel is still expected for each of
// the four lines.
TEST_F(DataCleanup, APortIsListedOnlyByItsPlainDecimalLine) {
    Put("GroupList.txt", " 7005\r\n07006\r\n+7007\r\n7008\r\n");
    for (const char* port : {"7005", "7006", "7007", "7008"}) {
        MakeData(port);
    }

    RunCommand3();

    EXPECT_FALSE(Present("7005"));
    EXPECT_FALSE(Present("7006"));
    EXPECT_FALSE(Present("7007"));
    EXPECT_TRUE(Present("7008\\data.dat"));
    EXPECT_EQ(Started(), (std::vector<std::string>{Kernel("7005"), Kernel("7006"), Kernel("7007"),
                                                   Kernel("7008")}));
}

// Port 7005 is itself a junction to C:\Outside, and inside 7002 are a nested junction and a
// symbolic link, both pointing outside. Each goes as a link, and the outside read-only file keeps
// its attribute, so the removal neither entered the links nor cleared attributes through them.
TEST_F(DataCleanup, LinksAreRemovedAsLinksAndNeverFollowed) {
    ASSERT_TRUE(model().files.MakeReparsePoint(Shared("7005"), "C:\\Outside"));
    MakeData("7002\\sub");
    ASSERT_TRUE(
        model().files.MakeReparsePoint(Shared("7002\\sub\\junction"), "C:\\Outside\\Secret"));
    ASSERT_TRUE(model().files.MakeReparsePoint(Shared("7002\\symlink"), "C:\\Outside",
                                               platform::kIoReparseTagSymlink));
    model().files.SetFileAttributesA("C:\\Outside\\Secret\\keep.dat",
                                     platform::kFileAttributeReadOnly);

    RunCommand3();

    EXPECT_FALSE(Present("7005"));
    EXPECT_FALSE(Present("7002"));
    ExpectOutsideUntouched();
    EXPECT_EQ(model().files.GetFileAttributesA("C:\\Outside\\Secret\\keep.dat"),
              platform::kFileAttributeReadOnly);
}

// A local user swaps the data folder, a folder in it or a file in it for a
// junction to a folder outside, after any one call of the removal: between
// the open and the check, the check and the listing, the listing and the
// opening of an entry, the opening and the deletion, and so on. Whenever it
// happens, nothing outside is touched, and what the swap did not take away is
// still removed.
TEST(RemoveFolderTree, NeverReachesOutsideWhateverIsSwappedForAJunctionBetweenAnyTwoCalls) {
    // Each target names the path to swap and the files outside it that the removal must still
    // delete. Swapping 7002 itself takes the whole tree away, so nothing is required there.
    struct Target {
        const char* swapped;
        std::vector<const char*> removedAnyway;
    };
    const Target targets[] = {
        {"7002", {}},
        {"7002\\sub", {"7002\\first.dat", "7002\\last.dat"}},
        {"7002\\sub\\data.dat", {"7002\\first.dat", "7002\\last.dat", "7002\\sub\\inner.dat"}},
    };
    auto arrange = [](Machine& machine) {
        model::ModelFiles& files = machine.model().files;
        ASSERT_TRUE(files.MakeFolders("C:\\Outside\\Secret"));
        ASSERT_TRUE(files.WriteWholeFile("C:\\Outside\\canary.dat", "outside"));
        ASSERT_TRUE(files.WriteWholeFile("C:\\Outside\\Secret\\canary.dat", "outside"));
        files.SetFileAttributesA("C:\\Outside\\canary.dat", platform::kFileAttributeReadOnly);
        ASSERT_TRUE(files.MakeFolders(Machine::Shared("7002\\sub")));
        for (const char* name :
             {"7002\\first.dat", "7002\\last.dat", "7002\\sub\\data.dat", "7002\\sub\\inner.dat"}) {
            machine.Put(name, "data");
        }
    };
    auto remove = [](Machine& machine) {
        platform::Platform platform = machine.counting().platform();
        RemoveFolderTree(platform, Machine::Shared("7002\\"));
    };

    // Counts the file calls one undisturbed removal makes, which bounds the swap points tried
    // below.
    std::size_t calls = 0;
    {
        Machine dryRun;
        arrange(dryRun);
        dryRun.counting().files.afterCall = [&](const char*) { ++calls; };
        remove(dryRun);
        ASSERT_FALSE(dryRun.model().files.Exists(Machine::Shared("7002")));
    }
    // Guards against a dry run so short that the loop would test almost nothing.
    ASSERT_GT(calls, 10u);

    for (const Target& target : targets) {
        // A value of 0 swaps before the first call, and n from 1 to calls swaps right after the
        // n-th call. A swapped tree can make fewer calls than the dry run; then the swap never
        // fires and the run is an undisturbed one on the same tree.
        for (std::size_t swapAfter = 0; swapAfter <= calls; ++swapAfter) {
            SCOPED_TRACE(std::string(target.swapped) + " swapped after call " +
                         std::to_string(swapAfter));
            Machine machine;
            arrange(machine);
            model::ModelFiles& files = machine.model().files;
            // Acts on the model directly, not through the decorator, so the swap is neither
            // counted nor re-enters the hook.
            auto swap = [&] {
                files.SwapForJunction(Machine::Shared(target.swapped), "C:\\Outside");
            };
            std::size_t made = 0;
            if (swapAfter == 0) {
                swap();
            }
            machine.counting().files.afterCall = [&](const char*) {
                if (++made == swapAfter) {
                    swap();
                }
            };
            remove(machine);
            // Clears the hook, which captures made and swap from this iteration by reference.
            machine.counting().files.afterCall = nullptr;

            EXPECT_EQ(files.ReadWholeFile("C:\\Outside\\canary.dat"), "outside");
            EXPECT_EQ(files.ReadWholeFile("C:\\Outside\\Secret\\canary.dat"), "outside");
            EXPECT_EQ(files.GetFileAttributesA("C:\\Outside\\canary.dat"),
                      platform::kFileAttributeReadOnly);
            // The exact listing also shows that nothing was created in or removed from C:\Outside.
            EXPECT_EQ(files.ListFolder("C:\\Outside"),
                      (std::vector<std::string>{"canary.dat", "Secret"}));
            for (const char* name : target.removedAnyway) {
                EXPECT_FALSE(files.Exists(Machine::Shared(name))) << name;
            }
            // Every handle the removal opened is closed, whichever call the swap followed.
            EXPECT_EQ(files.OpenHandleCount(), 0u);
        }
    }
}

// 7002 and held inside it are read-only, and held also contains one read-only file and one file
// another program holds open without sharing. 7004\inner is protected, and only 7001 is listed.
TEST_F(DataCleanup, WhatCannotBeRemovedStaysAsItWasAndTheCommandGoesOn) {
    MakeData("7002\\held");
    MakeData("7002\\free");
    Put("7002\\held\\locked.dat", "in use");
    Put("7002\\held\\readonly.dat", "r");
    MakeData("7003");
    MakeData("7004\\inner");
    model().files.SetFileAttributesA(Shared("7002"), platform::kFileAttributeReadOnly);
    model().files.SetFileAttributesA(Shared("7002\\held"), platform::kFileAttributeReadOnly);
    model().files.SetFileAttributesA(Shared("7002\\held\\readonly.dat"),
                                     platform::kFileAttributeReadOnly);
    model().files.SetFileAttributesA(Shared("7004\\inner\\data.dat"),
                                     platform::kFileAttributeReadOnly);
    model().files.SetProtected(Shared("7004\\inner"));
    // Share mode 0 keeps the supervisor from opening or deleting locked.dat while this handle is
    // open.
    platform::Handle other = model().files.OpenAsOtherProgram(Shared("7002\\held\\locked.dat"),
                                                              platform::kGenericRead, 0);
    Put("GroupList.txt", "7001\r\n");

    RunCommand3();
    // Closed only after the command, so the file was held throughout the clean-up.
    model().files.CloseAsOtherProgram(other);

    // The read-only file is removed but the locked one stays, so held and 7002 cannot be emptied
    // and keep their read-only attribute. The protected folder's file keeps its own attribute, and
    // 7003 is still removed, so one failure does not stop the rest.
    EXPECT_EQ(Get("7002\\held\\locked.dat"), "in use");
    EXPECT_FALSE(Present("7002\\held\\readonly.dat"));
    EXPECT_FALSE(Present("7002\\held\\data.dat"));
    EXPECT_FALSE(Present("7002\\free"));
    EXPECT_EQ(model().files.GetFileAttributesA(Shared("7002")),
              platform::kFileAttributeReadOnly | platform::kFileAttributeDirectory);
    EXPECT_EQ(model().files.GetFileAttributesA(Shared("7002\\held")),
              platform::kFileAttributeReadOnly | platform::kFileAttributeDirectory);
    EXPECT_EQ(model().files.GetFileAttributesA(Shared("7004\\inner\\data.dat")),
              platform::kFileAttributeReadOnly);
    EXPECT_FALSE(Present("7003"));
    EXPECT_EQ(Started(), std::vector<std::string>{Kernel("7001")});
    // Only the supervisor's own held handles remain open, so the clean-up leaks none on its
    // failure paths.
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
}

// Runs straight on the model, with no supervisor and no counting.
TEST(RemoveFolderTree, RemovesEveryLevelOfADeepTree) {
    model::ModelWindows windows;
    platform::Platform platform = windows.platform();
    std::string folder = "C:\\Data\\7002";
    std::string deepest = folder;
    // 300 levels of two characters each make the deepest folder path 612 characters long: 12 for
    // C:\Data\7002 plus 600.
    for (int level = 0; level < 300; ++level) {
        deepest += "\\d";
    }
    ASSERT_TRUE(windows.files.MakeFolders(deepest));
    ASSERT_TRUE(windows.files.WriteWholeFile(deepest + "\\leaf.dat", "x"));

    // Called with a trailing backslash, as in the swap test. The call must return true, and only
    // 7002 and what lies below it may go.
    EXPECT_TRUE(RemoveFolderTree(platform, folder + "\\"));

    EXPECT_FALSE(windows.files.Exists(folder));
    EXPECT_TRUE(windows.files.Exists("C:\\Data"));
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

} // namespace
} // namespace palvex::supervisor::testing
