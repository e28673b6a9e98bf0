/*
 * Asks an open handle for its file information to count the file's names and, when asked, records
 * which file the handle showed, so that two identities can later be compared with ==. A failed
 * query gives kUnknown and leaves the identity as it was.
 */
#include "files/name_count.h"

namespace palvex::files {

bool FileIdentity::operator==(const FileIdentity& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow &&
           sizeHigh == other.sizeHigh && sizeLow == other.sizeLow && lastWrite == other.lastWrite;
}

NameCount CountNames(platform::Platform& platform, platform::Handle file, FileIdentity* identity) {
    platform::ByHandleFileInformation information;
    if (!platform.files.GetFileInformationByHandle(file, &information)) {
        return NameCount::kUnknown;
    }
    if (identity != nullptr) {
        identity->volume = information.volumeSerialNumber;
        identity->indexHigh = information.fileIndexHigh;
        identity->indexLow = information.fileIndexLow;
        identity->sizeHigh = information.fileSizeHigh;
        identity->sizeLow = information.fileSizeLow;
        // The two 32-bit halves of the write time are joined into one number, with the high half
        // on top.
        identity->lastWrite =
            (static_cast<std::uint64_t>(information.lastWriteTime.highDateTime) << 32) |
            information.lastWriteTime.lowDateTime;
    }
    if (information.numberOfLinks == 0) {
        return NameCount::kNone;
    }
    return information.numberOfLinks == 1 ? NameCount::kOne : NameCount::kMore;
}

} // namespace palvex::files
