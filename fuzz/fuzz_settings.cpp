// The settings file: any bytes load without failing, and the integer read
// for [Email] Enable matches a plain reading of the format (a byte order mark
// read away, first section of that name, first entry of that key, "0x" read
// as "$", the number rule).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/ini_file.h"
#include "files/numbers.h"
#include "model/model_windows.h"

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The 8-bit text behind a byte order mark, in the model's code page (U+0000
// to U+00FF as those bytes, "?" for the rest).
std::string Unmarked(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return bytes.substr(3);
    }
    bool little = bytes.compare(0, 2, "\xFF\xFE") == 0;
    if (!little && bytes.compare(0, 2, "\xFE\xFF") != 0) {
        return bytes;
    }
    std::string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        auto first = static_cast<unsigned char>(bytes[i]);
        auto second = static_cast<unsigned char>(bytes[i + 1]);
        unsigned unit = little ? (second << 8 | first) : (first << 8 | second);
        text += unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
    return text;
}

std::int32_t Reference(const std::string& text, const std::string& section,
                       const std::string& key) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\0') {
        std::size_t end = text.find_first_of(std::string("\r\n\0", 3), i);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(i, end - i));
        i = end;
        if (i < text.size() && text[i] == '\r') {
            ++i;
        }
        if (i < text.size() && text[i] == '\n') {
            ++i;
        }
    }
    int state = 0; // 0 before the section, 1 inside it, 2 after it
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.size() >= 2 && line[0] == '[' && line.back() == ']') {
            if (state == 1) {
                return 0;
            }
            if (state == 0 && SameIgnoringCase(line.substr(1, line.size() - 2), section)) {
                state = 1;
            }
            continue;
        }
        std::size_t equals = line.find('=');
        if (state == 1 && equals != std::string::npos &&
            SameIgnoringCase(line.substr(0, equals), key)) {
            std::string value = line.substr(equals + 1);
            if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
                value = "$" + value.substr(2);
            }
            return palvex::files::TextToIntegerOr(value, 0);
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static palvex::model::ModelWindows windows;
    static palvex::platform::Platform platform = windows.platform();
    static const bool ready = windows.files.MakeFolders("C:\\shared");
    if (!ready) {
        std::abort();
    }
    const std::string path = "C:\\shared\\PalvexManager.ini";
    std::string bytes(reinterpret_cast<const char*>(data), size);
    windows.files.WriteWholeFile(path, bytes);
    const std::string text = Unmarked(bytes);

    auto settings = palvex::files::OpenSettingsFile(platform, path);
    if (settings->ReadSettingInteger("Email", "Enable", 0) != Reference(text, "Email", "Enable")) {
        std::abort();
    }
    // Names taken from the file itself reach sections and keys the fuzzer made up.
    std::string section = text.substr(0, text.find_first_of(std::string("\r\n\0", 3)));
    if (section.size() >= 2 && section[0] == '[' && section.back() == ']') {
        section = section.substr(1, section.size() - 2);
        std::size_t equals = text.find('=');
        std::size_t start = text.find_last_of("\r\n", equals);
        if (equals != std::string::npos) {
            std::string key = text.substr(start == std::string::npos ? 0 : start + 1,
                                          equals - (start == std::string::npos ? 0 : start + 1));
            if (settings->ReadSettingInteger(section, key, 0) != Reference(text, section, key)) {
                std::abort();
            }
        }
    }
    if (windows.files.OpenHandleCount() != 0) {
        std::abort();
    }
    return 0;
}
