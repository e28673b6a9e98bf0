// The access-list text reader on any bytes: it must never crash nor read outside the text, and
// what it gives must hold together: every principal in its one form, a null list without
// entries, and the principals who may change a folder each named once, never SYSTEM or
// Administrators.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/access_list_text.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void RequireCanonical(const std::string& principal) {
    auto again = palvex::service::CanonicalPrincipal(principal);
    Require(again.has_value() && *again == principal);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto descriptor = palvex::service::ParseDescriptorText(text);
    if (!descriptor) {
        return 0;
    }
    if (descriptor->owner) {
        RequireCanonical(*descriptor->owner);
    }
    Require(!descriptor->daclNull || descriptor->dacl.empty());
    for (const auto& entry : descriptor->dacl) {
        RequireCanonical(entry.principal);
    }
    auto principals = palvex::service::PrincipalsThatMayChange(*descriptor);
    for (std::size_t i = 0; i < principals.size(); ++i) {
        Require(principals[i] != "SY" && principals[i] != "BA");
        Require(std::count(principals.begin(), principals.end(), principals[i]) == 1);
    }
    return 0;
}
