// Settings files read whole into memory: TCustomIniFile and TMemIniFile.
//
// A line "[name]" starts a section; other lines of a section are its
// entries, "key=value" when they hold an "="; empty lines, lines starting
// with ";" and lines before the first section are ignored. Names are
// compared with case ignored, nothing is trimmed, and the first section and
// the first key of a name win. A byte order mark in front of the file is
// honoured (LoadMarkedLinesFromFile). A missing file is read as an empty one;
// OpenSettingsFile raises what loading the lines raises (EFOpenError when
// the file exists but cannot be opened for reading). Reading values never
// raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "files/object.h"
#include "files/string_list.h"
#include "platform/platform.h"

namespace palvex::files {

class TCustomIniFile : public TObject {
public:
    explicit TCustomIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
    const std::string& FileName() const { return fileName_; }

    virtual std::string ReadSettingText(const std::string& section, const std::string& key,
                                        const std::string& fallback) const = 0;
    // The text value by the number rule, a leading "0x" or "0X" read as "$";
    // the fallback when it is missing or not a number.
    virtual std::int32_t ReadSettingInteger(const std::string& section, const std::string& key,
                                            std::int32_t fallback) const;

private:
    std::string fileName_;
};

class TMemIniFile final : public TCustomIniFile {
public:
    TMemIniFile(platform::Platform& platform, std::string fileName);
    // Read from a file the caller has just opened for reading; `fileName`
    // only names it.
    TMemIniFile(platform::Platform& platform, std::string fileName, THandleStream& stream);
    ~TMemIniFile() override;

    std::string ReadSettingText(const std::string& section, const std::string& key,
                                const std::string& fallback) const override;

    // Sections in file order, each entry's object its own line list.
    const TStringList& Sections() const { return sections_; }

private:
    void Load();
    // Raises nothing but out of memory.
    void TakeSections(const TStringList& lines);
    void ClearSections();

    platform::Platform& platform_;
    TStringList sections_;
};

std::unique_ptr<TMemIniFile> OpenSettingsFile(platform::Platform& platform,
                                              const std::string& fileName);
// Raises what LoadMarkedLinesFromStream raises.
std::unique_ptr<TMemIniFile> OpenSettingsStream(platform::Platform& platform,
                                                const std::string& fileName, THandleStream& stream);

} // namespace palvex::files
