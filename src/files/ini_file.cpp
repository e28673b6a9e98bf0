/*
 * Loads a settings file's lines once into a two-level list. sections_ holds each section name with
 * its own TStringList of entry lines as the attached object, and lookups search these lists in
 * memory. Both constructors load through TakeSections. The section lists it allocates are freed by
 * ClearSections, which the destructor and each failing constructor call. Every TCustomIniFile
 * reads integers through its own ReadSettingText.
 */
#include "files/ini_file.h"

#include <string_view>

#include "files/file_ops.h"
#include "files/marked_lines.h"
#include "files/numbers.h"

namespace palvex::files {

std::int32_t TCustomIniFile::ReadSettingInteger(const std::string& section, const std::string& key,
                                                std::int32_t fallback) const {
    std::string text = ReadSettingText(section, key, std::string());
    // Only "0x" followed by at least one more character is rewritten. For example, "0x1F" becomes
    // "$1F" for TextToIntegerOr, while "0x" alone is passed on unchanged.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.replace(0, 2, "$");
    }
    return TextToIntegerOr(text, fallback);
}

TMemIniFile::TMemIniFile(platform::Platform& platform, std::string fileName)
    : TCustomIniFile(std::move(fileName)), platform_(platform), sections_(platform) {
    try {
        Load();
    } catch (...) {
        ClearSections();
        throw;
    }
}

TMemIniFile::TMemIniFile(platform::Platform& platform, std::string fileName, THandleStream& stream)
    : TCustomIniFile(std::move(fileName)), platform_(platform), sections_(platform) {
    try {
        TStringList lines(platform_);
        LoadMarkedLinesFromStream(platform_, lines, stream);
        TakeSections(lines);
    } catch (...) {
        ClearSections();
        throw;
    }
}

TMemIniFile::~TMemIniFile() {
    ClearSections();
}

void TMemIniFile::ClearSections() {
    // Each section's object is a TStringList that TakeSections allocated. Each one is deleted
    // before the names are cleared.
    for (std::int32_t i = 0; i < sections_.LineCount(); ++i) {
        delete static_cast<TStringList*>(sections_.ObjectAt(i));
    }
    sections_.ClearLines();
}

void TMemIniFile::Load() {
    // An empty name or a missing file leaves no sections, so every read returns its fallback.
    if (FileName().empty() || !FileIsPresent(platform_, FileName())) {
        return;
    }
    TStringList lines(platform_);
    LoadMarkedLinesFromFile(platform_, lines, FileName());
    TakeSections(lines);
}

void TMemIniFile::TakeSections(const TStringList& lines) {
    // Earlier sections are freed first, so loading replaces the sections instead of adding to
    // them.
    ClearSections();
    TStringList* section = nullptr;
    for (std::int32_t i = 0; i < lines.LineCount(); ++i) {
        std::string_view line = lines.LineAt(i);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.size() >= 2 && line[0] == '[' && line.back() == ']') {
            // The unique_ptr owns the new list until sections_ holds its pointer, so the list is
            // freed if adding the line throws. For example, "[Main]" adds the name "Main".
            auto fresh = std::make_unique<TStringList>(platform_);
            sections_.AddLineWithObject(line.substr(1, line.size() - 2), fresh.get());
            section = fresh.release();
        } else if (section != nullptr) {
            section->AddLine(line);
        }
    }
}

std::string TMemIniFile::ReadSettingText(const std::string& section, const std::string& key,
                                         const std::string& fallback) const {
    std::int32_t sectionIndex = sections_.IndexOfLine(section);
    if (sectionIndex < 0) {
        return fallback;
    }
    const auto* entries = static_cast<const TStringList*>(sections_.ObjectAt(sectionIndex));
    std::int32_t entryIndex = entries->IndexOfKey(key);
    if (entryIndex < 0) {
        return fallback;
    }
    // The value starts after the entry's own "=": a locale may call names of
    // different byte lengths equal, so the key's length is not used.
    std::string_view entry = entries->LineAt(entryIndex);
    return std::string(entry.substr(FindKeySeparator(platform_, entry) + 1));
}

std::unique_ptr<TMemIniFile> OpenSettingsFile(platform::Platform& platform,
                                              const std::string& fileName) {
    return std::make_unique<TMemIniFile>(platform, fileName);
}

std::unique_ptr<TMemIniFile> OpenSettingsStream(platform::Platform& platform,
                                                const std::string& fileName,
                                                THandleStream& stream) {
    return std::make_unique<TMemIniFile>(platform, fileName, stream);
}

} // namespace palvex::files
