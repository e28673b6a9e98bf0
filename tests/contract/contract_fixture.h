// The one fixture of the contract cases: a Platform (the in-memory model
// natively, the real Windows layer in the Windows build), a scratch folder
// that is created empty for each case and removed after it, and a scratch
// registry key below HKEY_CURRENT_USER\Software\PalvexContract, removed
// likewise (the cases give its subkeys only the names Sub and Sub\Deep). Set-up failures fail the
// case.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"

namespace palvex::contract {

class Contract : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    platform::Platform& P() { return *platform_; }
    platform::FileApi& Files() { return platform_->files; }
    platform::RegistryApi& Registry() { return platform_->registry; }
    platform::Dword LastError() { return platform_->errors.GetLastError(); }
    // Whether the real layer is Wine, where a few documented behaviours of
    // Windows do not hold; those cases say so where they skip.
    bool UnderWine();

    // A path in the scratch folder; the folder itself ends in a backslash.
    std::string Path(const std::string& name) const { return scratch_ + name; }
    const std::string& Scratch() const { return scratch_; }
    // The scratch key, opened with KEY_ALL_ACCESS; its path below HKCU.
    platform::RegKey Key() const { return key_; }
    const std::string& KeyPath() const { return keyPath_; }

    // Creates (or empties) a file with these bytes; fails the case otherwise.
    void MakeFile(const std::string& name, const std::string& bytes = std::string());
    // Opens an existing file; the invalid handle when that fails.
    platform::Handle Open(const std::string& name, platform::Dword access, platform::Dword share);
    std::string ReadAll(const std::string& name);
    // Gives the file `name` the further name `newName` (a hard link); false
    // when the system cannot.
    bool MakeHardLink(const std::string& name, const std::string& newName);

private:
    struct Host;
    void RemoveTree(const std::string& folder);
    void RemoveKeyTree(platform::RegKey parent, const std::string& name);

    std::shared_ptr<Host> host_;
    platform::Platform* platform_ = nullptr;
    std::string scratch_;
    std::string keyPath_;
    platform::RegKey key_ = 0;
};

} // namespace palvex::contract
