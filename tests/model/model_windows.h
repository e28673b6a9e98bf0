// The in-memory model of Windows: one object of each model part, bundled as a
// Platform. Tests make one per case, arrange its state through the parts'
// own methods (files, registry values, processes, knobs that make a call fail)
// and check what the logic did through the same parts.
#pragma once

#include "model/model_errors.h"
#include "model/model_eventlog.h"
#include "model/model_files.h"
#include "model/model_processes.h"
#include "model/model_random.h"
#include "model/model_registry.h"
#include "model/model_security.h"
#include "model/model_services.h"
#include "model/model_text.h"
#include "model/model_threads.h"
#include "model/model_windowing.h"
#include "platform/platform.h"

namespace palvex::model {

class ModelWindows {
public:
    ModelWindows() {
        windows.AttachProcesses(&processes);
        processes.WaitOn(threads);
        // The files' overlapped calls set and reset events of the model's threads, keeping the
        // calling thread's last-error code as the file call left it.
        files.SetEventSignal([this](platform::Handle event, bool set) {
            platform::Dword kept = errors.GetLastError();
            if (set) {
                threads.SetEvent(event);
            } else {
                threads.ResetEvent(event);
            }
            errors.SetLastError(kept);
        });
    }
    ~ModelWindows() { windows.AttachProcesses(nullptr); }
    ModelWindows(const ModelWindows&) = delete;
    ModelWindows& operator=(const ModelWindows&) = delete;

    platform::Platform platform() {
        return platform::Platform{errors,  files,    registry, text,     processes, threads,
                                  windows, services, eventLog, security, random};
    }

    ModelErrors errors;
    ModelThreads threads;
    ModelFiles files;
    ModelRegistry registry;
    ModelText text;
    ModelProcesses processes;
    ModelWindowing windows{threads};
    ModelServices services;
    ModelEventLog eventLog;
    ModelSecurity security;
    ModelRandom random;
};

} // namespace palvex::model
