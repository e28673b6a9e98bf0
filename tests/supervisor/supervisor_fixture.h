// A fresh model of Windows arranged as a machine the service runs on: the
// all-users desktop and the user's list separator in the registry, the
// program folder (with blanks in its path) holding the executable, and the
// shared folder's parent. Tests run whole ticks on it and look at files,
// processes, pauses and failures.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counting_platform.h"
#include "service/event_failure.h"
#include "supervisor/PalvexProManagerSer1.h"

namespace palvex::supervisor::testing {

inline constexpr const char* kDesktopKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders";
inline constexpr const char* kInternationalKey = "Control Panel\\International";
inline constexpr const char* kProgramFolder = "C:\\Program Files\\Palvex Pro\\";
inline constexpr const char* kSharedFolder =
    "C:\\Documents and Settings\\All Users\\PalvexProManager\\";

class Machine {
public:
    Machine() {
        model().registry.SetText(platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop",
                                 "C:\\Documents and Settings\\All Users\\Desktop");
        model().registry.SetText(platform::kHkeyCurrentUser, kInternationalKey, "sList", ",");
        model().files.MakeFolders("C:\\Documents and Settings\\All Users\\Desktop");
        model().files.MakeFolders(kProgramFolder);
        model().processes.SetExecutablePath(std::string(kProgramFolder) + "PalvexProManager.exe");
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    model::ModelWindows& model() { return windows_.model; }
    const model::ModelWindows& model() const { return windows_.model; }
    CountingWindows& counting() { return windows_; }

    TPalvexProManagerService& service() {
        if (!service_) {
            platform::Platform inner = windows_.platform();
            platform::Platform platform{inner.errors,   inner.files,      inner.registry,
                                        inner.text,     Processes(inner), inner.threads,
                                        inner.windows,  inner.services,   inner.eventLog,
                                        inner.security, inner.random};
            service_ = std::make_unique<TPalvexProManagerService>(platform);
        }
        return *service_;
    }
    // The service, once built, calls these processes instead of the model's own.
    void UseProcesses(platform::ProcessApi& processes) { processes_ = &processes; }
    // Destroys the service now, while the processes it was given still live.
    void EndService() { service_.reset(); }

    void Tick() { service().Timer1Timer(nullptr); }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            Tick();
        }
    }

    // Runs a tick that must fail with `Failure`; returns its message.
    template <typename Failure> std::string FailingTick() {
        try {
            Tick();
        } catch (const Failure& failure) {
            return failure.Message();
        }
        ADD_FAILURE() << "the tick did not fail as expected";
        return std::string();
    }

    // Runs a tick that must fail with an event of its own; returns that event.
    service::EventEntry FailingTickEvent() {
        try {
            Tick();
        } catch (const service::EEventFailure& failure) {
            EXPECT_EQ(failure.Message(), failure.Entry().Text());
            return failure.Entry();
        }
        ADD_FAILURE() << "the tick did not fail with an event of its own";
        return service::EventEntry{};
    }

    static std::string Shared(const std::string& name) { return kSharedFolder + name; }
    // An ASCII text as an editor saves it as "Unicode": a byte order mark,
    // then two bytes per character.
    static std::string Utf16Text(const std::string& ascii, bool bigEndian = false) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : ascii) {
            bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return bytes;
    }
    void Put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(model().files.WriteWholeFile(Shared(name), bytes)) << name;
    }
    std::optional<std::string> Get(const std::string& name) const {
        return windows_.model.files.ReadWholeFile(Shared(name));
    }
    void PostCommand(std::uint8_t command) { Put("Cmdbuffer.Dat", std::string(1, char(command))); }
    // Starts kernels for `ports` by command 2; returns their process ids in list order.
    std::vector<platform::Dword> StartPorts(const std::vector<int>& ports) {
        std::string list;
        for (int port : ports) {
            list += std::to_string(port) + "\r\n";
        }
        Put("GroupList.txt", list);
        PostCommand(2);
        Tick();
        std::vector<platform::Dword> ids;
        for (const HeldKernel& kernel : service().Kernels().Kernels()) {
            ids.push_back(kernel.processId);
        }
        return ids;
    }

    // Every command line started so far, in order.
    std::vector<std::string> Started() const {
        std::vector<std::string> lines;
        for (const auto& start : windows_.model.processes.Starts()) {
            lines.push_back(start.commandLine);
        }
        return lines;
    }
    static std::string Kernel(const std::string& port) {
        return std::string("\"") + kProgramFolder + "DEVEVODIREdi.exe\" " + port;
    }
    static std::string Notifier(const std::string& argument) {
        return std::string("\"") + kProgramFolder + "PalvexNotify.exe\" " + argument;
    }
    std::size_t RunningNamed(const std::string& image) const {
        std::size_t count = 0;
        for (const auto& process : windows_.model.processes.Running()) {
            count += process.imageName == image ? 1 : 0;
        }
        return count;
    }

    // File handles the service holds while it runs: the shared folder's, once
    // set up, and its watch's while it watches.
    std::size_t HeldHandles() const {
        if (!service_ || !service_->SetupDone()) {
            return 0;
        }
        return service_->SharedFolderWatch().Watching() ? 2 : 1;
    }

    // Ticks until the set-up has run and the third tick is behind, with an
    // empty group list: the service's steady state.
    void RunPastStartUp() {
        Ticks(3);
        ASSERT_TRUE(service().SetupDone());
    }

private:
    platform::ProcessApi& Processes(platform::Platform& inner) {
        return processes_ != nullptr ? *processes_ : inner.processes;
    }

    CountingWindows windows_;
    platform::ProcessApi* processes_ = nullptr;
    std::unique_ptr<TPalvexProManagerService> service_;
};

class SupervisorTest : public ::testing::Test, public Machine {};

} // namespace palvex::supervisor::testing
