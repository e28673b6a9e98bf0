// The first-tick set-up: where the shared folder is, the record left for the
// suite's other programs beside the executable, the folder and its list
// files, and the set-up's failures.
#include <gtest/gtest.h>

#include "files/failures.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using FirstTickSetup = SupervisorTest;

// Builds the record's path from kProgramDirectory, so it only fits tests that keep the fixture's
// executable path; the long-path test builds its own.
std::string UserPathFile() {
    return std::string(kProgramFolder) + "UserPath.dat";
}

// One tick does the whole set-up. The record holds the shared folder, a CR LF, then one separator
// byte (a comma here). Both list files start empty. No registry key and no handle beyond the
// fixture's own stays open.
TEST_F(FirstTickSetup, CreatesTheSharedFolderItsListFilesAndTheRecordBesideTheExecutable) {
    Tick();

    EXPECT_TRUE(service().SetupDone());
    EXPECT_EQ(service().SharedFolder(), kSharedFolder);
    EXPECT_EQ(service().ProgramFolder(), kProgramFolder);
    EXPECT_EQ(model().files.ReadWholeFile(UserPathFile()), std::string(kSharedFolder) + "\r\n,");
    EXPECT_EQ(Get("GroupName.txt"), "");
    EXPECT_EQ(Get("GroupList.txt"), "");
    ASSERT_NE(service().GroupPortList(), nullptr);
    EXPECT_EQ(service().GroupPortList()->LineCount(), 0);
    EXPECT_EQ(model().registry.OpenKeyCount(), 0u);
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
}

TEST_F(FirstTickSetup, TheSharedFolderIsBesideTheDesktopFolder) {
    struct Case {
        std::string desktop;
        std::string shared;
    };
    // The shared folder replaces whatever follows the desktop path's last backslash. A trailing
    // backslash is that last one, so "D:\\Desk\\" keeps all of "D:\\Desk\\". With no backslash at
    // all, as in "NoBackslash" or "", the folder is the relative "PalvexProManager\\".
    const Case cases[] = {
        {"C:\\Users\\Public\\Desktop", "C:\\Users\\Public\\PalvexProManager\\"},
        {"D:\\Desk\\", "D:\\Desk\\PalvexProManager\\"},
        {"NoBackslash", "PalvexProManager\\"},
        {"", "PalvexProManager\\"},
        {"C:\\", "C:\\PalvexProManager\\"},
    };
    for (const Case& c : cases) {
        // Each case gets its own model and service, so its desktop value is read by that service's
        // first tick.
        model::ModelWindows windows;
        windows.registry.SetText(platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop",
                                 c.desktop);
        // Both parents exist so that the shared folder can be created under them. The relative
        // cases need neither.
        windows.files.MakeFolders("C:\\Users\\Public");
        windows.files.MakeFolders("D:\\Desk");
        TPalvexProManagerService service(windows.platform());

        // Calling the timer handler directly with a null sender runs one tick.
        service.Timer1Timer(nullptr);

        EXPECT_EQ(service.SharedFolder(), c.shared) << c.desktop;
        EXPECT_EQ(windows.files.ReadWholeFile(c.shared + "GroupList.txt"), "") << c.desktop;
    }
}

TEST_F(FirstTickSetup, TheRecordEndsInTheFirstByteOfTheListSeparator) {
    struct Case {
        const char* what;
        std::optional<std::string> separator; // none: the key is missing
        bool valueMissing;
        std::string lastByte;
    };
    // Only the first byte of sList is written, so ";|" gives ";". An empty value, or a missing
    // value under an existing key, gives a zero byte. A missing key falls back to the comma.
    const Case cases[] = {
        {"comma", std::string(","), false, ","},
        {"longer separator", std::string(";|"), false, ";"},
        {"empty value", std::string(""), false, std::string(1, '\0')},
        {"missing value", std::nullopt, true, std::string(1, '\0')},
        {"missing key", std::nullopt, false, ","},
    };
    for (const Case& c : cases) {
        model::ModelWindows windows;
        windows.registry.SetText(platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop",
                                 "C:\\Users\\Public\\Desktop");
        if (c.separator) {
            windows.registry.SetText(platform::kHkeyCurrentUser, kInternationalKey, "sList",
                                     *c.separator);
        } else if (c.valueMissing) {
            // Writing some other value creates the International key without sList, which is what
            // makes the "missing value" case differ from the "missing key" one.
            windows.registry.SetText(platform::kHkeyCurrentUser, kInternationalKey, "sDecimal",
                                     ".");
        }
        windows.files.MakeFolders("C:\\Users\\Public");
        windows.files.MakeFolders("C:\\Palvex");
        TPalvexProManagerService service(windows.platform());

        service.Timer1Timer(nullptr);

        EXPECT_EQ(windows.files.ReadWholeFile("C:\\Palvex\\UserPath.dat"),
                  "C:\\Users\\Public\\PalvexProManager\\\r\n" + c.lastByte)
            << c.what;
    }
}

// Whatever their time stamps: files unpacked with a zero time, or dated far
// ahead, are as present as any other.
TEST_F(FirstTickSetup, ExistingFilesKeepTheirBytesWhateverTheirDates) {
    // A zero FILETIME and a date far ahead must not make a file count as absent or stale.
    const std::pair<const char*, platform::FileTime> dates[] = {
        {"today", model::MakeFileTime(2026, 3, 1)},
        {"1970", model::MakeFileTime(1970, 1, 1)},
        {"zero", platform::FileTime{0, 0}},
        {"2110", model::MakeFileTime(2110, 6, 1)},
    };
    for (const auto& [name, date] : dates) {
        SCOPED_TRACE(name);
        Machine machine;
        machine.model().files.MakeFolders(kSharedFolder);
        const std::pair<std::string, std::string> files[] = {
            {UserPathFile(), "D:\\Elsewhere\\\r\n;"},
            {Shared("GroupName.txt"), "Plant A"},
            {Shared("GroupList.txt"), "7001\r\n7002\r\n"},
        };
        for (const auto& [path, bytes] : files) {
            ASSERT_TRUE(machine.model().files.WriteWholeFile(path, bytes));
            ASSERT_TRUE(machine.model().files.SetLastWriteTime(path, date));
        }

        // The first tick does the set-up; the later ones act on the list. The record, the group
        // name and the group list must keep their bytes, and the two ports start one kernel each,
        // in list order.
        machine.Ticks(3);

        for (const auto& [path, bytes] : files) {
            EXPECT_EQ(machine.model().files.ReadWholeFile(path), bytes) << path;
        }
        EXPECT_EQ(machine.Started(), (std::vector<std::string>{Kernel("7001"), Kernel("7002")}));
    }
}

TEST_F(FirstTickSetup, ARepeatedSetUpDoesNotRewriteTheRecordAndFailsUntilTheParentExists) {
    model().registry.SetText(platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop",
                             "C:\\Gone\\Desktop");
    // "C:\\Gone" does not exist, so making the shared folder fails with "Invalid filename". The
    // record is already written by then, as the next check shows.
    EXPECT_EQ(FailingTick<files::EInOutError>(), "Invalid filename");
    EXPECT_EQ(model().files.ReadWholeFile(UserPathFile()), "C:\\Gone\\PalvexProManager\\\r\n,");

    model().registry.SetText(platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop",
                             "C:\\Other\\Desktop");
    model().files.MakeFolders("C:\\Other");
    Tick();

    EXPECT_EQ(service().SharedFolder(), "C:\\Other\\PalvexProManager\\");
    // The second, successful set-up leaves the record exactly as the failed one wrote it, still
    // naming "C:\\Gone".
    EXPECT_EQ(model().files.ReadWholeFile(UserPathFile()), "C:\\Gone\\PalvexProManager\\\r\n,");
    EXPECT_EQ(model().files.ReadWholeFile("C:\\Other\\PalvexProManager\\GroupName.txt"), "");
}

TEST_F(FirstTickSetup, AValueOfTheWrongTypeFailsEveryTickAndLeavesNoKeyOpen) {
    struct Case {
        platform::RegKey root;
        const char* key;
        const char* value;
        platform::Dword type;
    };
    const Case cases[] = {
        {platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop", platform::kRegDword},
        {platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop", platform::kRegMultiSz},
        {platform::kHkeyCurrentUser, kInternationalKey, "sList", platform::kRegBinary},
    };
    for (const Case& c : cases) {
        model::ModelWindows windows;
        windows.registry.SetText(platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop",
                                 "C:\\Users\\Public\\Desktop");
        // The four bytes are stored under a type other than text, so reading the value as a string
        // throws.
        windows.registry.SetValue(c.root, c.key, c.value, c.type, std::string("\1\0\0\0", 4));
        windows.files.MakeFolders("C:\\Users\\Public");
        TPalvexProManagerService service(windows.platform());

        // Two ticks show that a failed set-up is tried again on the next tick and fails the same
        // way each time. It is never marked done.
        for (int tick = 0; tick < 2; ++tick) {
            try {
                service.Timer1Timer(nullptr);
                ADD_FAILURE() << c.value << " of type " << c.type << " was taken";
            } catch (const files::ERegistryException& failure) {
                EXPECT_EQ(failure.Message(),
                          std::string("Invalid data type for '") + c.value + "'");
            }
        }
        EXPECT_FALSE(service.SetupDone());
        EXPECT_EQ(windows.registry.OpenKeyCount(), 0u);
        // The failure comes before the shared folder is made, and the key opened to read the value
        // is closed again.
        EXPECT_FALSE(windows.files.Exists("C:\\Users\\Public\\PalvexProManager"));
    }
}

TEST_F(FirstTickSetup, AKeyThatRefusesFullAccessCountsAsMissing) {
    // With write access denied, opening either key for full access fails. Both then count as
    // missing even though sList holds ";": the folder is relative and the separator stays a comma.
    model().registry.DenyWrite(platform::kHkeyLocalMachine, kDesktopKey);
    model().registry.DenyWrite(platform::kHkeyCurrentUser, kInternationalKey);
    model().registry.SetText(platform::kHkeyCurrentUser, kInternationalKey, "sList", ";");

    Tick();

    EXPECT_EQ(service().SharedFolder(), "PalvexProManager\\");
    EXPECT_EQ(service().ListSeparator(), ",");
}

// Paths beyond the old fixed buffers (250 bytes for the executable's path,
// 248 for the shared folder in the record) are taken and written whole.
TEST_F(FirstTickSetup, LongPathsAreTakenAndRecordedWhole) {
    std::string programFolder = "C:\\";
    // Appends numbered folder levels until the path reaches 600 bytes; the loop below does the
    // same for 400.
    while (programFolder.size() < 600) {
        programFolder += "Program Folder Level " + std::to_string(programFolder.size()) + "\\";
    }
    std::string parent = "C:\\";
    while (parent.size() < 400) {
        parent += "Shared Parent " + std::to_string(parent.size()) + "\\";
    }
    ASSERT_TRUE(model().files.MakeFolders(programFolder));
    ASSERT_TRUE(model().files.MakeFolders(parent));
    model().processes.SetExecutablePath(programFolder + "PalvexProManager.exe");
    model().registry.SetText(platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop",
                             parent + "Desktop");
    std::string shared = parent + "PalvexProManager\\";

    // The first tick sets up. The group list written after it is read by the next two ticks, which
    // start the kernel with its full quoted path and the port.
    Tick();
    model().files.WriteWholeFile(shared + "GroupList.txt", "7001\r\n");
    Ticks(2);

    EXPECT_EQ(service().ProgramFolder(), programFolder);
    EXPECT_EQ(model().files.ReadWholeFile(programFolder + "UserPath.dat"), shared + "\r\n,");
    EXPECT_EQ(Started(),
              std::vector<std::string>{"\"" + programFolder + "DEVEVODIREdi.exe\" 7001"});
}

} // namespace
} // namespace palvex::supervisor::testing
