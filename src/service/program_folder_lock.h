// The program folder locked: the folder of the service's own executable holds what the service
// runs as LocalSystem (itself, the kernel, the notifier), so only SYSTEM and Administrators may
// change it. Installing (/INSTALL) and completing a package's registration (/CONFIGURE) give
// the folder a protected access list: owner Administrators, SYSTEM and Administrators full
// control, Users read and execute, nobody else anything, inherited by everything in it and no
// longer taken from the parent. Each start of the service reads the list back and warns when
// someone else may change the folder.
//
// Neither raises nor changes an outcome: a lock that is refused, or a folder that is a drive's
// root (locking it would rewrite the whole drive), leaves the installation as it was and writes
// one warning event; a list that cannot be read writes one warning that it could not be
// checked. The texts name the folder, the system's reason and the principals.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "service/event_logger.h"
#include "service/event_messages.h"

namespace palvex::service {

constexpr char kProgramFolderDescriptor[] =
    "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr platform::Dword kProgramFolderLockParts = platform::kOwnerSecurityInformation |
                                                    platform::kDaclSecurityInformation |
                                                    platform::kProtectedDaclSecurityInformation;
constexpr platform::Dword kProgramFolderCheckParts =
    platform::kOwnerSecurityInformation | platform::kDaclSecurityInformation;

// The program folder as the access-list calls name it: without its last backslash, except a
// drive's root ("C:\"), which needs it.
std::string ProgramFolderObjectName(const std::string& programFolder);
// "C:\" or "\\server\share\".
bool IsRootFolder(const std::string& programFolder);

// The warnings; strings: the folder, and the reason or the principals.
EventEntry LockFailedEvent(const std::string& folder, const std::string& reason);
EventEntry RootNotLockedEvent(const std::string& folder);
EventEntry CheckFailedEvent(const std::string& folder, const std::string& reason);
// `principals` as PrincipalsThatMayChange gives them; the owner, when listed, comes first. They
// are one string, as the text shows them.
EventEntry MayBeChangedEvent(const std::string& folder, const std::vector<std::string>& principals,
                             bool ownerFirst);

// Locks the folder of the running executable; writes a warning with `events` when it is not.
void LockProgramFolder(const platform::Platform& platform, TEventLogger& events) noexcept;
// Reads the list of the running executable's folder; writes at most one warning with `events`.
void CheckProgramFolderLock(const platform::Platform& platform, TEventLogger& events) noexcept;

} // namespace palvex::service
