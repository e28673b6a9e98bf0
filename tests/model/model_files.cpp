/*
 * Models a Windows file system in memory for tests. Drives hold trees of shared nodes, and handles
 * map either to opens or to find snapshots. Each API call takes the model's lock, checks armed
 * failures, resolves its path or handle, applies Windows-like sharing, read-only, protection and
 * pending-delete rules, and sets the thread's last error. Absolute and Resolve turn paths into
 * nodes, following reparse points up to eight hops. Nodes outlive their folder entries while
 * handles or other hard-link names hold them. Folder watches compare a digest of direct children
 * and complete overlapped calls through an event callback. Test helpers change state outside these
 * rules.
 */
#include "model/model_files.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "model/model_handles.h"
#include "model/model_names.h"

namespace palvex::model {

using platform::Dword;
using platform::FileTime;
using platform::Handle;

namespace {

// Error codes and access bits the platform header does not name; the Wants helpers below read an
// access mask through them.
constexpr Dword kErrorDirectory = 267;
constexpr Dword kErrorCantResolveFilename = 1921;
constexpr Dword kGenericAll = 0x10000000u;
constexpr Dword kFileReadData = 0x1;
constexpr Dword kFileWriteData = 0x2;
constexpr Dword kFileAppendData = 0x4;
constexpr Dword kDelete = 0x10000;
// The only bits stored on a node. Directory and reparse-point bits are derived by Node::Attributes
// and never stored, and masking drops any other bit a caller passes.
constexpr Dword kSettableAttributes =
    platform::kFileAttributeReadOnly | platform::kFileAttributeHidden |
    platform::kFileAttributeSystem | platform::kFileAttributeArchive | 0x100 /* temporary */ |
    0x2000 /* not content indexed */;

// Generic and specific rights both count, and GENERIC_ALL implies read, write, delete and both
// attribute rights, so an open with it conflicts with any share mode that leaves one out.
bool WantsRead(Dword access) {
    return (access & (platform::kGenericRead | kGenericAll | kFileReadData)) != 0;
}
bool WantsWrite(Dword access) {
    return (access & (platform::kGenericWrite | kGenericAll | kFileWriteData | kFileAppendData)) !=
           0;
}
bool WantsDelete(Dword access) {
    return (access & (kDelete | kGenericAll)) != 0;
}
// Attribute rights also come with the matching generic right: a GENERIC_READ handle may query
// attributes and a GENERIC_WRITE one may set them.
bool WantsReadAttributes(Dword access) {
    return (access & (platform::kFileReadAttributes | platform::kGenericRead | kGenericAll)) != 0;
}
bool WantsWriteAttributes(Dword access) {
    return (access & (platform::kFileWriteAttributes | platform::kGenericWrite | kGenericAll)) != 0;
}

// ERROR_BAD_LENGTH answers an information call whose buffer is smaller than the fixed record;
// ERROR_MORE_DATA answers a listing where not even one record fits. Every file reports the same
// volume serial.
constexpr Dword kErrorBadLength = 24;
constexpr Dword kErrorMoreData = 234;
constexpr Dword kVolumeSerial = 0x5A17C0DE;

bool HasWildcards(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// Case-ignoring match of '*' (any run) and '?' (any one character).
bool Matches(const char* pattern, const char* name) {
    if (*pattern == '\0') {
        return *name == '\0';
    }
    // A star first tries the rest of the pattern against an empty run, then one character more
    // each time, until the name ends. Example: '*.TXT' against 'a.txt' fails at 'a.txt' and
    // matches at '.txt'.
    if (*pattern == '*') {
        for (const char* rest = name;; ++rest) {
            if (Matches(pattern + 1, rest)) {
                return true;
            }
            if (*rest == '\0') {
                return false;
            }
        }
    }
    if (*name == '\0') {
        return false;
    }
    // Both sides are upper-cased before comparing; '?' has no case and stays a wildcard, and it
    // never matches past the end of the name, which was ruled out above.
    char a = AsciiUpper(*pattern);
    return (a == '?' || a == AsciiUpper(*name)) && Matches(pattern + 1, name + 1);
}

// Joins a FILETIME's halves into one 100-nanosecond count. Example: high 1, low 2 gives
// 4294967298; FromTicks splits it back the same way.
std::uint64_t Ticks(FileTime time) {
    return (static_cast<std::uint64_t>(time.highDateTime) << 32) | time.lowDateTime;
}

FileTime FromTicks(std::uint64_t ticks) {
    return FileTime{static_cast<Dword>(ticks), static_cast<Dword>(ticks >> 32)};
}

constexpr std::uint64_t kTicksPerSecond = 10000000ull;
// Days from 1 January 1601 to 1 January 1970.
constexpr std::int64_t kDaysTo1970 = 134774;

// Days since 1 January 1970 of a civil date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so a leap day falls at the end of the year. Example 1 January 1970:
    // y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* year, unsigned* month, unsigned* day) {
    // Inverse of DaysFromCivil: shifts into the same March-based era, finds the year of the era
    // and the day of the year, then maps month index 0 to 11 back to March to February, adding a
    // year for January and February.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2);
}

} // namespace

// Takes a civil UTC date and adds the days to 1970, then scales seconds by ten million. Fields are
// not range-checked, so hour 25 simply carries into the next day.
platform::FileTime MakeFileTime(int year, int month, int day, int hour, int minute, int second) {
    std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kDaysTo1970;
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return FromTicks(static_cast<std::uint64_t>(seconds) * kTicksPerSecond);
}

namespace {

// Completion statuses written into an overlapped's internal field: pending while a notification
// waits, the enum-dir status for an overflow, and cancelled when CloseHandle or CancelIo ends a
// pending call.
constexpr platform::Long kStatusPending = 0x103;
constexpr platform::Long kStatusNotifyEnumDir = 0x10C;
constexpr platform::Long kStatusCancelled = static_cast<platform::Long>(0xC0000120u);
constexpr Dword kDriveFixed = 3;

// One step of the folder digest: xor in the value, then multiply, wrapping mod 2^64, so both the
// values and their order change the result.
void Mix(std::uint64_t* digest, std::uint64_t value) {
    *digest = (*digest ^ value) * 0x100000001B3ull;
}

} // namespace

// One file, folder or drive root, shared by the folder maps that list it and by every open handle
// on it. It can outlive all its folder entries while a handle still holds it.
struct ModelFiles::Node {
    bool folder = false;
    std::string name;
    // The folder that holds it; none for a drive root and for an entry moved
    // out of sight.
    std::weak_ptr<Node> parent;
    bool isDrive = false;
    // Drawn from nextFileIndex_ for each created entry, and copied by hard links; drive roots keep
    // 0.
    Dword fileIndex = 0;
    // Set through a disposition request. The entry is removed only when the last handle on the
    // node closes, and until then new opens and moves are refused.
    bool deletePending = false;
    // Keyed by the upper-cased name, so the map's order is the listing order.
    std::map<std::string, std::shared_ptr<Node>> children;
    // The stored content. Size may report more through presentedSize, and those extra bytes read
    // back as zeros.
    std::string bytes;
    // Bumped by every change of the bytes: a write is a change even when it
    // leaves size and time as they were.
    std::uint64_t writes = 0;
    // A size larger than the stored bytes, set by PresentSize or by SetEndOfFile past the end; 0
    // when unused, since Size takes the larger of the two.
    std::uint64_t presentedSize = 0;
    Dword attributes = 0;
    FileTime lastWrite;
    // The absolute path the reparse point leads to; non-empty exactly when the node is a reparse
    // point.
    std::string reparseTarget;
    Dword reparseTag = 0;
    // For a folder: the Win32 calls refuse to create or delete its entries, or to open them for
    // writing, deleting or writing attributes. The folder itself is not affected.
    bool isProtected = false;
    // The drive it lives on, whose file system decides how its times are kept.
    char drive = 'C';
    // Names beyond the first: each hard link, in its folder.
    struct Link {
        std::weak_ptr<Node> parent;
        std::string name;
    };
    std::vector<Link> moreNames;
    // The name to remove once the last handle is closed, when the deletion
    // was asked for through a handle opened by one of its names.
    Link pendingName;

    // Every name taken away while handles stayed open (a file replaced by a
    // rename done outside Windows, or one whose deletion is pending).
    bool nameless = false;

    // The hard-link count is the primary name plus moreNames, or 0 once nameless. Example: a file
    // with two extra links reports 3.
    Dword Links() const { return nameless ? 0 : static_cast<Dword>(1 + moreNames.size()); }
    // Compares by upper-cased name, the same key the children map uses. A Link whose folder is
    // gone yields null from lock and never matches a live folder.
    static bool Names(const Link& link, const Node* folder, const std::string& key) {
        return link.parent.lock().get() == folder && AsciiUpper(link.name) == key;
    }
    // The name under which it is listed as `key` in `folder`.
    const std::string& NameIn(const Node& folder, const std::string& key) const {
        // Extra names are checked first, then the primary name is the fallback, so a hard link
        // keeps the spelling it was created with.
        for (const Link& link : moreNames) {
            if (Names(link, &folder, key)) {
                return link.name;
            }
        }
        return name;
    }
    // Forgets the name `key` in `folder` once its folder entry has gone; the
    // node lives on under its other names.
    void ForgetName(const Node* folder, const std::string& key) {
        // Example: primary name 'a' in F with one extra name 'b' in G. Forgetting 'A' in F
        // promotes 'b' in G to primary and leaves moreNames empty; with no extra names, only the
        // parent is cleared.
        if (Names(Link{parent, name}, folder, key)) {
            if (moreNames.empty()) {
                parent.reset();
                return;
            }
            parent = moreNames.back().parent;
            name = moreNames.back().name;
            moreNames.pop_back();
            return;
        }
        for (auto it = moreNames.begin(); it != moreNames.end(); ++it) {
            if (Names(*it, folder, key)) {
                moreNames.erase(it);
                return;
            }
        }
    }

    bool IsReparsePoint() const { return !reparseTarget.empty(); }
    std::uint64_t Size() const { return std::max<std::uint64_t>(bytes.size(), presentedSize); }
    Dword Attributes() const {
        Dword result = attributes;
        if (folder) {
            result |= platform::kFileAttributeDirectory;
        }
        if (IsReparsePoint()) {
            result |= platform::kFileAttributeReparsePoint;
        }
        // A file with no stored bits reports FILE_ATTRIBUTE_NORMAL, as Windows does for attributes
        // of zero.
        return result == 0 ? platform::kFileAttributeNormal : result;
    }
};

// One handle from CreateFileA or NtCreateFile: the node, the access and share it was opened with
// (used by SharingConflict), its position, and how far its listing and watch have got.
struct ModelFiles::Open {
    std::shared_ptr<Node> node;
    Dword access = 0;
    Dword share = 0;
    std::uint64_t position = 0;
    // A listing through the handle: how far it got.
    bool listedDots = false;
    // Upper-cased key of the last child written by ListInto; the next listing resumes just after
    // it in the children map.
    std::optional<std::string> lastListedKey;
    // The name it was opened by, when known: a deletion through the handle removes that one.
    Node::Link openedAs;
    // Change notifications asked for through the handle (a folder's), once asked.
    std::shared_ptr<Watch> watch;
};

// One per handle. The first ReadDirectoryChangesW creates it and it lasts as long as the open.
// While a call is pending it holds the caller's buffer and overlapped.
struct ModelFiles::Watch {
    // A call is pending: where its result goes.
    bool pending = false;
    void* buffer = nullptr;
    Dword length = 0;
    platform::Overlapped* overlapped = nullptr;
    // The folder as last reported (or as it was when first asked).
    std::uint64_t digest = 0;
    // A change not yet reported: the next call finishes at once.
    bool kept = false;
};

// Registers the open under a fresh model handle; openedAs stays empty unless the caller sets it
// afterwards.
Handle ModelFiles::AddOpen(const std::shared_ptr<Node>& node, Dword access, Dword share) {
    auto open = std::make_shared<Open>();
    open->node = node;
    open->access = access;
    open->share = share;
    Handle handle = NextModelHandle();
    opens_[handle] = open;
    return handle;
}

// Snapshot of the matching entries taken by FindFirstFileA; later changes to the folder are not
// seen, and next indexes the entry FindNextFileA returns.
struct ModelFiles::Search {
    std::vector<platform::FindData> entries;
    std::size_t next = 0;
};

// Outcome of Resolve. error is non-zero on failure; otherwise parent and name place the last
// component, and node is the entry, or null when neither it nor its followed target exists.
struct ModelFiles::Resolved {
    Dword error = 0;
    // The folder that holds (or would hold) the last name; null for a root.
    std::shared_ptr<Node> parent;
    std::string name;
    // The entry itself, or null when it does not exist.
    std::shared_ptr<Node> node;
};

// Every model starts with drive C and a fixed clock; SetNow moves the clock, which stamps every
// later create and write.
ModelFiles::ModelFiles() : now_(MakeFileTime(2024, 1, 15, 12, 0, 0)) {
    AddDrive('C');
}

ModelFiles::~ModelFiles() = default;

// Makes a path drive-absolute against currentDirectory_. With current directory C:\w, 'C:x' gives
// C:\w\x and '\x' gives C:\x. 'x' gives C:\w\x, and 'D:x' gives D:\\x, whose empty name Resolve
// drops.
std::string ModelFiles::Absolute(const std::string& raw) const {
    std::string path = UpToNul(raw);
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.size() >= 2 && path[1] == ':') {
        char drive = AsciiUpper(path[0]);
        std::string rest = path.substr(2);
        if (!rest.empty() && rest[0] == '\\') {
            return std::string(1, drive) + ":" + rest;
        }
        // A drive-relative path on the current drive continues from the current directory. On any
        // other drive it starts at that drive's root, since only one current directory is kept.
        std::string base = AsciiUpper(currentDirectory_[0]) == drive
                               ? currentDirectory_
                               : std::string(1, drive) + ":\\";
        return base + "\\" + rest;
    }
    if (!path.empty() && path[0] == '\\') {
        return currentDirectory_.substr(0, 2) + path;
    }
    return currentDirectory_ + "\\" + path;
}

// Walks every folder but the last through the children maps, following reparse points, then looks
// up the last name. It follows that one only when followLast is set.
ModelFiles::Resolved ModelFiles::Resolve(const std::string& raw, bool followLast) const {
    Resolved result;
    if (UpToNul(raw).empty()) {
        result.error = platform::kErrorPathNotFound;
        return result;
    }
    // Both separator kinds count, so '\\server' and '//server' are refused here, before Absolute
    // would treat them as rooted on the current drive.
    if (raw.size() >= 2 && (raw[0] == '\\' || raw[0] == '/') && (raw[1] == '\\' || raw[1] == '/')) {
        result.error = platform::kErrorPathNotFound; // no network shares here
        return result;
    }
    std::string path = Absolute(raw);
    auto drive = drives_.find(AsciiUpper(path[0]));
    if (path.size() < 2 || path[1] != ':' || drive == drives_.end()) {
        result.error = platform::kErrorPathNotFound;
        return result;
    }
    std::vector<std::string> names;
    std::size_t start = 2;
    // The loop runs one step past the last separator, so a path ending in a backslash yields a
    // final empty name, which is dropped.
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string name = path.substr(start, end - start);
        start = end + 1;
        // '..' is matched before any dots are trimmed; above the root it is ignored, so C:\..\a is
        // C:\a.
        if (name == "..") {
            if (!names.empty()) {
                names.pop_back();
            }
            continue;
        }
        // Windows drops trailing dots and blanks of every name.
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
            name.pop_back();
        }
        // A '.' name trims to empty and is skipped, which is how single-dot parts vanish. Example:
        // C:\a\.\b. resolves to the names a and b.
        if (!name.empty()) {
            names.push_back(name);
        }
    }

    std::shared_ptr<Node> folder = drive->second;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto child = folder->children.find(AsciiUpper(names[i]));
        if (child == folder->children.end() || !child->second->folder) {
            result.error = platform::kErrorPathNotFound;
            return result;
        }
        std::shared_ptr<Node> next = child->second;
        // An intermediate reparse point is followed by resolving its target again, up to eight
        // hops. A ninth hop fails with ERROR_CANT_RESOLVE_FILENAME, and a target that is missing
        // or is a file fails with path not found.
        for (int hops = 0; next->IsReparsePoint(); ++hops) {
            if (hops == 8) {
                result.error = kErrorCantResolveFilename;
                return result;
            }
            Resolved target = Resolve(next->reparseTarget, false);
            if (target.node == nullptr || !target.node->folder) {
                result.error = platform::kErrorPathNotFound;
                return result;
            }
            next = target.node;
        }
        folder = next;
    }
    // No names left means a drive root: node is set and parent stays null, which callers use to
    // recognise a root.
    if (names.empty()) {
        result.node = folder;
        return result;
    }
    result.parent = folder;
    result.name = names.back();
    auto child = folder->children.find(AsciiUpper(result.name));
    if (child != folder->children.end()) {
        result.node = child->second;
        // If the last name's reparse target is missing, node ends null although the entry exists.
        // CreateLocked relies on this to tell a dangling link from a free name.
        for (int hops = 0; followLast && result.node != nullptr && result.node->IsReparsePoint();
             ++hops) {
            if (hops == 8) {
                result.error = kErrorCantResolveFilename;
                return result;
            }
            result.node = Resolve(result.node->reparseTarget, false).node;
        }
    }
    return result;
}

// Null on any resolution error as well as when the entry is absent.
std::shared_ptr<ModelFiles::Node> ModelFiles::Existing(const std::string& path,
                                                       bool followLast) const {
    Resolved where = Resolve(path, followLast);
    return where.error == 0 ? where.node : nullptr;
}

// Needs a non-null where.parent. The node gets the next file index, its parent's drive and a write
// time stamped to that drive's resolution; an entry already under that key is replaced without a
// check.
std::shared_ptr<ModelFiles::Node> ModelFiles::AddEntry(const Resolved& where, bool folder) {
    auto node = std::make_shared<Node>();
    node->folder = folder;
    node->name = where.name;
    node->parent = where.parent;
    node->fileIndex = nextFileIndex_++;
    node->drive = where.parent->drive;
    node->lastWrite = Stamp(*node, now_);
    where.parent->children[AsciiUpper(where.name)] = node;
    return node;
}

// A root is named 'X:' and has no parent. Adding a drive that exists replaces its tree; old nodes
// live on only while handles hold them.
void ModelFiles::AddDrive(char drive) {
    auto root = std::make_shared<Node>();
    root->folder = true;
    root->name = std::string(1, drive) + ":";
    root->isDrive = true;
    root->drive = drive;
    drives_[drive] = root;
}

// Truncates to the drive's step, or rounds up when roundUp is set and the time is not already on a
// step. Example with a two-second step (20000000 ticks): 5 seconds gives 4, or 6 when rounding up.
// Step 0 or 1 keeps the time.
FileTime ModelFiles::Stamp(const Node& node, FileTime time) const {
    auto found = timeResolutions_.find(node.drive);
    if (found == timeResolutions_.end() || found->second.step <= 1) {
        return time;
    }
    std::uint64_t step = found->second.step;
    std::uint64_t ticks = Ticks(time);
    std::uint64_t below = ticks - ticks % step;
    return FromTicks(found->second.roundUp && below != ticks ? below + step : below);
}

// Asks the armed failures about this call name. On a hit the rule's code becomes the thread's last
// error, and the caller returns its own failure value.
bool ModelFiles::Fail(const char* call) {
    Dword code = 0;
    if (failures_.ShouldFail(call, &code)) {
        SetLastErrorCode(code);
        return true;
    }
    return false;
}

// The failure check comes first, so an armed failure wins over any path error. With mustExist, a
// missing final entry is ERROR_FILE_NOT_FOUND, while a missing folder on the way stays path not
// found.
bool ModelFiles::Locate(const char* call, const std::string& path, bool mustExist,
                        Resolved* where) {
    if (Fail(call)) {
        return false;
    }
    *where = Resolve(path, false);
    Dword error = where->error;
    if (error == 0 && mustExist && where->node == nullptr) {
        error = platform::kErrorFileNotFound;
    }
    if (error != 0) {
        SetLastErrorCode(error);
        return false;
    }
    return true;
}

// Used for both file opens and find searches. They live in separate maps, so a find handle passed
// to ReadFile fails as an invalid handle, and the reverse fails too.
template <typename T>
T* ModelFiles::Lookup(const char* call, const std::map<Handle, std::shared_ptr<T>>& handles,
                      Handle handle) {
    if (Fail(call)) {
        return nullptr;
    }
    auto found = handles.find(handle);
    if (found == handles.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return nullptr;
    }
    return found->second.get();
}

// Adds an access check to Lookup: an open lacking the right that wants tests for fails with access
// denied.
ModelFiles::Open* ModelFiles::OpenFor(const char* call, Handle file, bool (*wants)(Dword)) {
    Open* open = Lookup(call, opens_, file);
    if (open != nullptr && !wants(open->access)) {
        SetLastErrorCode(platform::kErrorAccessDenied);
        return nullptr;
    }
    return open;
}

// Erasing a handle that is not in this map fails with invalid handle, so closing twice fails the
// second time.
template <typename T>
bool ModelFiles::Release(const char* call, std::map<Handle, std::shared_ptr<T>>& handles,
                         Handle handle) {
    if (Fail(call)) {
        return false;
    }
    if (handles.erase(handle) == 0) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    return true;
}

// Checks both directions against every other open of the node: the new access against each old
// share mode, and each old access against the new share mode. Example: an open with GENERIC_READ
// sharing only read makes any new GENERIC_WRITE open conflict, whatever it shares.
bool ModelFiles::SharingConflict(const Node& node, Dword access, Dword share) const {
    // An open that neither reads, writes nor deletes takes no part in sharing.
    auto takesPart = [](Dword mode) {
        return WantsRead(mode) || WantsWrite(mode) || WantsDelete(mode);
    };
    if (!takesPart(access)) {
        return false;
    }
    for (const auto& [handle, open] : opens_) {
        if (open->node.get() != &node || !takesPart(open->access)) {
            continue;
        }
        if ((WantsRead(access) && (open->share & platform::kFileShareRead) == 0) ||
            (WantsWrite(access) && (open->share & platform::kFileShareWrite) == 0) ||
            (WantsDelete(access) && (open->share & platform::kFileShareDelete) == 0) ||
            (WantsRead(open->access) && (share & platform::kFileShareRead) == 0) ||
            (WantsWrite(open->access) && (share & platform::kFileShareWrite) == 0) ||
            (WantsDelete(open->access) && (share & platform::kFileShareDelete) == 0)) {
            return true;
        }
    }
    return false;
}

// Roots have no parent, so they are never in a protected folder.
bool ModelFiles::InProtectedFolder(const Resolved& where) const {
    return where.parent != nullptr && where.parent->isProtected;
}

// CreateFileA's rules without the lock or the failure check, so OpenAsOtherProgram can reuse them.
// The result goes to *error, which can be ERROR_ALREADY_EXISTS on success, and the thread's last
// error is left alone.
Handle ModelFiles::CreateLocked(const std::string& path, Dword access, Dword share,
                                Dword disposition, Dword attributes, Dword* error) {
    *error = 0;
    // Any disposition outside CREATE_NEW to TRUNCATE_EXISTING is refused before the path is even
    // looked at.
    if (disposition < platform::kCreateNew || disposition > platform::kTruncateExisting) {
        *error = platform::kErrorInvalidParameter;
        return platform::kInvalidHandleValue;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT stops Resolve from following the last name, so the link itself
    // is opened.
    Resolved where = Resolve(path, (attributes & platform::kFileFlagOpenReparsePoint) == 0);
    if (where.error != 0) {
        *error = where.error;
        return platform::kInvalidHandleValue;
    }
    std::shared_ptr<Node> node = where.node;
    if (node != nullptr) {
        if (disposition == platform::kCreateNew) {
            *error = platform::kErrorFileExists;
            return platform::kInvalidHandleValue;
        }
        // A pending deletion refuses every new open. In a protected folder, delete or
        // attribute-write access is refused even for an open that would not write data.
        if (node->deletePending ||
            (InProtectedFolder(where) && (WantsDelete(access) || WantsWriteAttributes(access)))) {
            *error = platform::kErrorAccessDenied;
            return platform::kInvalidHandleValue;
        }
        if (node->folder) {
            // A folder opens only with backup semantics, and only as it is.
            bool opens =
                (attributes & platform::kFileFlagBackupSemantics) != 0 &&
                (disposition == platform::kOpenExisting || disposition == platform::kOpenAlways) &&
                !WantsWrite(access);
            if (!opens) {
                *error = platform::kErrorAccessDenied;
                return platform::kInvalidHandleValue;
            }
            if (SharingConflict(*node, access, share)) {
                *error = platform::kErrorSharingViolation;
                return platform::kInvalidHandleValue;
            }
            Handle handle = AddOpen(node, access, share);
            if (disposition == platform::kOpenAlways) {
                *error = platform::kErrorAlreadyExists;
            }
            return handle;
        }
        bool truncates =
            disposition == platform::kCreateAlways || disposition == platform::kTruncateExisting;
        if (SharingConflict(*node, access, share)) {
            *error = platform::kErrorSharingViolation;
            return platform::kInvalidHandleValue;
        }
        // Read-only refuses write access and truncation, but OPEN_EXISTING or OPEN_ALWAYS for
        // reading still succeeds. In a protected folder the same two are refused.
        if (((node->attributes & platform::kFileAttributeReadOnly) != 0 &&
             (WantsWrite(access) || truncates)) ||
            (InProtectedFolder(where) && (WantsWrite(access) || truncates))) {
            *error = platform::kErrorAccessDenied;
            return platform::kInvalidHandleValue;
        }
        if (disposition == platform::kCreateAlways) {
            // CREATE_ALWAYS on a hidden or system file must repeat those bits. Example: recreating
            // a hidden file with only FILE_ATTRIBUTE_NORMAL fails with access denied. The new
            // attributes always gain archive.
            Dword kept = node->attributes &
                         (platform::kFileAttributeHidden | platform::kFileAttributeSystem);
            if ((kept & ~attributes) != 0) {
                *error = platform::kErrorAccessDenied;
                return platform::kInvalidHandleValue;
            }
            node->attributes = (attributes & kSettableAttributes) | platform::kFileAttributeArchive;
        }
        if (truncates) {
            // TRUNCATE_EXISTING without write access is an invalid parameter. Truncation bumps
            // writes and restamps the time even when the file was already empty, which a watch
            // sees.
            if (disposition == platform::kTruncateExisting && !WantsWrite(access)) {
                *error = platform::kErrorInvalidParameter;
                return platform::kInvalidHandleValue;
            }
            node->bytes.clear();
            ++node->writes;
            node->presentedSize = 0;
            node->lastWrite = Stamp(*node, now_);
        }
        // An open that found the file: CREATE_ALWAYS and OPEN_ALWAYS report ERROR_ALREADY_EXISTS,
        // the other dispositions 0.
        if (disposition == platform::kCreateAlways || disposition == platform::kOpenAlways) {
            *error = platform::kErrorAlreadyExists;
        }
    } else {
        if (disposition == platform::kOpenExisting || disposition == platform::kTruncateExisting) {
            *error = platform::kErrorFileNotFound;
            return platform::kInvalidHandleValue;
        }
        // The name is listed but Resolve left node null: a reparse point with a missing target,
        // reported as path not found. A root cannot be created and gives access denied.
        if (where.parent == nullptr || where.parent->children.count(AsciiUpper(where.name)) != 0) {
            // A root, or a reparse point that leads nowhere.
            *error = where.parent == nullptr ? platform::kErrorAccessDenied
                                             : platform::kErrorPathNotFound;
            return platform::kInvalidHandleValue;
        }
        if (InProtectedFolder(where)) {
            *error = platform::kErrorAccessDenied;
            return platform::kInvalidHandleValue;
        }
        node = AddEntry(where, false);
        node->attributes = (attributes & kSettableAttributes) | platform::kFileAttributeArchive;
    }
    Handle handle = AddOpen(node, access, share);
    // openedAs is recorded only when the folder entry under the opened name is this very node, so
    // not when it was reached through a reparse point. A later disposition delete then removes
    // that name.
    auto entry = where.parent == nullptr ? std::map<std::string, std::shared_ptr<Node>>::iterator()
                                         : where.parent->children.find(AsciiUpper(where.name));
    if (where.parent != nullptr && entry != where.parent->children.end() && entry->second == node) {
        opens_[handle]->openedAs = Node::Link{where.parent, where.name};
    }
    return handle;
}

// Sets the last error on success too: 0 for a plain open or create, ERROR_ALREADY_EXISTS when
// OPEN_ALWAYS or CREATE_ALWAYS found the file.
Handle ModelFiles::CreateFileA(const std::string& path, Dword desiredAccess, Dword shareMode,
                               Dword creationDisposition, Dword flagsAndAttributes) {
    Locked lock(*this);
    if (Fail("CreateFileA")) {
        return platform::kInvalidHandleValue;
    }
    Dword error = 0;
    Handle handle = CreateLocked(path, desiredAccess, shareMode, creationDisposition,
                                 flagsAndAttributes, &error);
    SetLastErrorCode(error);
    return handle;
}

// Reads from the position up to Size; bytes beyond the stored content come back as zeros. Example:
// 4 stored, size 10, position 2, count 20 gives n 8, with 2 copied and 6 zeroed. At or past the
// end it succeeds with 0 bytes.
bool ModelFiles::ReadFile(Handle file, void* buffer, Dword count, Dword* bytesRead) {
    Locked lock(*this);
    *bytesRead = 0;
    Open* found = OpenFor("ReadFile", file, WantsRead);
    if (found == nullptr) {
        return false;
    }
    Open& open = *found;
    const Node& node = *open.node;
    std::uint64_t size = node.Size();
    std::uint64_t n =
        open.position >= size ? 0 : std::min<std::uint64_t>(count, size - open.position);
    auto* out = static_cast<char*>(buffer);
    std::uint64_t stored = node.bytes.size();
    std::uint64_t fromStored =
        open.position >= stored ? 0 : std::min<std::uint64_t>(n, stored - open.position);
    if (fromStored != 0) {
        std::memcpy(out, node.bytes.data() + open.position, fromStored);
    }
    std::memset(out + fromStored, 0, n - fromStored);
    open.position += n;
    *bytesRead = static_cast<Dword>(n);
    return true;
}

// Shared by WriteFile and AppendAsOtherProgram. The limit set by LimitWrites is spent across all
// writes: with limit 5, a count of 8 writes 5, leaves 0 and fails with disk full, so each later
// write writes nothing.
bool ModelFiles::WriteLocked(Open& open, const void* buffer, Dword count, Dword* written) {
    *written = 0;
    if (!WantsWrite(open.access)) {
        SetLastErrorCode(platform::kErrorAccessDenied);
        return false;
    }
    std::uint64_t n = count;
    if (writeLimit_) {
        n = std::min<std::uint64_t>(n, *writeLimit_);
        *writeLimit_ -= n;
    }
    Node& node = *open.node;
    if (n > 0) {
        // Writing past the stored end grows bytes, filling any gap with NUL characters. A
        // presented size is left as it is, and Size still takes the larger.
        if (open.position + n > node.bytes.size()) {
            node.bytes.resize(open.position + n);
        }
        std::memcpy(&node.bytes[open.position], buffer, n);
        ++node.writes;
        open.position += n;
        node.lastWrite = Stamp(node, now_);
    }
    *written = static_cast<Dword>(n);
    if (n < count) {
        SetLastErrorCode(platform::kErrorDiskFull);
        return false;
    }
    return true;
}

bool ModelFiles::WriteFile(Handle file, const void* buffer, Dword count, Dword* bytesWritten) {
    Locked lock(*this);
    *bytesWritten = 0;
    // The write access check happens inside WriteLocked, after the handle lookup.
    Open* open = Lookup("WriteFile", opens_, file);
    return open != nullptr && WriteLocked(*open, buffer, count, bytesWritten);
}

// Without distanceHigh, the signed 32-bit distance must land within 0 to 0xFFFFFFFF. With it, both
// halves form one signed 64-bit distance, and the new high half is written back.
Dword ModelFiles::SetFilePointer(Handle file, platform::Long distance, platform::Long* distanceHigh,
                                 Dword moveMethod) {
    Locked lock(*this);
    Open* found = Lookup("SetFilePointer", opens_, file);
    if (found == nullptr) {
        return platform::kInvalidSetFilePointer;
    }
    Open& open = *found;
    std::int64_t base;
    switch (moveMethod) {
    case platform::kFileBegin:
        base = 0;
        break;
    case platform::kFileCurrent:
        base = static_cast<std::int64_t>(open.position);
        break;
    case platform::kFileEnd:
        base = static_cast<std::int64_t>(open.node->Size());
        break;
    default:
        SetLastErrorCode(platform::kErrorInvalidParameter);
        return platform::kInvalidSetFilePointer;
    }
    // Example: distance 0xFFFFFFFF with high 0 moves by +4294967295, not by -1; with high -1 it
    // moves by -1.
    std::int64_t delta = distance;
    if (distanceHigh != nullptr) {
        delta = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
            static_cast<std::uint32_t>(distance));
    }
    std::int64_t position = base + delta;
    if (position < 0) {
        SetLastErrorCode(platform::kErrorNegativeSeek);
        return platform::kInvalidSetFilePointer;
    }
    if (distanceHigh == nullptr && position > 0xFFFFFFFFll) {
        SetLastErrorCode(platform::kErrorInvalidParameter);
        return platform::kInvalidSetFilePointer;
    }
    open.position = static_cast<std::uint64_t>(position);
    if (distanceHigh != nullptr) {
        *distanceHigh = static_cast<platform::Long>(open.position >> 32);
    }
    // A low half equal to the invalid marker is a real position; setting ERROR_SUCCESS lets the
    // caller tell it from a failure.
    auto low = static_cast<Dword>(open.position);
    if (low == platform::kInvalidSetFilePointer) {
        SetLastErrorCode(platform::kErrorSuccess);
    }
    return low;
}

// Cuts the stored bytes at the position, or, past their end, presents the larger size without
// storing bytes, so the new tail reads as zeros. Either way it counts as a write.
bool ModelFiles::SetEndOfFile(Handle file) {
    Locked lock(*this);
    Open* found = OpenFor("SetEndOfFile", file, WantsWrite);
    if (found == nullptr) {
        return false;
    }
    Open& open = *found;
    Node& node = *open.node;
    ++node.writes;
    if (open.position <= node.bytes.size()) {
        node.bytes.resize(open.position);
        node.presentedSize = 0;
    } else {
        node.presentedSize = open.position;
    }
    node.lastWrite = Stamp(node, now_);
    return true;
}

// The low half is returned; when it equals the invalid marker, ERROR_SUCCESS tells the caller it
// is a real size.
Dword ModelFiles::GetFileSize(Handle file, Dword* sizeHigh) {
    Locked lock(*this);
    Open* open = Lookup("GetFileSize", opens_, file);
    if (open == nullptr) {
        return platform::kInvalidFileSize;
    }
    std::uint64_t size = open->node->Size();
    if (sizeHigh != nullptr) {
        *sizeHigh = static_cast<Dword>(size >> 32);
    }
    if (static_cast<Dword>(size) == platform::kInvalidFileSize) {
        SetLastErrorCode(platform::kErrorSuccess);
    }
    return static_cast<Dword>(size);
}

// The node is taken before Release erases the open, because RemoveIfDeletePending needs it once
// this handle no longer counts. A pending notification is cancelled first, while its watch is
// still reachable.
bool ModelFiles::CloseHandle(Handle file) {
    Locked lock(*this);
    auto found = opens_.find(file);
    std::shared_ptr<Node> node = found == opens_.end() ? nullptr : found->second->node;
    if (found != opens_.end() && found->second->watch && found->second->watch->pending) {
        // As on Windows, closing the handle finishes its pending notification.
        FinishNotification(*found->second->watch, kStatusCancelled);
    }
    if (!Release("CloseHandle", opens_, file)) {
        return false;
    }
    RemoveIfDeletePending(node);
    return true;
}

// Does nothing while any open still refers to the node. Otherwise it removes the name recorded
// when deletion was asked, or the primary name when none was recorded.
void ModelFiles::RemoveIfDeletePending(const std::shared_ptr<Node>& node) {
    if (node == nullptr || !node->deletePending) {
        return;
    }
    for (const auto& [handle, open] : opens_) {
        if (open->node == node) {
            return;
        }
    }
    node->deletePending = false;
    Node::Link name = node->pendingName;
    node->pendingName = Node::Link();
    std::shared_ptr<Node> parent = name.parent.lock();
    if (parent == nullptr) {
        name = Node::Link{node->parent, node->name};
        parent = name.parent.lock();
    }
    if (parent == nullptr) {
        return;
    }
    std::string key = AsciiUpper(name.name);
    auto entry = parent->children.find(key);
    // The name is erased only if it still lists this node. If another entry took it meanwhile and
    // that folder is the node's primary one, only the parent link is dropped.
    if (entry != parent->children.end() && entry->second == node) {
        parent->children.erase(entry);
        node->ForgetName(parent.get(), key);
    } else if (parent == node->parent.lock()) {
        node->parent.reset();
    }
}

// Nothing is buffered, so only the handle and its write access are checked.
bool ModelFiles::FlushFileBuffers(Handle file) {
    Locked lock(*this);
    return OpenFor("FlushFileBuffers", file, WantsWrite) != nullptr;
}

// Unlike the disposition path, this removes the entry at once, even with handles open, as long as
// every open shares delete.
bool ModelFiles::DeleteFileA(const std::string& path) {
    Locked lock(*this);
    Resolved where;
    if (!Locate("DeleteFileA", path, true, &where)) {
        return false;
    }
    Dword error = 0;
    // Folders, roots, read-only files and entries of protected folders get access denied;
    // otherwise any open not sharing delete gives a sharing violation.
    if (where.node->folder || where.parent == nullptr ||
        (where.node->attributes & platform::kFileAttributeReadOnly) != 0 ||
        InProtectedFolder(where)) {
        error = platform::kErrorAccessDenied;
    } else if (SharingConflict(*where.node, kDelete,
                               platform::kFileShareRead | platform::kFileShareWrite |
                                   platform::kFileShareDelete)) {
        error = platform::kErrorSharingViolation;
    }
    if (error != 0) {
        SetLastErrorCode(error);
        return false;
    }
    // Only this name goes: a hard-linked node lives on under its other names, and open handles
    // keep the node itself.
    std::string key = AsciiUpper(where.name);
    where.parent->children.erase(key);
    where.node->ForgetName(where.parent.get(), key);
    return true;
}

// The checks run in a fixed order and the first hit sets the error: destination resolution, roots,
// drives, pending delete or protection, a folder moved into itself, sharing on the source, then
// the replacement rules.
bool ModelFiles::MoveFileExA(const std::string& existingPath, const std::string& newPath,
                             Dword flags) {
    Locked lock(*this);
    Resolved from;
    if (!Locate("MoveFileExA", existingPath, true, &from)) {
        return false;
    }
    Resolved to = Resolve(newPath, false);
    auto driveOf = [](std::shared_ptr<Node> node) {
        while (node != nullptr && !node->isDrive) {
            node = node->parent.lock();
        }
        return node;
    };
    auto inside = [](std::shared_ptr<Node> node, const Node& folder) {
        for (; node != nullptr; node = node->parent.lock()) {
            if (node.get() == &folder) {
                return true;
            }
        }
        return false;
    };
    constexpr Dword kShareAll =
        platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete;
    // replaces is false when both names lead to the same node, so a case-only rename just re-keys
    // the entry.
    bool replaces = to.error == 0 && to.node != nullptr && to.node != from.node;
    Dword error = to.error;
    if (error != 0) {
    } else if (from.parent == nullptr || to.parent == nullptr) {
        error = platform::kErrorAccessDenied;
    } else if (driveOf(from.parent) != driveOf(to.parent)) {
        error = platform::kErrorNotSameDevice;
    } else if (from.node->deletePending || InProtectedFolder(from) || InProtectedFolder(to)) {
        error = platform::kErrorAccessDenied;
    } else if (from.node->folder && inside(to.parent, *from.node)) {
        error = platform::kErrorSharingViolation;
    } else if (SharingConflict(*from.node, kDelete, kShareAll)) {
        error = platform::kErrorSharingViolation;
    } else if (replaces && (flags & platform::kMovefileReplaceExisting) == 0) {
        error = platform::kErrorAlreadyExists;
    } else if (replaces && (to.node->folder || to.node->deletePending ||
                            (to.node->attributes & platform::kFileAttributeReadOnly) != 0 ||
                            SharingConflict(*to.node, kDelete, kShareAll))) {
        error = platform::kErrorAccessDenied;
    }
    if (error != 0) {
        SetLastErrorCode(error);
        return false;
    }
    // The source key is erased before the destination is set, so renaming onto the same key leaves
    // exactly one entry. A replaced node loses its primary parent.
    std::shared_ptr<Node> node = from.node;
    from.parent->children.erase(AsciiUpper(from.name));
    if (replaces) {
        to.parent->children.erase(AsciiUpper(to.name));
        to.node->parent.reset();
    }
    node->name = to.name;
    node->parent = to.parent;
    to.parent->children[AsciiUpper(to.name)] = node;
    return true;
}

// Splits the pattern at its last separator into a folder and a name. With no separator the folder
// is the current one, or, for 'X:name', the drive's current folder as Absolute picks it.
Handle ModelFiles::FindFirstFileA(const std::string& pattern, platform::FindData* data) {
    Locked lock(*this);
    if (Fail("FindFirstFileA")) {
        return platform::kInvalidHandleValue;
    }
    std::string path = UpToNul(pattern);
    std::replace(path.begin(), path.end(), '/', '\\');
    std::size_t cut = path.find_last_of('\\');
    std::string folderPath;
    std::string name;
    if (cut == std::string::npos) {
        bool drive = path.size() >= 2 && path[1] == ':';
        folderPath = drive ? path.substr(0, 2) : ".";
        name = drive ? path.substr(2) : path;
    } else {
        folderPath = path.substr(0, cut + 1);
        name = path.substr(cut + 1);
    }
    // Trailing blanks of the name are dropped; an empty name, as in C:\dir\, finds nothing.
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    if (name.empty()) {
        SetLastErrorCode(platform::kErrorFileNotFound);
        return platform::kInvalidHandleValue;
    }
    Resolved where = Resolve(folderPath, true);
    if (where.error != 0 || where.node == nullptr || !where.node->folder) {
        SetLastErrorCode(where.error != 0 ? where.error : platform::kErrorPathNotFound);
        return platform::kInvalidHandleValue;
    }
    const Node& folder = *where.node;
    // All three times report lastWrite, folders report size 0, and reserved0 carries the reparse
    // tag of a reparse point.
    auto entry = [](const Node& node, const std::string& entryName) {
        platform::FindData found;
        found.fileAttributes = node.Attributes();
        found.creationTime = node.lastWrite;
        found.lastAccessTime = node.lastWrite;
        found.lastWriteTime = node.lastWrite;
        std::uint64_t size = node.folder ? 0 : node.Size();
        found.fileSizeHigh = static_cast<Dword>(size >> 32);
        found.fileSizeLow = static_cast<Dword>(size);
        found.reserved0 = node.IsReparsePoint() ? node.reparseTag : 0;
        found.fileName = entryName;
        return found;
    };
    auto search = std::make_shared<Search>();
    // A name without wildcards is looked up directly, with trailing dots dropped as Resolve drops
    // them, and the result carries the entry's own spelling.
    if (!HasWildcards(name)) {
        while (!name.empty() && name.back() == '.') {
            name.pop_back();
        }
        auto child = folder.children.find(AsciiUpper(name));
        if (child != folder.children.end()) {
            search->entries.push_back(
                entry(*child->second, child->second->NameIn(folder, child->first)));
        }
    } else {
        // '*.*' matches every name, with or without a dot. Dot entries are offered only below a
        // root, and only when the pattern matches them; they come before the children, which
        // follow in upper-cased key order.
        std::string match = name == "*.*" ? "*" : name;
        bool isRoot = where.parent == nullptr;
        if (!isRoot && Matches(match.c_str(), ".")) {
            search->entries.push_back(entry(folder, "."));
        }
        if (!isRoot && Matches(match.c_str(), "..")) {
            search->entries.push_back(entry(folder, ".."));
        }
        for (const auto& [key, child] : folder.children) {
            const std::string& childName = child->NameIn(folder, key);
            if (Matches(match.c_str(), childName.c_str())) {
                search->entries.push_back(entry(*child, childName));
            }
        }
    }
    if (search->entries.empty()) {
        SetLastErrorCode(platform::kErrorFileNotFound);
        return platform::kInvalidHandleValue;
    }
    *data = search->entries[0];
    search->next = 1;
    Handle handle = NextModelHandle();
    searches_[handle] = search;
    SetLastErrorCode(platform::kErrorSuccess);
    return handle;
}

// Walks the snapshot; past its end every call fails with ERROR_NO_MORE_FILES.
bool ModelFiles::FindNextFileA(Handle find, platform::FindData* data) {
    Locked lock(*this);
    Search* found = Lookup("FindNextFileA", searches_, find);
    if (found == nullptr) {
        return false;
    }
    Search& search = *found;
    if (search.next >= search.entries.size()) {
        SetLastErrorCode(platform::kErrorNoMoreFiles);
        return false;
    }
    *data = search.entries[search.next++];
    return true;
}

bool ModelFiles::FindClose(Handle find) {
    Locked lock(*this);
    return Release("FindClose", searches_, find);
}

// The last name is not followed, so a reparse point reports its own attributes, including the
// reparse-point bit.
Dword ModelFiles::GetFileAttributesA(const std::string& path) {
    Locked lock(*this);
    Resolved where;
    if (!Locate("GetFileAttributesA", path, true, &where)) {
        return platform::kInvalidFileAttributes;
    }
    return where.node->Attributes();
}

// Stores only settable bits; a zero result reads back as FILE_ATTRIBUTE_NORMAL, and a folder keeps
// its folder bit since that is derived. Protection and sharing are not checked.
bool ModelFiles::SetFileAttributesA(const std::string& path, Dword attributes) {
    Locked lock(*this);
    Resolved where;
    if (!Locate("SetFileAttributesA", path, true, &where)) {
        return false;
    }
    where.node->attributes = attributes & kSettableAttributes;
    return true;
}

// A root, or any existing entry, file or folder, gives ERROR_ALREADY_EXISTS; a missing folder on
// the way was already reported by Locate as path not found.
bool ModelFiles::CreateDirectoryA(const std::string& path) {
    Locked lock(*this);
    Resolved where;
    if (!Locate("CreateDirectoryA", path, false, &where)) {
        return false;
    }
    Dword error = 0;
    if (where.node != nullptr || where.parent == nullptr) {
        error = platform::kErrorAlreadyExists;
    } else if (InProtectedFolder(where)) {
        error = platform::kErrorAccessDenied;
    }
    if (error != 0) {
        SetLastErrorCode(error);
        return false;
    }
    AddEntry(where, true);
    return true;
}

// A file gives ERROR_DIRECTORY. A reparse-point folder is removed whatever it lists, and the
// current directory cannot be removed while it is set.
bool ModelFiles::RemoveDirectoryA(const std::string& path) {
    Locked lock(*this);
    Resolved where;
    if (!Locate("RemoveDirectoryA", path, true, &where)) {
        return false;
    }
    Dword error = 0;
    if (!where.node->folder) {
        error = kErrorDirectory;
    } else if (where.parent == nullptr || InProtectedFolder(where)) {
        error = platform::kErrorAccessDenied;
    } else if (SharingConflict(*where.node, kDelete,
                               platform::kFileShareRead | platform::kFileShareWrite |
                                   platform::kFileShareDelete)) {
        // The folder is opened for delete access first, which a handle open on it
        // may not share; only then do its attributes and entries count.
        error = platform::kErrorSharingViolation;
    } else if ((where.node->attributes & platform::kFileAttributeReadOnly) != 0) {
        error = platform::kErrorAccessDenied;
    } else if (!where.node->IsReparsePoint() && !where.node->children.empty()) {
        error = platform::kErrorDirNotEmpty;
    } else if (Resolve(currentDirectory_, true).node == where.node) {
        error = platform::kErrorSharingViolation;
    }
    if (error != 0) {
        SetLastErrorCode(error);
        return false;
    }
    where.parent->children.erase(AsciiUpper(where.name));
    return true;
}

// Adds the signed bias in unsigned arithmetic, so a negative bias subtracts: -36000000000 moves
// the time one hour back.
bool ModelFiles::FileTimeToLocalFileTime(const FileTime& fileTime, FileTime* localFileTime) {
    Locked lock(*this);
    if (Fail("FileTimeToLocalFileTime")) {
        return false;
    }
    *localFileTime = FromTicks(Ticks(fileTime) + static_cast<std::uint64_t>(localBias_));
    return true;
}

// Example: 15 January 2024, 12:00:00 gives date (44 << 9) | (1 << 5) | 15 = 22575 and time 12 <<
// 11 = 24576. Seconds are kept in two-second steps, and years outside 1980 to 2107 fail as an
// invalid parameter.
bool ModelFiles::FileTimeToDosDateTime(const FileTime& fileTime, platform::Word* dosDate,
                                       platform::Word* dosTime) {
    Locked lock(*this);
    if (Fail("FileTimeToDosDateTime")) {
        return false;
    }
    std::uint64_t seconds = Ticks(fileTime) / kTicksPerSecond;
    auto days = static_cast<std::int64_t>(seconds / 86400);
    auto daySeconds = static_cast<unsigned>(seconds % 86400);
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days - kDaysTo1970, &year, &month, &day);
    if (year < 1980 || year > 2107) {
        SetLastErrorCode(platform::kErrorInvalidParameter);
        return false;
    }
    *dosDate = static_cast<platform::Word>(((year - 1980) << 9) | (month << 5) | day);
    *dosTime = static_cast<platform::Word>(
        ((daySeconds / 3600) << 11) | (((daySeconds / 60) % 60) << 5) | ((daySeconds % 60) / 2));
    return true;
}

// Needs attribute-read rights. numberOfLinks is 0 for a nameless node. Every file shares one
// volume serial, so the node's file index is what tells files apart.
bool ModelFiles::GetFileInformationByHandle(Handle file,
                                            platform::ByHandleFileInformation* information) {
    Locked lock(*this);
    Open* open = OpenFor("GetFileInformationByHandle", file, WantsReadAttributes);
    if (open == nullptr) {
        return false;
    }
    const Node& node = *open->node;
    std::uint64_t size = node.folder ? 0 : node.Size();
    information->fileAttributes = node.Attributes();
    information->creationTime = node.lastWrite;
    information->lastAccessTime = node.lastWrite;
    information->lastWriteTime = node.lastWrite;
    information->volumeSerialNumber = kVolumeSerial;
    information->fileSizeHigh = static_cast<Dword>(size >> 32);
    information->fileSizeLow = static_cast<Dword>(size);
    information->numberOfLinks = node.Links();
    information->fileIndexHigh = 0;
    information->fileIndexLow = node.fileIndex;
    return true;
}

// Fills the buffer with as many FILE_ID_BOTH_DIR_INFO records as fit, each on an 8-byte boundary,
// resuming where the handle's last listing stopped; restart begins again with the dots.
bool ModelFiles::ListInto(Open& open, bool restart, void* buffer, Dword size) {
    if (restart) {
        open.listedDots = false;
        open.lastListedKey.reset();
    }
    const Node& folder = *open.node;
    // What is left to list, in the order NTFS lists it: the dots, then by name.
    std::vector<std::pair<std::string, const Node*>> left;
    // Drive roots list no dot entries.
    if (!open.listedDots && !folder.isDrive) {
        left.emplace_back(".", &folder);
        left.emplace_back("..", &folder);
    }
    // upper_bound resumes after the last listed key even if that entry has been removed since;
    // entries added before that key are not listed.
    auto from = open.lastListedKey ? folder.children.upper_bound(*open.lastListedKey)
                                   : folder.children.begin();
    for (auto it = from; it != folder.children.end(); ++it) {
        left.emplace_back(it->first, it->second.get());
    }
    if (left.empty()) {
        SetLastErrorCode(platform::kErrorNoMoreFiles);
        return false;
    }
    constexpr std::size_t kNameAt = offsetof(platform::FileIdBothDirInfo, fileName);
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t used = 0;
    std::size_t previous = 0;
    bool any = false;
    for (const auto& [key, node] : left) {
        std::string name = key == "." || key == ".." ? key : node->NameIn(folder, key);
        // The fixed part up to fileName, plus the name in UTF-16 units; a 3-character name adds 6
        // bytes.
        std::size_t length = kNameAt + name.size() * sizeof(char16_t);
        // Each record starts at the next multiple of 8: used 75 gives 80, used 80 stays 80.
        std::size_t at = (used + 7) & ~std::size_t{7};
        // A record that does not fit ends this call, and it is the first one offered next time.
        if (at + length > size) {
            break;
        }
        platform::FileIdBothDirInfo record{};
        auto time = static_cast<std::int64_t>(Ticks(node->lastWrite));
        record.creationTime = time;
        record.lastAccessTime = time;
        record.lastWriteTime = time;
        record.changeTime = time;
        record.endOfFile = node->folder ? 0 : static_cast<std::int64_t>(node->Size());
        record.allocationSize = record.endOfFile;
        record.fileAttributes = node->Attributes();
        record.fileNameLength = static_cast<Dword>(name.size() * sizeof(char16_t));
        record.eaSize = node->IsReparsePoint() ? node->reparseTag : 0;
        record.fileId = node->fileIndex;
        // Only the fixed part before fileName is copied. Each byte of the name is then widened to
        // one UTF-16 unit by zero extension, which keeps ASCII names as they are.
        std::memcpy(out + at, &record, kNameAt);
        for (std::size_t i = 0; i < name.size(); ++i) {
            auto unit = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
            std::memcpy(out + at + kNameAt + i * sizeof(char16_t), &unit, sizeof unit);
        }
        // The previous record's first four bytes, its next-entry offset, are patched to the
        // distance to this one. The last record keeps 0 from the zeroed record, which ends the
        // chain.
        if (any) {
            Dword offset = static_cast<Dword>(at - previous);
            std::memcpy(out + previous, &offset, sizeof offset);
        }
        previous = at;
        used = at + length;
        any = true;
        // '.' alone does not mark the dots done, so if only '.' fits, both dots are offered again
        // next time.
        if (key == "..") {
            open.listedDots = true;
        } else if (key != ".") {
            open.lastListedKey = key;
        }
    }
    // Not even one record fit: ERROR_MORE_DATA, and the listing progress stays as it was.
    if (!any) {
        SetLastErrorCode(kErrorMoreData);
        return false;
    }
    return true;
}

// For the basic and tag classes the buffer size is checked before access, so a short buffer gives
// ERROR_BAD_LENGTH even on a handle without attribute rights.
bool ModelFiles::GetFileInformationByHandleEx(Handle file, Dword infoClass, void* information,
                                              Dword size) {
    Locked lock(*this);
    Open* open = Lookup("GetFileInformationByHandleEx", opens_, file);
    if (open == nullptr) {
        return false;
    }
    const Node& node = *open->node;
    switch (infoClass) {
    case platform::kFileBasicInfo:
    case platform::kFileAttributeTagInfo: {
        bool basic = infoClass == platform::kFileBasicInfo;
        if (size <
            (basic ? sizeof(platform::FileBasicInfo) : sizeof(platform::FileAttributeTagInfo))) {
            SetLastErrorCode(kErrorBadLength);
            return false;
        }
        if (!WantsReadAttributes(open->access)) {
            SetLastErrorCode(platform::kErrorAccessDenied);
            return false;
        }
        if (basic) {
            auto time = static_cast<std::int64_t>(Ticks(node.lastWrite));
            // All four times report lastWrite.
            platform::FileBasicInfo info{time, time, time, time, node.Attributes()};
            std::memcpy(information, &info, sizeof info);
        } else {
            platform::FileAttributeTagInfo info{node.Attributes(),
                                                node.IsReparsePoint() ? node.reparseTag : 0};
            std::memcpy(information, &info, sizeof info);
        }
        return true;
    }
    // The listing classes need a folder handle opened with read access.
    case platform::kFileIdBothDirectoryInfo:
    case platform::kFileIdBothDirectoryRestartInfo:
        if (!node.folder) {
            SetLastErrorCode(platform::kErrorInvalidParameter);
            return false;
        }
        if (!WantsRead(open->access)) {
            SetLastErrorCode(platform::kErrorAccessDenied);
            return false;
        }
        return ListInto(*open, infoClass == platform::kFileIdBothDirectoryRestartInfo, information,
                        size);
    default:
        SetLastErrorCode(platform::kErrorInvalidParameter);
        return false;
    }
}

bool ModelFiles::SetFileInformationByHandle(Handle file, Dword infoClass, const void* information,
                                            Dword size) {
    Locked lock(*this);
    Open* open = Lookup("SetFileInformationByHandle", opens_, file);
    if (open == nullptr) {
        return false;
    }
    Node& node = *open->node;
    if (infoClass == platform::kFileBasicInfo) {
        platform::FileBasicInfo info;
        if (size < sizeof info) {
            SetLastErrorCode(kErrorBadLength);
            return false;
        }
        if (!WantsWriteAttributes(open->access)) {
            SetLastErrorCode(platform::kErrorAccessDenied);
            return false;
        }
        std::memcpy(&info, information, sizeof info);
        // Zero leaves a value as it is; -1 too, for the times.
        if (info.fileAttributes != 0) {
            node.attributes = info.fileAttributes & kSettableAttributes;
        }
        if (info.lastWriteTime != 0 && info.lastWriteTime != -1) {
            // The new write time is rounded to the drive's resolution, like any write. Only the
            // attributes and the write time are applied; the other times are ignored.
            node.lastWrite = Stamp(node, FromTicks(static_cast<std::uint64_t>(info.lastWriteTime)));
        }
        return true;
    }
    // Only the first byte of FILE_DISPOSITION_INFO is read, as the delete flag. Setting it refuses
    // roots, read-only nodes and non-empty folders; clearing it always succeeds.
    if (infoClass == platform::kFileDispositionInfo) {
        if (size < sizeof(platform::FileDispositionInfo)) {
            SetLastErrorCode(kErrorBadLength);
            return false;
        }
        if (!WantsDelete(open->access)) {
            SetLastErrorCode(platform::kErrorAccessDenied);
            return false;
        }
        bool deletes = static_cast<const unsigned char*>(information)[0] != 0;
        Dword error = 0;
        if (deletes &&
            (node.isDrive || (node.attributes & platform::kFileAttributeReadOnly) != 0)) {
            error = platform::kErrorAccessDenied;
        } else if (deletes && node.folder && !node.IsReparsePoint() && !node.children.empty()) {
            error = platform::kErrorDirNotEmpty;
        }
        if (error != 0) {
            SetLastErrorCode(error);
            return false;
        }
        node.deletePending = deletes;
        // A handle opened through a reparse point, or created by NtCreateFile with FILE_CREATE,
        // has no openedAs, so the primary name is removed instead. Clearing the flag drops any
        // recorded name.
        node.pendingName = deletes ? open->openedAs : Node::Link();
        return true;
    }
    SetLastErrorCode(platform::kErrorInvalidParameter);
    return false;
}

// Opens or creates one name relative to an open folder handle. It returns an NTSTATUS instead of
// setting the last error, and an armed failure's code is returned as the status.
platform::Long ModelFiles::NtCreateFile(Handle* file, Dword desiredAccess, Handle rootDirectory,
                                        const std::u16string& objectName, Dword objectAttributes,
                                        Dword fileAttributes, Dword shareAccess,
                                        Dword createDisposition, Dword createOptions) {
    (void)objectAttributes;
    Locked lock(*this);
    Dword failure = 0;
    if (failures_.ShouldFail("NtCreateFile", &failure)) {
        return static_cast<platform::Long>(failure);
    }
    auto root = opens_.find(rootDirectory);
    if (root == opens_.end() || !root->second->node->folder) {
        return platform::kStatusInvalidHandle;
    }
    if (createDisposition != platform::kFileOpen && createDisposition != platform::kFileCreate) {
        return platform::kStatusInvalidParameter; // the model opens and creates, nothing else
    }
    bool asFolder = (createOptions & platform::kFileDirectoryFile) != 0;
    bool asNonFolder = (createOptions & platform::kFileNonDirectoryFile) != 0;
    if (asFolder && asNonFolder) {
        return platform::kStatusInvalidParameter;
    }
    std::string name;
    // Each UTF-16 unit must be non-zero, below 0x100 and not a separator, and is narrowed to one
    // char, so only single-component names are accepted.
    for (char16_t unit : objectName) {
        if (unit == 0 || unit > 0xFF || unit == '\\' || unit == '/') {
            return platform::kStatusObjectNameInvalid;
        }
        name.push_back(static_cast<char>(unit));
    }
    std::shared_ptr<Node> folder = root->second->node;
    if (name.empty() && createDisposition == platform::kFileOpen && !asNonFolder) {
        // No name: the folder of the handle itself, opened again.
        if (SharingConflict(*folder, desiredAccess, shareAccess)) {
            return platform::kStatusSharingViolation;
        }
        *file = AddOpen(folder, desiredAccess, shareAccess);
        return platform::kStatusSuccess;
    }
    if (name.empty() || name == "." || name == "..") {
        return platform::kStatusObjectNameInvalid;
    }
    // Creation skips the sharing check, since no other open can hold the new node.
    auto child = folder->children.find(AsciiUpper(name));
    if (child == folder->children.end()) {
        if (createDisposition != platform::kFileCreate) {
            return platform::kStatusObjectNameNotFound;
        }
        // A folder whose deletion is pending takes no new entries.
        if (folder->deletePending) {
            return platform::kStatusDeletePending;
        }
        if (folder->isProtected) {
            return platform::kStatusAccessDenied;
        }
        Resolved where;
        where.parent = folder;
        where.name = name;
        // A created folder keeps no stored attributes; a created file gains archive, like
        // CreateFileA.
        std::shared_ptr<Node> created = AddEntry(where, asFolder);
        if (!asFolder) {
            created->attributes =
                (fileAttributes & kSettableAttributes) | platform::kFileAttributeArchive;
        }
        *file = AddOpen(created, desiredAccess, shareAccess);
        return platform::kStatusSuccess;
    }
    if (createDisposition == platform::kFileCreate) {
        return platform::kStatusObjectNameCollision;
    }
    std::shared_ptr<Node> node = child->second;
    // A reparse point is followed unless FILE_OPEN_REPARSE_POINT is given, and its target is
    // resolved as a full path, not relative to the handle.
    if (node->IsReparsePoint() && (createOptions & platform::kFileOpenReparsePoint) == 0) {
        node = Resolve(node->reparseTarget, true).node;
        if (node == nullptr) {
            return platform::kStatusObjectNameNotFound;
        }
    }
    if (asFolder && !node->folder) {
        return platform::kStatusNotADirectory;
    }
    if (asNonFolder && node->folder) {
        return platform::kStatusFileIsADirectory;
    }
    if (node->deletePending) {
        return platform::kStatusDeletePending;
    }
    if (SharingConflict(*node, desiredAccess, shareAccess)) {
        return platform::kStatusSharingViolation;
    }
    // A protected folder refuses delete, write and attribute-write access to its entries;
    // read-only refuses write access to a file but not to a folder.
    if ((folder->isProtected && (WantsDelete(desiredAccess) || WantsWrite(desiredAccess) ||
                                 WantsWriteAttributes(desiredAccess))) ||
        ((node->attributes & platform::kFileAttributeReadOnly) != 0 && !node->folder &&
         WantsWrite(desiredAccess))) {
        return platform::kStatusAccessDenied;
    }
    *file = AddOpen(node, desiredAccess, shareAccess);
    // openedAs is set only when the opened node is the entry itself, not a reparse target.
    if (child->second == node) {
        opens_[*file]->openedAs = Node::Link{folder, name};
    }
    return platform::kStatusSuccess;
}

// Creates every missing folder along the path, adding the drive if needed. Example: D:\a\b adds
// drive D, then D:\a and D:\a\b. A file in the way or a resolution error returns false and keeps
// the folders made so far.
bool ModelFiles::MakeFolders(const std::string& path) {
    Locked lock(*this);
    std::string absolute = Absolute(path);
    char drive = AsciiUpper(absolute[0]);
    if (drives_.count(drive) == 0) {
        AddDrive(drive);
    }
    // Scanning starts after 'X:\', at index 3; each prefix is resolved on its own, following
    // reparse points.
    std::size_t next = 3;
    while (next <= absolute.size()) {
        std::size_t end = absolute.find('\\', next);
        if (end == std::string::npos) {
            end = absolute.size();
        }
        std::string prefix = absolute.substr(0, end);
        next = end + 1;
        Resolved where = Resolve(prefix, true);
        if (where.error != 0) {
            return false;
        }
        if (where.node != nullptr) {
            if (!where.node->folder) {
                return false;
            }
            continue;
        }
        if (where.parent != nullptr) {
            AddEntry(where, true);
        }
    }
    return true;
}

// Replaces a file's content outside the Win32 rules: sharing, read-only and protection are
// ignored, the last name is followed, and a new file gets only the archive bit.
bool ModelFiles::WriteWholeFile(const std::string& path, const std::string& bytes) {
    Locked lock(*this);
    Resolved where = Resolve(path, true);
    if (where.error != 0 || where.parent == nullptr ||
        (where.node != nullptr && where.node->folder)) {
        return false;
    }
    std::shared_ptr<Node> node = where.node;
    if (node == nullptr) {
        node = AddEntry(where, false);
        node->attributes = platform::kFileAttributeArchive;
    }
    node->bytes = bytes;
    ++node->writes;
    node->presentedSize = 0;
    node->lastWrite = Stamp(*node, now_);
    return true;
}

// Returns only the stored bytes, not a larger presented size.
std::optional<std::string> ModelFiles::ReadWholeFile(const std::string& path) const {
    Locked lock(*this);
    std::shared_ptr<Node> node = Existing(path, true);
    if (node == nullptr || node->folder) {
        return std::nullopt;
    }
    return node->bytes;
}

// The last name is not followed, so a dangling reparse point still exists.
bool ModelFiles::Exists(const std::string& path) const {
    Locked lock(*this);
    return Existing(path, false) != nullptr;
}

// Names in upper-cased key order with each entry's own spelling, and without dots.
std::vector<std::string> ModelFiles::ListFolder(const std::string& path) const {
    Locked lock(*this);
    std::vector<std::string> names;
    std::shared_ptr<Node> folder = Existing(path, true);
    if (folder != nullptr && folder->folder) {
        for (const auto& [key, child] : folder->children) {
            names.push_back(child->NameIn(*folder, key));
        }
    }
    return names;
}

// The target is made absolute against the current directory at this moment and need not exist.
// Fails when the link path already exists or is a root.
bool ModelFiles::MakeReparsePoint(const std::string& linkPath, const std::string& targetPath,
                                  Dword tag) {
    Locked lock(*this);
    Resolved where = Resolve(linkPath, false);
    if (where.error != 0 || where.node != nullptr || where.parent == nullptr) {
        return false;
    }
    // A symbolic link to a file is a file entry itself; any other link is a folder entry.
    std::shared_ptr<Node> target = Existing(targetPath, true);
    bool fileLink = tag == platform::kIoReparseTagSymlink && target != nullptr && !target->folder;
    std::shared_ptr<Node> node = AddEntry(where, !fileLink);
    node->reparseTarget = Absolute(targetPath);
    node->reparseTag = tag;
    return true;
}

// Takes the entry out of its folder and clears its node's parent, so handles still open keep
// working on a node no folder lists. A new reparse point to targetPath then takes the name.
bool ModelFiles::SwapForJunction(const std::string& path, const std::string& targetPath) {
    Locked lock(*this);
    Resolved where = Resolve(path, false);
    if (where.error != 0 || where.node == nullptr || where.parent == nullptr) {
        return false;
    }
    where.parent->children.erase(AsciiUpper(where.name));
    where.node->parent.reset();
    return MakeReparsePoint(path, targetPath);
}

// Lists the same node under a new key in a folder on the same drive. The spelling goes into
// moreNames, so listings and deletes treat it as a name of its own.
bool ModelFiles::MakeHardLink(const std::string& existingPath, const std::string& newPath) {
    Locked lock(*this);
    std::shared_ptr<Node> node = Existing(existingPath, false);
    Resolved where = Resolve(newPath, false);
    if (node == nullptr || node->folder || node->isDrive || where.error != 0 ||
        where.node != nullptr || where.parent == nullptr || where.parent->drive != node->drive) {
        return false;
    }
    where.parent->children[AsciiUpper(where.name)] = node;
    node->moreNames.push_back(Node::Link{where.parent, where.name});
    return true;
}

// Only marks the node: Links() then reports 0, while the entry stays listed and reachable.
bool ModelFiles::TakeNamesAway(const std::string& path) {
    Locked lock(*this);
    std::shared_ptr<Node> node = Existing(path, false);
    if (node == nullptr || node->folder) {
        return false;
    }
    node->nameless = true;
    return true;
}

// Keyed by the upper-cased drive letter; it affects only times stamped from now on.
void ModelFiles::SetTimeResolution(char drive, std::uint64_t step, bool roundUp) {
    Locked lock(*this);
    timeResolutions_[AsciiUpper(drive)] = TimeResolution{step, roundUp};
}

// Stores the time as given, without the drive's rounding.
bool ModelFiles::SetLastWriteTime(const std::string& path, FileTime time) {
    Locked lock(*this);
    std::shared_ptr<Node> node = Existing(path, false);
    if (node == nullptr) {
        return false;
    }
    node->lastWrite = time;
    return true;
}

std::optional<FileTime> ModelFiles::LastWriteTime(const std::string& path) const {
    Locked lock(*this);
    std::shared_ptr<Node> node = Existing(path, false);
    if (node == nullptr) {
        return std::nullopt;
    }
    return node->lastWrite;
}

// A smaller size cuts the stored bytes. A larger one is reported by Size and reads as zeros
// without being stored. Either way it counts as a write.
bool ModelFiles::PresentSize(const std::string& path, std::uint64_t size) {
    Locked lock(*this);
    std::shared_ptr<Node> node = Existing(path, true);
    if (node == nullptr || node->folder) {
        return false;
    }
    if (size < node->bytes.size()) {
        node->bytes.resize(size);
    }
    ++node->writes;
    node->presentedSize = size;
    return true;
}

bool ModelFiles::SetProtected(const std::string& path, bool isProtected) {
    Locked lock(*this);
    std::shared_ptr<Node> folder = Existing(path, true);
    if (folder == nullptr || !folder->folder) {
        return false;
    }
    folder->isProtected = isProtected;
    return true;
}

void ModelFiles::SetCurrentDirectory(const std::string& path) {
    Locked lock(*this);
    std::string absolute = Absolute(path);
    while (absolute.size() > 3 && absolute.back() == '\\') {
        absolute.pop_back();
    }
    currentDirectory_ = absolute;
}

std::string ModelFiles::CurrentDirectory() const {
    Locked lock(*this);
    return currentDirectory_;
}

void ModelFiles::SetNow(FileTime now) {
    Locked lock(*this);
    now_ = now;
}

void ModelFiles::SetLocalBias(std::int64_t hundredNanoseconds) {
    Locked lock(*this);
    localBias_ = hundredNanoseconds;
}

// Another program's open: no armed failure applies, the thread's last error is untouched and the
// error is dropped, so only the invalid handle shows a failure.
Handle ModelFiles::OpenAsOtherProgram(const std::string& path, Dword access, Dword share,
                                      Dword disposition) {
    Locked lock(*this);
    Dword error = 0;
    return CreateLocked(path, access, share, disposition, platform::kFileAttributeNormal, &error);
}

// Writes at the current end and then restores the last error. Write access and the write limit
// still apply.
bool ModelFiles::AppendAsOtherProgram(Handle file, const std::string& bytes) {
    Locked lock(*this);
    auto found = opens_.find(file);
    if (found == opens_.end()) {
        return false;
    }
    Dword saved = LastError();
    Open& open = *found->second;
    open.position = open.node->Size();
    Dword written = 0;
    bool ok = WriteLocked(open, bytes.data(), static_cast<Dword>(bytes.size()), &written);
    SetLastErrorCode(saved);
    return ok;
}

// Unlike CloseHandle, a pending notification on the handle is not finished. A pending deletion
// completes if this was the last open.
void ModelFiles::CloseAsOtherProgram(Handle file) {
    Locked lock(*this);
    auto found = opens_.find(file);
    if (found != opens_.end()) {
        std::shared_ptr<Node> node = found->second->node;
        opens_.erase(found);
        RemoveIfDeletePending(node);
    }
}

// The rule matches by the exact call name each method passes to Fail, such as 'CreateFileA'.
void ModelFiles::FailCall(const std::string& call, Dword code, int skip, int times) {
    Locked lock(*this);
    failures_.Arm(call, code, skip, times);
}

void ModelFiles::LimitWrites(std::uint64_t bytes) {
    Locked lock(*this);
    writeLimit_ = bytes;
}

// File opens and find searches are counted together.
std::size_t ModelFiles::OpenHandleCount() const {
    Locked lock(*this);
    return opens_.size() + searches_.size();
}

// Arms a notification for the handle's folder. Only overlapped calls are modelled, and one may be
// pending at a time. The first call takes the folder's digest as the baseline; subtree and filter
// are ignored.
bool ModelFiles::ReadDirectoryChangesW(Handle directory, void* buffer, Dword length,
                                       bool watchSubtree, Dword notifyFilter,
                                       platform::Overlapped* overlapped) {
    (void)watchSubtree;
    (void)notifyFilter;
    Locked lock(*this);
    Open* open = Lookup("ReadDirectoryChangesW", opens_, directory);
    if (open == nullptr) {
        return false;
    }
    if (!open->node->folder || overlapped == nullptr || (open->watch && open->watch->pending)) {
        SetLastErrorCode(platform::kErrorInvalidParameter);
        return false;
    }
    if (!open->watch) {
        open->watch = std::make_shared<Watch>();
        open->watch->digest = Digest(*open->node);
    }
    Watch& watch = *open->watch;
    watch.pending = true;
    watch.buffer = buffer;
    watch.length = length;
    watch.overlapped = overlapped;
    // The overlapped reads as pending, and its event is reset until FinishNotification completes
    // it.
    overlapped->internal = static_cast<std::uintptr_t>(kStatusPending);
    overlapped->internalHigh = 0;
    if (eventSignal_ && overlapped->event != 0) {
        eventSignal_(overlapped->event, false);
    }
    // A change seen while no call was pending completes this call at once.
    if (watch.kept) {
        watch.kept = false;
        FinishNotification(watch, platform::kStatusSuccess);
    }
    return true;
}

// Maps the status FinishNotification left in the overlapped: success gives the byte count,
// cancelled gives ERROR_OPERATION_ABORTED, and a call still pending gives ERROR_IO_INCOMPLETE.
bool ModelFiles::GetOverlappedResult(Handle file, platform::Overlapped* overlapped,
                                     Dword* numberOfBytesTransferred, bool wait) {
    (void)wait; // the model never blocks: a pending call stays incomplete
    Locked lock(*this);
    *numberOfBytesTransferred = 0;
    if (Lookup("GetOverlappedResult", opens_, file) == nullptr) {
        return false;
    }
    auto status = static_cast<platform::Long>(overlapped->internal);
    switch (status) {
    case kStatusPending:
        SetLastErrorCode(platform::kErrorIoIncomplete);
        return false;
    case platform::kStatusSuccess:
        *numberOfBytesTransferred = static_cast<Dword>(overlapped->internalHigh);
        return true;
    case kStatusNotifyEnumDir:
        // As Windows documents an overflow: success, and no records.
        return true;
    case kStatusCancelled:
        SetLastErrorCode(platform::kErrorOperationAborted);
        return false;
    default:
        SetLastErrorCode(platform::kErrorInvalidParameter);
        return false;
    }
}

// Finishes a pending notification as cancelled; with none pending it succeeds and does nothing.
bool ModelFiles::CancelIo(Handle file) {
    Locked lock(*this);
    Open* open = Lookup("CancelIo", opens_, file);
    if (open == nullptr) {
        return false;
    }
    if (open->watch && open->watch->pending) {
        FinishNotification(*open->watch, kStatusCancelled);
    }
    return true;
}

// UNC roots are remote. An empty root, or a drive with no type set, is fixed. Only the first
// character picks the drive, so 'c' and 'C:\' agree.
Dword ModelFiles::GetDriveTypeA(const std::string& rootPath) {
    Locked lock(*this);
    if (Fail("GetDriveTypeA")) {
        return 0;
    }
    if (rootPath.size() >= 2 && (rootPath[0] == '\\' || rootPath[0] == '/') &&
        (rootPath[1] == '\\' || rootPath[1] == '/')) {
        return platform::kDriveRemote;
    }
    if (rootPath.empty()) {
        return kDriveFixed;
    }
    auto found = driveTypes_.find(AsciiUpper(rootPath[0]));
    return found == driveTypes_.end() ? kDriveFixed : found->second;
}

// The callback is called with false when a notification is armed and with true when it completes,
// for overlapped structures that carry an event.
void ModelFiles::SetEventSignal(std::function<void(Handle, bool)> signal) {
    Locked lock(static_cast<const ModelFiles&>(*this));
    eventSignal_ = std::move(signal);
}

// The next successful completion reports the enum-dir status with no records instead.
void ModelFiles::OverflowNextNotification() {
    Locked lock(static_cast<const ModelFiles&>(*this));
    overflowNext_ = true;
}

void ModelFiles::SetDriveType(char drive, Dword type) {
    Locked lock(static_cast<const ModelFiles&>(*this));
    driveTypes_[AsciiUpper(drive)] = type;
}

// Counts open handles with a pending notification.
std::size_t ModelFiles::PendingNotifications() const {
    Locked lock(*this);
    std::size_t count = 0;
    for (const auto& [handle, open] : opens_) {
        count += open->watch && open->watch->pending ? 1 : 0;
    }
    return count;
}

// Summarises only the direct children: key, attributes, size, time, write count, index, link count
// and reparse target, in map order. A change inside a subfolder that alters none of the
// subfolder's own fields leaves the digest unchanged.
std::uint64_t ModelFiles::Digest(const Node& folder) {
    std::uint64_t digest = 0xCBF29CE484222325ull;
    for (const auto& [key, child] : folder.children) {
        for (char c : key) {
            Mix(&digest, static_cast<unsigned char>(c));
        }
        Mix(&digest, child->Attributes());
        Mix(&digest, child->Size());
        Mix(&digest, Ticks(child->lastWrite));
        Mix(&digest, child->writes);
        Mix(&digest, child->fileIndex);
        Mix(&digest, child->Links());
        Mix(&digest, std::hash<std::string>{}(child->reparseTarget));
    }
    return digest;
}

// Compares each watched folder's digest with the last one seen. A change completes a pending call
// or is kept for the next one, so several changes in between make one notification.
void ModelFiles::LookAtWatchedFolders() {
    for (const auto& [handle, open] : opens_) {
        if (!open->watch) {
            continue;
        }
        Watch& watch = *open->watch;
        std::uint64_t digest = Digest(*open->node);
        if (digest == watch.digest) {
            continue;
        }
        watch.digest = digest;
        if (watch.pending) {
            FinishNotification(watch, platform::kStatusSuccess);
        } else {
            watch.kept = true;
        }
    }
}

// Writes the status and byte count into the overlapped, clears pending and signals the event.
// overflowNext_ turns one success into the enum-dir status.
void ModelFiles::FinishNotification(Watch& watch, platform::Long status) {
    Dword bytes = 0;
    if (status == platform::kStatusSuccess && overflowNext_) {
        overflowNext_ = false;
        status = kStatusNotifyEnumDir;
    }
    if (status == platform::kStatusSuccess) {
        // One FILE_NOTIFY_INFORMATION record, FILE_ACTION_MODIFIED, no name.
        constexpr Dword kRecord[3] = {0, 3, 0};
        // The record is three DWORDs: next offset 0, action 3 and name length 0. A buffer shorter
        // than the record gets the overflow status and no bytes.
        if (watch.length < sizeof kRecord) {
            status = kStatusNotifyEnumDir;
        } else {
            std::memcpy(watch.buffer, kRecord, sizeof kRecord);
            bytes = sizeof kRecord;
        }
    }
    watch.pending = false;
    watch.overlapped->internal = static_cast<std::uintptr_t>(status);
    watch.overlapped->internalHigh = bytes;
    if (eventSignal_ && watch.overlapped->event != 0) {
        eventSignal_(watch.overlapped->event, true);
    }
}

} // namespace palvex::model
