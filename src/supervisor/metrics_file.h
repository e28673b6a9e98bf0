// The metrics file: the service's state in Prometheus' text exposition format,
// "palvex_manager.prom" in the folder that the registry value
// `MetricsDirectory` (REG_SZ, under the service's Parameters key) names, for a
// textfile collector (windows_exporter's, node exporter's) to read. Without
// the value, or with an empty one, nothing is written.
//
// The text is made from the state record alone (RenderMetrics, a pure
// function) and carries no time stamps, so it changes only when a value does;
// it is written only then. A write goes whole to a new file under a random
// name that does not end in ".prom" (so a collector never reads half a file,
// and nobody can plant the name first), which is then moved over the old
// file. A folder that cannot be written is said once, in the text that
// Publish returns for the event log; it is said again only after a write has
// worked in between. Nothing here raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "service/event_messages.h"
#include "supervisor/service_state.h"

namespace palvex::supervisor {

inline constexpr const char* kMetricsFileName = "palvex_manager.prom";
inline constexpr const char* kServiceParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\PalvexProManagerService\\Parameters";
inline constexpr const char* kMetricsDirectoryValue = "MetricsDirectory";

// The metrics text for `state`: HELP and TYPE lines and samples, one line
// each, ending in a line feed. Label values are escaped (backslash, double
// quote, line feed); a family without samples is left out.
std::string RenderMetrics(const ServiceState& state);

// `text` as a label value: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& text);

// The folder that `MetricsDirectory` names; empty when the key or the value is missing, empty or
// not text.
std::string ReadMetricsDirectory(platform::Platform& platform);

class MetricsFile {
public:
    explicit MetricsFile(platform::Platform platform) : platform_(platform) {}

    // Reads the folder from the registry again. A folder that differs from the
    // one in use is written at the next Publish, whatever it holds, and its
    // failure is said afresh.
    void ReadDirectory();
    // A folder given without a backslash at its end gets one.
    void SetDirectory(const std::string& folder);
    // The folder in use, with a backslash at its end; empty while metrics are off.
    const std::string& Directory() const { return directory_; }

    // Writes the metrics for `state` when they differ from those last written.
    // Returns the text of an event to write when the file could not be written
    // and that has not been said since the last write that worked.
    std::optional<service::EventEntry> Publish(const ServiceState& state);

    // How many times the file was written (moved into place) since the start.
    std::uint32_t Writes() const { return writes_; }

private:
    // False when the file could not be written: then `failedPath` is the name
    // that failed and `failure` the system's error code (none when no random
    // name could be had).
    bool WriteWhole(const std::string& text, std::string* failedPath,
                    std::optional<platform::Dword>* failure);

    platform::Platform platform_;
    std::string directory_;
    std::optional<std::string> written_;
    bool failureSaid_ = false;
    std::uint32_t writes_ = 0;
};

} // namespace palvex::supervisor
