/*
 * Pins down how the registry calls behave on the Contract fixture's own key. Values written
 * through Set come back through the size-first query. Keys are created, reopened and deleted by a
 * path relative to Key() or by a full path under HKEY_CURRENT_USER built from KeyPath();
 * KeysAreCreatedOpenedAndDeletedByPath reaches the same subkey both ways. The rights of a handle
 * are enforced. In every test here, value names and key paths match regardless of case.
 */
#include <cstring>
#include <string>

#include "contract/contract_fixture.h"

namespace palvex::contract {
namespace {

using platform::Dword;
using platform::Long;
using platform::RegKey;

class RegistryContract : public Contract {
protected:
    // Stores the bytes exactly as given, with no terminator added; the size handed over is
    // bytes.size().
    void Set(const std::string& name, Dword type, const std::string& bytes) {
        ASSERT_EQ(Registry().RegSetValueExA(Key(), name, type,
                                            reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            static_cast<Dword>(bytes.size())),
                  0);
    }
};

TEST_F(RegistryContract, AValueIsReadInTwoStepsSizeFirst) {
    // The terminator is appended by hand so that it is stored: 23 characters plus '\0' give the 24
    // bytes expected below.
    Set("Text", platform::kRegSz, std::string("C:\\Users\\Public\\Desktop") + '\0');
    Dword type = 0;
    Dword size = 0;
    // A null data pointer asks only for the type and the size needed.
    ASSERT_EQ(Registry().RegQueryValueExA(Key(), "Text", &type, nullptr, &size), 0);
    EXPECT_EQ(type, platform::kRegSz);
    EXPECT_EQ(size, 24u);

    // A 10-byte buffer is too small: the call reports more data and still writes the full 24 into
    // size, so a caller can grow the buffer and ask again.
    std::string small(10, '\0');
    size = static_cast<Dword>(small.size());
    EXPECT_EQ(Registry().RegQueryValueExA(Key(), "Text", &type,
                                          reinterpret_cast<std::uint8_t*>(small.data()), &size),
              static_cast<Long>(platform::kErrorMoreData));
    EXPECT_EQ(size, 24u);

    std::string data(24, '\0');
    size = 24;
    // The value is asked for as "text" while it was stored as "Text": value names match regardless
    // of case.
    ASSERT_EQ(Registry().RegQueryValueExA(Key(), "text", &type,
                                          reinterpret_cast<std::uint8_t*>(data.data()), &size),
              0);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(data, std::string("C:\\Users\\Public\\Desktop") + '\0');
}

TEST_F(RegistryContract, ValuesKeepTheirTypesAndSizes) {
    struct Case {
        const char* name;
        Dword type;
        std::string bytes;
    };
    // Each type must come back byte for byte. The expandable string is not expanded and the blob
    // keeps its embedded zero byte. The two empty values report size 0, with nothing added for the
    // REG_SZ one.
    const Case cases[] = {
        {"Expand", platform::kRegExpandSz, std::string("%TEMP%\\x") + '\0'},
        {"Number", platform::kRegDword, std::string("\x01\x00\x00\x00", 4)},
        {"Blob", platform::kRegBinary, std::string("\x00\xFF\x10", 3)},
        {"Empty", platform::kRegSz, std::string()},
        {"EmptyBlob", platform::kRegBinary, std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(c.name, c.type, c.bytes);
        Dword type = 0;
        // Starts at 99 so the query must overwrite it, even with 0 for the empty values.
        Dword size = 99;
        ASSERT_EQ(Registry().RegQueryValueExA(Key(), c.name, &type, nullptr, &size), 0);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.bytes.size());
        // There are four spare bytes filled with 0x7F, so size must come back as the stored
        // length, not the buffer's, for substr to match.
        std::string data(c.bytes.size() + 4, '\x7F');
        size = static_cast<Dword>(data.size());
        ASSERT_EQ(Registry().RegQueryValueExA(Key(), c.name, &type,
                                              reinterpret_cast<std::uint8_t*>(data.data()), &size),
                  0);
        EXPECT_EQ(data.substr(0, size), c.bytes);
    }
}

// A missing value and a missing subkey both give file not found; type and data may be null when
// only the size is wanted.
TEST_F(RegistryContract, MissingKeysAndValuesGiveFileNotFound) {
    Dword size = 0;
    EXPECT_EQ(Registry().RegQueryValueExA(Key(), "Missing", nullptr, nullptr, &size),
              static_cast<Long>(platform::kErrorFileNotFound));
    RegKey key = 0;
    EXPECT_EQ(Registry().RegOpenKeyExA(platform::kHkeyCurrentUser, KeyPath() + "\\Sub", 0,
                                       platform::kKeyAllAccess, &key),
              static_cast<Long>(platform::kErrorFileNotFound));
}

TEST_F(RegistryContract, KeysAreCreatedOpenedAndDeletedByPath) {
    RegKey deep = 0;
    Dword disposition = 0;
    // One call creates both levels of Sub\Deep, and disposition tells a new key from an existing
    // one.
    ASSERT_EQ(Registry().RegCreateKeyExA(Key(), "Sub\\Deep", platform::kRegOptionNonVolatile,
                                         platform::kKeyAllAccess, &deep, &disposition),
              0);
    EXPECT_EQ(disposition, platform::kRegCreatedNewKey);
    // Two bytes: "x" and its terminator, checked again as size 2 through another handle.
    ASSERT_EQ(Registry().RegSetValueExA(deep, "v", platform::kRegSz,
                                        reinterpret_cast<const std::uint8_t*>("x"), 2),
              0);
    EXPECT_EQ(Registry().RegCloseKey(deep), 0);

    RegKey again = 0;
    // The same path in other case reopens the key rather than making a second one.
    ASSERT_EQ(Registry().RegCreateKeyExA(Key(), "SUB\\deep", platform::kRegOptionNonVolatile,
                                         platform::kKeyAllAccess, &again, &disposition),
              0);
    EXPECT_EQ(disposition, platform::kRegOpenedExistingKey);
    Registry().RegCloseKey(again);

    RegKey opened = 0;
    // The full path from HKEY_CURRENT_USER, again in other case, reaches the key and the value
    // written through deep.
    ASSERT_EQ(Registry().RegOpenKeyExA(platform::kHkeyCurrentUser, KeyPath() + "\\sub\\DEEP", 0,
                                       platform::kKeyRead, &opened),
              0);
    Dword size = 0;
    EXPECT_EQ(Registry().RegQueryValueExA(opened, "V", nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 2u);
    Registry().RegCloseKey(opened);

    RegKey same = 0;
    // An empty subkey opens a new, nonzero handle on Key() itself.
    ASSERT_EQ(Registry().RegOpenKeyExA(Key(), "", 0, platform::kKeyAllAccess, &same), 0);
    EXPECT_NE(same, 0);
    Registry().RegCloseKey(same);

    // A key that still has a subkey cannot be deleted, so the deepest key must go first.
    EXPECT_EQ(Registry().RegDeleteKeyA(Key(), "Sub"),
              static_cast<Long>(platform::kErrorAccessDenied));
    EXPECT_EQ(Registry().RegDeleteKeyA(Key(), "Sub\\Deep"), 0);
    EXPECT_EQ(Registry().RegDeleteKeyA(Key(), "Sub"), 0);
    // Once deleted, the key can no longer be opened.
    EXPECT_EQ(Registry().RegOpenKeyExA(Key(), "Sub", 0, platform::kKeyRead, &opened),
              static_cast<Long>(platform::kErrorFileNotFound));
}

TEST_F(RegistryContract, AKeyOpenedForReadingCannotBeWritten) {
    RegKey reader = 0;
    // A handle opened with read access only refuses writes with access denied, although the
    // fixture's own handle on the same key can write.
    ASSERT_EQ(Registry().RegOpenKeyExA(platform::kHkeyCurrentUser, KeyPath(), 0, platform::kKeyRead,
                                       &reader),
              0);
    EXPECT_EQ(Registry().RegSetValueExA(reader, "v", platform::kRegSz,
                                        reinterpret_cast<const std::uint8_t*>("x"), 2),
              static_cast<Long>(platform::kErrorAccessDenied));
    Registry().RegCloseKey(reader);
}

} // namespace
} // namespace palvex::contract
