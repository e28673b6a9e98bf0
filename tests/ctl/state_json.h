// State files for the tests, as the service writes them: one whole document
// and ways to change one field of it.
#pragma once

#include <string>

namespace palvex::ctl::testing {

// Written by process `processId`; two kernels: 7001 running, 7002 waiting for a restart.
inline std::string StateDocument(unsigned processId = 1200,
                                 const std::string& command = R"("running": null,
    "lastFinished": {"code": 2, "name": "restart-kernels", "takenAt": "2026-01-01T00:00:00Z",
                     "finishedAt": "2026-01-01T00:00:01Z", "outcome": "done"})") {
    return R"({
  "format": 1,
  "version": "1.0.0",
  "service": {"processId": )" +
           std::to_string(processId) + R"(, "startedAt": "2025-12-31T23:00:00Z"},
  "sharedFolder": "C:\\users\\Public\\PalvexProManager\\",
  "settings": {"mail": 0, "restart": 1, "hangSeconds": 60},
  "command": {)" +
           command +
           R"(},
  "kernels": [
    {"port": 7001, "state": "running", "processId": 4321, "startedAt": "2025-12-31T23:00:05Z",
     "restarts": 0, "lastExitCode": null, "lastExitAt": null, "restartDelaySeconds": 0,
     "restartDueAt": null},
    {"port": 7002, "state": "restart pending", "processId": null, "startedAt": null,
     "restarts": 2, "lastExitCode": 3, "lastExitAt": "2025-12-31T23:59:50Z",
     "restartDelaySeconds": 20, "restartDueAt": "2026-01-01T00:00:10Z"}
  ],
  "tickFailures": {"count": 1, "last": {"text": "Cannot open file X", "at": "2025-12-31T23:30:00Z"}},
  "commandsTotal": {"restart-kernels": 2}
})";
}

} // namespace palvex::ctl::testing
