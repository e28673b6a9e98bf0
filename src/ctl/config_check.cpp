/*
 * Checks the shared folder's group list and settings file by reading them with the service's own
 * readers, and builds one text report with a warning flag. CheckConfiguration holds the folder
 * open first; CheckGroupList and then CheckSettings each append to the same report. A file that
 * cannot be read becomes a warning that ends only its own part. Flag and seconds settings are read
 * more than once with different defaults, which tells an absent entry or a non-number apart from a
 * real value, and each oddity found sets the warning.
 */
#include "ctl/config_check.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "files/failures.h"
#include "files/numbers.h"
#include "files/string_list.h"
#include "supervisor/group_list_check.h"
#include "supervisor/hang_watch.h"
#include "supervisor/kernel_closer.h"
#include "supervisor/shared_folder.h"

namespace palvex::ctl {
namespace {

// The service's warning texts are event texts, with carriage return and line feed.
std::string ConsoleLines(const std::string& text) {
    // Drops each carriage return that is directly followed by a line feed, so "a\r\nb" becomes
    // "a\nb"; a carriage return standing alone is kept.
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        lines += text[i];
    }
    return lines;
}

std::string FailureText(const files::Exception& failure) {
    return failure.Message();
}

// A flag setting as the service reads it: the low eight bits of the number,
// on only when they are 1.
void CheckFlag(const files::TCustomIniFile& settings, const char* section, const char* key,
               const char* label, CheckReport* report) {
    // Default text for the absence test: the entry counts as not set when its text comes back
    // equal to this default.
    constexpr const char* kAbsent = "\x01";
    std::string text = settings.ReadSettingText(section, key, kAbsent);
    // The service keeps only the low eight bits, so 257 (0x101) gives 1 and is on, while 256 gives
    // 0 and is off.
    std::int32_t value = settings.ReadSettingInteger(section, key, 0);
    auto flag = static_cast<std::uint8_t>(value);
    std::string entry = std::string("[") + section + "] " + key;
    report->text += std::string(label) + ": " + (flag == 1 ? "on" : "off");
    if (text == kAbsent) {
        report->text += " (" + entry + " is not set)\n";
        return;
    }
    report->text += " (" + entry + "=" + text + ")\n";
    // The first read used default 0 and this one uses default 1; the two agree only when the text
    // parsed as a number. "1" reads 1 both times and passes, while "on" reads 0 and then 1 and is
    // reported.
    bool number = settings.ReadSettingInteger(section, key, 1) == value;
    if (!number) {
        report->text +=
            "  warning: " + entry + "=" + text + " is not a number, so it reads as 0 (off)\n";
        report->warning = true;
    } else if (value != 0 && value != 1) {
        report->text += "  warning: " + entry + "=" + text + " reads as " + std::to_string(flag) +
                        " (only its low eight bits count), so it is " + (flag == 1 ? "on" : "off") +
                        "\n";
        report->warning = true;
    }
}

// A setting in seconds of [Kernels], as the service reads it: `fallback` when
// it is absent or not a number, bounded by `bound`. `describe` says what the
// value read means for the kernels.
struct SecondsSetting {
    const char* key;
    const char* label;
    std::int32_t fallback;
    // Turns the raw number into the seconds the service acts on; a result of 0 means the feature
    // is off.
    platform::Dword (*bound)(std::int32_t);
    // Largest value kept as written; anything above it is reported with the value that bound made
    // of it.
    platform::Dword longest;
    std::string (*describe)(platform::Dword);
};

void CheckSeconds(const files::TCustomIniFile& settings, const SecondsSetting& setting,
                  CheckReport* report) {
    constexpr const char* kAbsent = "\x01";
    std::string text = settings.ReadSettingText("Kernels", setting.key, kAbsent);
    std::int32_t value = settings.ReadSettingInteger("Kernels", setting.key, setting.fallback);
    // `seconds` is what the service will use, and it heads the line whether or not the entry is
    // set.
    platform::Dword seconds = setting.bound(value);
    report->text += std::string("  ") + setting.label + ": " + setting.describe(seconds);
    if (text == kAbsent) {
        report->text += std::string(" ([Kernels] ") + setting.key + " is not set)\n";
        return;
    }
    std::string entry = std::string("[Kernels] ") + setting.key + "=" + text;
    report->text += " (" + entry + ")\n";
    // Reading with defaults 1 and 2 gives the same result only when the text parsed as a number,
    // because a non-number yields each default in turn.
    bool number = settings.ReadSettingInteger("Kernels", setting.key, 1) ==
                  settings.ReadSettingInteger("Kernels", setting.key, 2);
    if (!number) {
        report->text += "  warning: " + entry + " is not a number, so " +
                        (setting.fallback == 0
                             ? std::string("it reads as 0 (off)")
                             : "the default " + std::to_string(setting.fallback) + " s holds") +
                        "\n";
        report->warning = true;
    } else if (value < 0 || static_cast<platform::Dword>(value) > setting.longest) {
        report->text += "  warning: " + entry + " reads as " + std::to_string(seconds) +
                        (seconds == 0 ? " (off)" : " s (the most there is)") + "\n";
        report->warning = true;
    }
}

// [Kernels] HangSeconds: the default when it is not a number, off at 0 and
// below, at most a day.
const SecondsSetting kHangSeconds{"HangSeconds",
                                  "hung kernels",
                                  supervisor::kDefaultHangSeconds,
                                  supervisor::HangLimitOf,
                                  supervisor::kLongestHangSeconds,
                                  [](platform::Dword seconds) {
                                      return seconds == 0
                                                 ? std::string("not looked for")
                                                 : "found after " + std::to_string(seconds) +
                                                       " s without an answer";
                                  }};

// [Kernels] CloseSeconds: off (kernels terminated at once) unless a number
// above 0, at most five minutes.
const SecondsSetting kCloseSeconds{"CloseSeconds",
                                   "ending kernels",
                                   0,
                                   supervisor::CloseSecondsFromSetting,
                                   supervisor::kLongestCloseSeconds,
                                   [](platform::Dword seconds) {
                                       return seconds == 0 ? std::string("terminated at once")
                                                           : "asked to close, terminated after " +
                                                                 std::to_string(seconds) + " s";
                                   }};

void CheckGroupList(platform::Platform& platform, const files::HeldFolder& folder,
                    const std::string& sharedFolder, CheckReport* report) {
    files::TStringList ports(platform);
    // A list that cannot be read is reported together with what the service then does, and ends
    // only this part; the settings file is still checked.
    try {
        supervisor::LoadListFile(platform, folder, "GroupList.txt", sharedFolder + "GroupList.txt",
                                 ports);
    } catch (const files::Exception& failure) {
        report->text += "GroupList.txt: cannot be read (" + FailureText(failure) +
                        "); the service starts no kernel and keeps those it has\n";
        report->warning = true;
        return;
    }
    std::string started;
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < ports.LineCount(); ++i) {
        // Only results above zero are listed as ports, in file order, so a line such as "0" or
        // "-3" adds nothing here.
        std::int32_t port =
            files::TextToIntegerOr(std::string(ports.LineAt(i)), supervisor::kUnreadablePort);
        if (port > 0) {
            started += (count++ > 0 ? ", " : "") + std::to_string(port);
        }
    }
    // The count covers every line the list holds, including those that gave no port, so it can
    // exceed the ports listed.
    report->text += "GroupList.txt: " + std::to_string(ports.LineCount()) +
                    (ports.LineCount() == 1 ? " line" : " lines") + "; ";
    report->text += count == 0 ? "the service starts no kernel\n"
                               : "the service starts kernels on ports " + started + "\n";
    // The service's own warning for this list; its event text is turned into console lines before
    // it is printed.
    std::optional<service::EventEntry> entry = supervisor::GroupListWarning(ports, true);
    std::string warning = entry ? entry->Text() : std::string();
    if (!warning.empty()) {
        report->text += "warning: " + ConsoleLines(warning) + "\n";
        report->warning = true;
    }
}

void CheckSettings(platform::Platform& platform, const files::HeldFolder& folder,
                   const std::string& sharedFolder, CheckReport* report) {
    std::unique_ptr<files::TMemIniFile> settings;
    try {
        // The settings are read the way the service reads them; on failure the report says that
        // the service keeps the settings it already has.
        settings = supervisor::ReadSettingsFile(platform, folder, "PalvexManager.ini",
                                                sharedFolder + "PalvexManager.ini");
    } catch (const files::Exception& failure) {
        report->text += "PalvexManager.ini: cannot be read (" + FailureText(failure) +
                        "); the service keeps the settings it has\n";
        report->warning = true;
        return;
    }
    report->text += "PalvexManager.ini:\n";
    // The calls' order sets the report's order: mail, restart, and then the two seconds settings.
    CheckFlag(*settings, "Email", "Enable", "  mail", report);
    CheckFlag(*settings, "Kernels", "Restart", "  restart of ended kernels", report);
    CheckSeconds(*settings, kHangSeconds, report);
    CheckSeconds(*settings, kCloseSeconds, report);
}

} // namespace

// The shared folder name leads the report, even when nothing in the folder can be read.
CheckReport CheckConfiguration(platform::Platform& platform, const std::string& sharedFolder) {
    CheckReport report;
    report.text += "shared folder: " + sharedFolder + "\n";
    std::optional<files::HeldFolder> folder;
    // The folder is held the way the service holds it; if that fails, neither file is read and the
    // report ends with this one warning.
    try {
        folder.emplace(supervisor::HoldSharedFolder(platform, sharedFolder));
    } catch (const files::Exception& failure) {
        report.text += "the shared folder cannot be opened as the service opens it (" +
                       FailureText(failure) + ")\n";
        report.warning = true;
        return report;
    }
    CheckGroupList(platform, *folder, sharedFolder, &report);
    CheckSettings(platform, *folder, sharedFolder, &report);
    return report;
}

} // namespace palvex::ctl
