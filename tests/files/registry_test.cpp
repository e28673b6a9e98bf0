/*
 * Tests TRegistry against the model registry in ModelWindows: an object starts at the current-user
 * root with full access and no key, OpenRegistryKey moves to a key relative to the one already
 * open (or to the root after a leading backslash), and ReadRegistryText returns string data up to
 * its first zero or throws ERegistryException. The model counts open keys, which lets the tests
 * show that only one key is held at a time and that closing, choosing another root and destruction
 * each release it. Values are put in place through the model before the object reads them.
 */
#include <gtest/gtest.h>

#include "files/failures.h"
#include "files/registry.h"
#include "model/model_windows.h"

namespace palvex::files {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;

// The key path is relative to whichever root a test selects.
constexpr const char* kShellFolders =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders";

// A fresh model per test; platform is taken from it, so TRegistry's calls reach that model.
class Registry : public ::testing::Test {
protected:
    model::ModelWindows windows;
    platform::Platform platform = windows.platform();
};

TEST_F(Registry, ANewObjectLooksAtTheCurrentUserWithFullAccess) {
    TRegistry registry(platform);
    EXPECT_EQ(registry.RootKey(), kHkeyCurrentUser);
    EXPECT_EQ(registry.Access(), platform::kKeyAllAccess);
    // Zero stands for no open key.
    EXPECT_EQ(registry.CurrentKey(), 0);
    EXPECT_EQ(registry.CurrentPath(), "");
}

TEST_F(Registry, ReadsATextValueAsStoredUpToItsZero) {
    windows.registry.SetText(kHkeyLocalMachine, kShellFolders, "Common Desktop",
                             "C:\\Users\\Public\\Desktop");
    // Expand-string data comes back as stored, with %PUBLIC% left in place, and its closing zero
    // is dropped.
    windows.registry.SetValue(kHkeyLocalMachine, kShellFolders, "Expand", platform::kRegExpandSz,
                              std::string("%PUBLIC%\\Desktop\0", 17));
    // Data without a closing zero is taken whole.
    windows.registry.SetValue(kHkeyLocalMachine, kShellFolders, "Unterminated", platform::kRegSz,
                              "abc");
    // Only the part before the first inner zero is read, so "cd" is lost.
    windows.registry.SetValue(kHkeyLocalMachine, kShellFolders, "Inner", platform::kRegSz,
                              std::string("ab\0cd\0", 6));
    TRegistry registry(platform);
    registry.SelectRootKey(kHkeyLocalMachine);
    ASSERT_TRUE(registry.OpenRegistryKey(kShellFolders, false));
    EXPECT_EQ(registry.ReadRegistryText("Common Desktop"), "C:\\Users\\Public\\Desktop");
    // Value names match without regard to case.
    EXPECT_EQ(registry.ReadRegistryText("common desktop"), "C:\\Users\\Public\\Desktop");
    EXPECT_EQ(registry.ReadRegistryText("Expand"), "%PUBLIC%\\Desktop");
    EXPECT_EQ(registry.ReadRegistryText("Unterminated"), "abc");
    EXPECT_EQ(registry.ReadRegistryText("Inner"), "ab");
}

TEST_F(Registry, MissingOrEmptyValuesReadAsEmptyTextOfAnyType) {
    // An empty value reads as empty text even when its type is DWORD.
    windows.registry.SetValue(kHkeyCurrentUser, "Control Panel\\International", "EmptyText",
                              platform::kRegSz, "");
    windows.registry.SetValue(kHkeyCurrentUser, "Control Panel\\International", "EmptyNumber",
                              platform::kRegDword, "");
    windows.registry.SetValue(kHkeyCurrentUser, "Control Panel\\International", "OnlyZero",
                              platform::kRegSz, std::string(1, '\0'));
    TRegistry registry(platform);
    ASSERT_TRUE(registry.OpenRegistryKey("Control Panel\\International", false));
    // sList was never set here, so it covers the missing-value case.
    for (const char* name : {"sList", "EmptyText", "EmptyNumber", "OnlyZero"}) {
        EXPECT_EQ(registry.ReadRegistryText(name), "") << name;
    }
}

TEST_F(Registry, ValuesThatAreNotTextOrCannotBeReadRaise) {
    // A DWORD and a binary value are both non-text types and give the invalid-type message naming
    // the value.
    windows.registry.SetDword(kHkeyCurrentUser, "Control Panel\\International", "sList", 44);
    windows.registry.SetValue(kHkeyCurrentUser, "Control Panel\\International", "Blob",
                              platform::kRegBinary, "ab");
    windows.registry.SetText(kHkeyCurrentUser, "Control Panel\\International", "Growing", ";");
    TRegistry registry(platform);
    ASSERT_TRUE(registry.OpenRegistryKey("Control Panel\\International", false));
    struct Case {
        const char* name;
        std::string message;
    };
    const Case cases[] = {
        {"sList", "Invalid data type for 'sList'"},
        {"Blob", "Invalid data type for 'Blob'"},
        {"Growing", "Failed to get data for 'Growing'"},
    };
    // The value grows between asking for its size and reading it.
    windows.registry.FailCall("RegQueryValueExA", platform::kErrorMoreData, 5);
    for (const Case& c : cases) {
        try {
            registry.ReadRegistryText(c.name);
            ADD_FAILURE() << "no failure for " << c.name;
        } catch (const ERegistryException& failure) {
            EXPECT_EQ(failure.Message(), c.message);
        }
    }
}

TEST_F(Registry, AKeyThatRefusesFullAccessDoesNotOpen) {
    windows.registry.SetText(kHkeyLocalMachine, kShellFolders, "Common Desktop", "C:\\D");
    windows.registry.DenyWrite(kHkeyLocalMachine, kShellFolders);
    TRegistry registry(platform);
    registry.SelectRootKey(kHkeyLocalMachine);
    // OpenRegistryKey asks with the object's access, kKeyAllAccess by default, so a key that
    // denies writing stays closed and CurrentKey remains 0.
    EXPECT_FALSE(registry.OpenRegistryKey(kShellFolders, false));
    EXPECT_EQ(registry.CurrentKey(), 0);
    // Reading would have been allowed.
    platform::RegKey key = 0;
    // A direct open asking only for read access succeeds on the same key and returns 0.
    EXPECT_EQ(platform.registry.RegOpenKeyExA(kHkeyLocalMachine, kShellFolders, 0,
                                              platform::kKeyRead, &key),
              0);
    platform.registry.RegCloseKey(key);
}

TEST_F(Registry, OpeningBuildsTheCurrentPathAndAFailureChangesNothing) {
    windows.registry.SetText(kHkeyCurrentUser, "Software\\Palvex\\Sub", "v", "x");
    TRegistry registry(platform);
    // A path without a leading backslash is opened below the current key and appended to
    // CurrentPath after a backslash.
    ASSERT_TRUE(registry.OpenRegistryKey("Software", false));
    EXPECT_EQ(registry.CurrentPath(), "Software");
    ASSERT_TRUE(registry.OpenRegistryKey("Palvex", false));
    EXPECT_EQ(registry.CurrentPath(), "Software\\Palvex");
    platform::RegKey before = registry.CurrentKey();
    // With false a missing key is not created, and the key open before stays current.
    EXPECT_FALSE(registry.OpenRegistryKey("Missing", false));
    EXPECT_EQ(registry.CurrentKey(), before);
    EXPECT_EQ(registry.CurrentPath(), "Software\\Palvex");
    ASSERT_TRUE(registry.OpenRegistryKey("Sub", false));
    EXPECT_EQ(registry.CurrentPath(), "Software\\Palvex\\Sub");
    EXPECT_EQ(registry.ReadRegistryText("v"), "x");
    // A leading backslash starts again from the root, so the path becomes "Software" rather than
    // being appended.
    ASSERT_TRUE(registry.OpenRegistryKey("\\Software", false));
    EXPECT_EQ(registry.CurrentPath(), "Software");
    // One key open at a time: the previous one was closed.
    EXPECT_EQ(windows.registry.OpenKeyCount(), 1u);

    // With true, missing keys are created, here both New and Deeper below the current Software
    // key.
    ASSERT_TRUE(registry.OpenRegistryKey("New\\Deeper", true));
    EXPECT_EQ(registry.CurrentPath(), "Software\\New\\Deeper");
    EXPECT_TRUE(windows.registry.KeyExists(kHkeyCurrentUser, "Software\\New\\Deeper"));
    registry.CloseRegistryKey();
    EXPECT_EQ(registry.CurrentKey(), 0);
    EXPECT_EQ(registry.CurrentPath(), "");
    EXPECT_EQ(windows.registry.OpenKeyCount(), 0u);
}

TEST_F(Registry, ANewRootClosesTheKeyAndDestructionClosesIt) {
    windows.registry.SetText(kHkeyCurrentUser, "Software", "v", "x");
    windows.registry.SetText(kHkeyLocalMachine, "Software", "v", "y");
    {
        TRegistry registry(platform);
        ASSERT_TRUE(registry.OpenRegistryKey("Software", false));
        // Selecting the root already in use keeps the open key.
        registry.SelectRootKey(kHkeyCurrentUser);
        EXPECT_NE(registry.CurrentKey(), 0);
        // A different root closes the key: CurrentKey falls to 0 and the model counts no open
        // keys.
        registry.SelectRootKey(kHkeyLocalMachine);
        EXPECT_EQ(registry.CurrentKey(), 0);
        EXPECT_EQ(windows.registry.OpenKeyCount(), 0u);
        ASSERT_TRUE(registry.OpenRegistryKey("Software", false));
        EXPECT_EQ(registry.ReadRegistryText("v"), "y");
    }
    EXPECT_EQ(windows.registry.OpenKeyCount(), 0u);
    {
        windows.registry.SetDword(kHkeyCurrentUser, "Software", "n", 1);
        TRegistry registry(platform);
        ASSERT_TRUE(registry.OpenRegistryKey("Software", false));
        // The throw leaves the key open in the object; leaving the block still closes it, as the
        // count after it shows.
        EXPECT_THROW(registry.ReadRegistryText("n"), ERegistryException);
    }
    EXPECT_EQ(windows.registry.OpenKeyCount(), 0u);
}

} // namespace
} // namespace palvex::files
