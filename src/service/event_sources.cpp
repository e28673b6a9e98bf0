/*
 * Registers and unregisters an event source as a subkey of the application log's key under
 * HKEY_LOCAL_MACHINE. AddEventLogSource creates the key, writes the message file path and the
 * supported event types, and returns the first registry error it meets. RemoveEventLogSource
 * deletes the key and treats an absent key as success. Both refuse an empty name or one containing
 * a backslash before touching the registry. Results are Win32 error codes.
 */
#include "service/event_sources.h"

#include <cstdint>

#include "platform/owned_handle.h"

namespace palvex::service {

using platform::Dword;
using platform::Long;

namespace {

constexpr Long kSuccess = static_cast<Long>(platform::kErrorSuccess);
// The Win32 value of ERROR_INVALID_PARAMETER.
constexpr Long kErrorInvalidParameter = 87;

// A source names one key below the log's: never the log's own key, never a deeper one.
bool IsSourceName(const std::string& source) {
    // "Palvex" is accepted; "A\\B" or "" is refused.
    return !source.empty() && source.find('\\') == std::string::npos;
}

std::string SourceKey(const std::string& source) {
    return std::string(kEventLogApplicationKey) + "\\" + source;
}

} // namespace

Long AddEventLogSource(platform::RegistryApi& registry, platform::ErrorApi& errors,
                       const std::string& source, const std::string& messageFile) {
    if (!IsSourceName(source)) {
        return kErrorInvalidParameter;
    }
    platform::RegKey created = 0;
    Long result = registry.RegCreateKeyExA(platform::kHkeyLocalMachine, SourceKey(source),
                                           platform::kRegOptionNonVolatile, platform::kKeySetValue,
                                           &created, nullptr);
    if (result != kSuccess) {
        return result;
    }
    // Closes the key on every return below.
    platform::OwnedRegKey key(registry, errors, created);
    // The text goes with its closing zero, as REG_SZ values are stored.
    result = registry.RegSetValueExA(key.Get(), "EventMessageFile", platform::kRegSz,
                                     reinterpret_cast<const std::uint8_t*>(messageFile.c_str()),
                                     static_cast<Dword>(messageFile.size() + 1));
    if (result != kSuccess) {
        return result;
    }
    const Dword types = kEventSourceTypesSupported;
    // A REG_DWORD is stored little-endian, lowest byte first.
    std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(types), static_cast<std::uint8_t>(types >> 8),
        static_cast<std::uint8_t>(types >> 16), static_cast<std::uint8_t>(types >> 24)};
    return registry.RegSetValueExA(key.Get(), "TypesSupported", platform::kRegDword, bytes,
                                   sizeof bytes);
}

Long RemoveEventLogSource(platform::RegistryApi& registry, const std::string& source) {
    if (!IsSourceName(source)) {
        return kErrorInvalidParameter;
    }
    Long result = registry.RegDeleteKeyA(platform::kHkeyLocalMachine, SourceKey(source));
    if (result == static_cast<Long>(platform::kErrorFileNotFound)) {
        return kSuccess;
    }
    return result;
}

} // namespace palvex::service
