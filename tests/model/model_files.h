// The model's files and folders (not written yet: every call fails).
#pragma once

#include "platform/file_api.h"

namespace palvex::model {

class ModelFiles final : public platform::FileApi {
public:
    platform::Handle CreateFileA(const std::string& path, platform::Dword desiredAccess,
                                 platform::Dword shareMode, platform::Dword creationDisposition,
                                 platform::Dword flagsAndAttributes) override;
    bool ReadFile(platform::Handle file, void* buffer, platform::Dword count,
                  platform::Dword* bytesRead) override;
    bool WriteFile(platform::Handle file, const void* buffer, platform::Dword count,
                   platform::Dword* bytesWritten) override;
    platform::Dword SetFilePointer(platform::Handle file, platform::Long distance,
                                   platform::Long* distanceHigh,
                                   platform::Dword moveMethod) override;
    bool SetEndOfFile(platform::Handle file) override;
    platform::Dword GetFileSize(platform::Handle file, platform::Dword* sizeHigh) override;
    bool CloseHandle(platform::Handle file) override;
    bool DeleteFileA(const std::string& path) override;
    platform::Handle FindFirstFileA(const std::string& pattern, platform::FindData* data) override;
    bool FindNextFileA(platform::Handle find, platform::FindData* data) override;
    bool FindClose(platform::Handle find) override;
    platform::Dword GetFileAttributesA(const std::string& path) override;
    bool SetFileAttributesA(const std::string& path, platform::Dword attributes) override;
    bool CreateDirectoryA(const std::string& path) override;
    bool RemoveDirectoryA(const std::string& path) override;
    bool FileTimeToLocalFileTime(const platform::FileTime& fileTime,
                                 platform::FileTime* localFileTime) override;
    bool FileTimeToDosDateTime(const platform::FileTime& fileTime, platform::Word* dosDate,
                               platform::Word* dosTime) override;
};

} // namespace palvex::model
