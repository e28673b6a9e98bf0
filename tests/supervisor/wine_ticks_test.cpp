// Ticks of the supervisor on the real Windows layer, under Wine: real files
// in a scratch shared folder, real registry reads, and real child processes
// (the stand-in kernel and notifier, which log their command lines to
// "standin-log.txt" beside themselves and wait to be terminated).
//
// Two decorators point the tick at the scratch tree without changing what it
// does: the executable's path names a program folder with blanks in it, and
// the all-users desktop key is read from a scratch key of the current user.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/failures.h"
#include "files/file_ops.h"
#include "forwarding_process_api.h"
#include "platform/file_api.h"
#include "platform/win32/win32_platform.h"
#include "service/event_messages.h"
#include "supervisor/PalvexProManagerSer1.h"
#include "supervisor/data_cleanup.h"

namespace palvex::supervisor {
namespace {

using platform::Dword;
using platform::Handle;

// Access right that lets OpenProcess return a handle good only for waiting on the process.
// WaitForEnd asks for no more than this, so it can also wait on processes it may not end.
constexpr Dword kSynchronize = 0x00100000;
// The all-users desktop key exactly as the service opens it under HKEY_LOCAL_MACHINE.
// ScratchDesktopKey compares against this text to redirect the open.
constexpr const char* kDesktopKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders";
// Key under the current user that holds the "Common Desktop" value the service reads instead.
// SetUp creates it and TearDown deletes it.
constexpr const char* kScratchKey = "Software\\PalvexSupervisorWineTest";

// Turns a Unix path, as the build macros give the copied programs' locations, into the path Wine
// shows for it on its Z: drive, which maps the Unix root. For example, "/tmp/k.exe" becomes
// "Z:\tmp\k.exe".
std::string WindowsPath(std::string unixPath) {
    for (char& c : unixPath) {
        if (c == '/') {
            c = '\\';
        }
    }
    return "Z:" + unixPath;
}

// The real process calls, except that the executable is said to live where
// the test put the copies of the stand-ins.
class ChosenExecutable final : public test::ForwardingProcessApi {
public:
    using ForwardingProcessApi::ForwardingProcessApi;
    void SetPath(std::string path) { path_ = std::move(path); }

    // Module 0 means the running executable. Only that query is answered from path_; any other
    // module goes to the real call.
    Dword GetModuleFileNameA(platform::ModuleHandle module, char* buffer, Dword size) override {
        if (module != 0) {
            return ForwardingProcessApi::GetModuleFileNameA(module, buffer, size);
        }
        // Copies as the Win32 call does. When the path fits, the whole path and its terminator are
        // copied and the length without the terminator is returned. When it does not fit, the path
        // is cut to size - 1 characters, terminated, and size itself is returned. For example, a
        // 30-character path into size 10 yields 9 characters and returns 10.
        std::size_t length = path_.size() < size ? path_.size() : size - 1;
        path_.copy(buffer, length);
        buffer[length] = '\0';
        return path_.size() < size ? static_cast<Dword>(length) : size;
    }
    bool CreateProcessA(char* commandLine, bool inherit, Dword flags,
                        const platform::StartupInfo& startup,
                        platform::ProcessInformation* information) override {
        // The real start happens first, so afterStart runs while the new process already exists,
        // and the start's result is returned unchanged.
        bool result =
            ForwardingProcessApi::CreateProcessA(commandLine, inherit, flags, startup, information);
        // Runs only while a test has set it; tests set it back to nullptr after the tick they
        // watch.
        if (afterStart) {
            afterStart();
        }
        return result;
    }

    // Runs right after every program start, as another program might act then.
    std::function<void()> afterStart;

private:
    std::string path_;
};

// The real registry, except that the all-users desktop key is a scratch key.
class ScratchDesktopKey final : public platform::RegistryApi {
public:
    // Keeps only a reference, so the wrapped registry must outlive this object. In the fixture,
    // real_ is declared before registry_.
    explicit ScratchDesktopKey(platform::RegistryApi& real) : real_(real) {}

    platform::Long RegOpenKeyExA(platform::RegKey key, const std::string& subKey, Dword options,
                                 Dword access, platform::RegKey* result) override {
        // Only this exact root and sub-key text is redirected. Any other spelling of the path
        // reaches the real key unchanged.
        if (key == platform::kHkeyLocalMachine && subKey == kDesktopKey) {
            return real_.RegOpenKeyExA(platform::kHkeyCurrentUser, kScratchKey, options, access,
                                       result);
        }
        return real_.RegOpenKeyExA(key, subKey, options, access, result);
    }
    // All other calls go to the real registry unchanged. This includes closing a redirected key,
    // since the handle returned for it is a real one.
    platform::Long RegCreateKeyExA(platform::RegKey key, const std::string& subKey, Dword options,
                                   Dword access, platform::RegKey* result,
                                   Dword* disposition) override {
        return real_.RegCreateKeyExA(key, subKey, options, access, result, disposition);
    }
    platform::Long RegQueryValueExA(platform::RegKey key, const std::string& name, Dword* type,
                                    std::uint8_t* data, Dword* size) override {
        return real_.RegQueryValueExA(key, name, type, data, size);
    }
    platform::Long RegCloseKey(platform::RegKey key) override { return real_.RegCloseKey(key); }
    platform::Long RegSetValueExA(platform::RegKey key, const std::string& name, Dword type,
                                  const std::uint8_t* data, Dword size) override {
        return real_.RegSetValueExA(key, name, type, data, size);
    }
    platform::Long RegDeleteValueA(platform::RegKey key, const std::string& name) override {
        return real_.RegDeleteValueA(key, name);
    }
    platform::Long RegDeleteKeyA(platform::RegKey key, const std::string& subKey) override {
        return real_.RegDeleteKeyA(key, subKey);
    }

private:
    platform::RegistryApi& real_;
};

// The real event log calls, with the texts of every report kept for the test.
class RecordedEventLog final : public platform::EventLogApi {
public:
    explicit RecordedEventLog(platform::EventLogApi& real) : real_(real) {}

    // One entry for each report that carried strings: its type and the text
    // service::EventShownText builds from the message id and strings.
    std::vector<std::pair<platform::Word, std::string>> reports;

    platform::EventSourceHandle RegisterEventSourceA(const char* server,
                                                     const std::string& source) override {
        return real_.RegisterEventSourceA(server, source);
    }
    bool ReportEventA(platform::EventSourceHandle log, platform::Word type, platform::Word category,
                      Dword id, const void* sid, platform::Word count, Dword size,
                      const char* const* strings, const void* data) override {
        // Reports without strings still reach the real log but are not kept, so tests count only
        // reports that carry strings.
        if (count > 0) {
            reports.emplace_back(type, service::EventShownText(
                                           id, std::vector<std::string>(strings, strings + count)));
        }
        return real_.ReportEventA(log, type, category, id, sid, count, size, strings, data);
    }
    bool DeregisterEventSource(platform::EventSourceHandle log) override {
        return real_.DeregisterEventSource(log);
    }
    Dword FormatMessageA(Dword flags, const void* source, Dword id, Dword language, char* buffer,
                         Dword size, void* arguments) override {
        return real_.FormatMessageA(flags, source, id, language, buffer, size, arguments);
    }

private:
    platform::EventLogApi& real_;
};

// Builds the real Win32 platform and a second platform that differs from it only in processes,
// registry and event log, which pass through the three decorators. The service is given only the
// second one.
class SupervisorUnderWine : public ::testing::Test {
protected:
    // Members are initialised in declaration order: real_ exists before the decorators take
    // references into it, and platform_ is bound last, to real_'s parts and to the decorators.
    SupervisorUnderWine()
        : real_(win32_.platform()), processes_(real_.processes), registry_(real_.registry),
          eventLog_(real_.eventLog), platform_{real_.errors,   real_.files,    registry_,
                                               real_.text,     processes_,     real_.threads,
                                               real_.windows,  real_.services, eventLog_,
                                               real_.security, real_.random} {}

    void SetUp() override {
        char own[1024] = {};
        // Uses the real process calls, not processes_, whose chosen path is set only further down.
        // The scratch tree then sits beside the test executable; for example, "Z:\b\t.exe" gives
        // "Z:\b\supervisor scratch\".
        Dword length = real_.processes.GetModuleFileNameA(0, own, sizeof own);
        ASSERT_GT(length, 0u);
        std::string ownPath(own, length);
        scratch_ = ownPath.substr(0, ownPath.rfind('\\') + 1) + "supervisor scratch\\";
        // Clears any tree left behind by an earlier run, so that each CreateDirectoryA below
        // starts from nothing and succeeds.
        RemoveFolderTree(platform_, scratch_);
        programFolder_ = scratch_ + "Program Files\\Palvex Pro\\";
        sharedFolder_ = scratch_ + "All Users\\PalvexProManager\\";
        // Parents are listed before children because CreateDirectoryA makes one level at a time.
        // Neither the desktop nor the shared folder is made here; the first tick creates the
        // shared folder in the desktop's parent, "All Users".
        for (const std::string& folder :
             {scratch_, scratch_ + "Program Files\\", programFolder_, scratch_ + "All Users\\"}) {
            ASSERT_TRUE(real_.files.CreateDirectoryA(folder)) << folder;
        }
        // Copies the programs under the names the service starts, into a program folder whose path
        // has blanks, so their command lines must be quoted. The test at 820 checks this.
        CopyFile(WindowsPath(PALVEX_STANDIN_KERNEL), programFolder_ + "DEVEVODIREdi.exe");
        CopyFile(WindowsPath(PALVEX_STANDIN_NOTIFIER), programFolder_ + "PalvexNotify.exe");
        // The service's own executable is said to be in that folder; the command lines checked
        // below expect the programs beside it.
        processes_.SetPath(programFolder_ + "PalvexProManager.exe");

        platform::RegKey key = 0;
        ASSERT_EQ(real_.registry.RegCreateKeyExA(platform::kHkeyCurrentUser, kScratchKey, 0,
                                                 platform::kKeyAllAccess, &key, nullptr),
                  0);
        std::string desktop = scratch_ + "All Users\\Desktop";
        // Written as REG_SZ, with the terminating null counted in the size.
        real_.registry.RegSetValueExA(key, "Common Desktop", platform::kRegSz,
                                      reinterpret_cast<const std::uint8_t*>(desktop.c_str()),
                                      static_cast<Dword>(desktop.size() + 1));
        real_.registry.RegCloseKey(key);

        service_ = std::make_unique<TPalvexProManagerService>(platform_);
    }

    void TearDown() override {
        // The service goes first, then every process named in the log is ended and waited for. The
        // executables are then no longer running when RemoveFolderTree deletes the scratch tree.
        service_.reset();
        for (const StandinLine& line : StandinLines()) {
            Handle process =
                real_.processes.OpenProcess(platform::kProcessTerminate, false, line.processId);
            // OpenProcess gives 0 for a process that has already gone; WaitForEnd then returns at
            // once as well.
            if (process != 0) {
                real_.processes.TerminateProcess(process, 0);
                real_.processes.CloseHandle(process);
            }
            WaitForEnd(line.processId);
        }
        real_.registry.RegDeleteKeyA(platform::kHkeyCurrentUser, kScratchKey);
        RemoveFolderTree(platform_, scratch_);
    }

    void Tick() { service_->Timer1Timer(nullptr); }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            Tick();
        }
    }

    void CopyFile(const std::string& from, const std::string& to) {
        // A missing source fails the test, and nothing is written.
        std::optional<std::string> bytes = ReadAll(from);
        ASSERT_TRUE(bytes.has_value()) << from;
        WriteAll(to, *bytes);
    }

    std::optional<std::string> ReadAll(const std::string& path) {
        platform::FileApi& files = real_.files;
        // Opens with every share mode, so a file the service or a child holds open can still be
        // read.
        Handle file = files.CreateFileA(path, platform::kGenericRead,
                                        platform::kFileShareRead | platform::kFileShareWrite |
                                            platform::kFileShareDelete,
                                        platform::kOpenExisting, platform::kFileAttributeNormal);
        // Gives nullopt only when the open fails, so an existing empty file reads as "".
        if (file == platform::kInvalidHandleValue) {
            return std::nullopt;
        }
        std::string bytes;
        char buffer[65536];
        Dword read = 0;
        // Reads 64 KiB blocks until a read fails or returns zero bytes.
        while (files.ReadFile(file, buffer, sizeof buffer, &read) && read > 0) {
            bytes.append(buffer, read);
        }
        files.CloseHandle(file);
        return bytes;
    }

    void WriteAll(const std::string& path, const std::string& bytes) {
        platform::FileApi& files = real_.files;
        // Creates or truncates the file, with no sharing. A failed open marks the test failed but
        // returns from this helper only.
        Handle file = files.CreateFileA(path, platform::kGenericWrite, 0, platform::kCreateAlways,
                                        platform::kFileAttributeNormal);
        ASSERT_NE(file, platform::kInvalidHandleValue) << path;
        Dword written = 0;
        EXPECT_TRUE(
            files.WriteFile(file, bytes.data(), static_cast<Dword>(bytes.size()), &written));
        EXPECT_EQ(written, bytes.size());
        files.CloseHandle(file);
    }

    bool Exists(const std::string& path) {
        // Any attributes at all mean the path names a file or a folder.
        return real_.files.GetFileAttributesA(path) != platform::kInvalidFileAttributes;
    }

    // One log line: process id, image name and command line.
    struct StandinLine {
        Dword processId = 0;
        std::string image;
        std::string commandLine;
    };

    // Parses the log the started programs write beside themselves. Lines without two tabs are
    // skipped, and a trailing CR is dropped because getline splits on LF only. For example,
    // "1234\tDEVEVODIREdi.exe\t...7001" yields id 1234.
    std::vector<StandinLine> StandinLines() {
        std::vector<StandinLine> lines;
        std::optional<std::string> log = ReadAll(programFolder_ + "standin-log.txt");
        if (!log) {
            return lines;
        }
        std::istringstream in(*log);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::size_t tab1 = line.find('\t');
            std::size_t tab2 = line.find('\t', tab1 + 1);
            if (tab1 == std::string::npos || tab2 == std::string::npos) {
                continue;
            }
            lines.push_back(StandinLine{static_cast<Dword>(std::stoul(line.substr(0, tab1))),
                                        line.substr(tab1 + 1, tab2 - tab1 - 1),
                                        line.substr(tab2 + 1)});
        }
        return lines;
    }

    // The stand-ins log once they run; give them time to start.
    std::vector<StandinLine> WaitForStandins(std::size_t count) {
        std::vector<StandinLine> lines = StandinLines();
        // Polls every 25 ms, at most 400 times (about ten seconds), until at least count lines
        // exist. It returns whatever it has by then, so callers check the size themselves.
        for (int i = 0; i < 400 && lines.size() < count; ++i) {
            real_.threads.Sleep(25);
            lines = StandinLines();
        }
        return lines;
    }

    bool WaitForEnd(Dword processId) {
        // Returns true when the process cannot be opened, which is taken as already ended. Returns
        // false only when ten seconds pass without it ending.
        Handle process = real_.processes.OpenProcess(kSynchronize, false, processId);
        if (process == 0) {
            return true;
        }
        bool ended = real_.threads.WaitForSingleObject(process, 10000) == platform::kWaitObject0;
        real_.processes.CloseHandle(process);
        return ended;
    }

    // Ends the process as something other than the service would, and waits until it has ended.
    bool EndFromOutside(Dword processId, unsigned exitCode) {
        // Returns false when the process cannot be opened. The exit code given here is the one the
        // service later reports; the test at 963 uses 7.
        Handle process = real_.processes.OpenProcess(platform::kProcessTerminate, false, processId);
        if (process == 0) {
            return false;
        }
        bool ended = real_.processes.TerminateProcess(process, exitCode);
        real_.processes.CloseHandle(process);
        return ended && WaitForEnd(processId);
    }

    void PostCommand(std::uint8_t command) {
        // The mailbox holds a single byte whose value is the command number.
        WriteAll(sharedFolder_ + "Cmdbuffer.Dat", std::string(1, static_cast<char>(command)));
    }

    platform::win32::Win32Platform win32_;
    platform::Platform real_;
    ChosenExecutable processes_;
    ScratchDesktopKey registry_;
    RecordedEventLog eventLog_;
    platform::Platform platform_;
    std::string scratch_;
    std::string programFolder_;
    std::string sharedFolder_;
    // Declared last, so it would be destroyed first anyway; TearDown also resets it explicitly
    // before ending processes.
    std::unique_ptr<TPalvexProManagerService> service_;
};

TEST_F(SupervisorUnderWine, FirstTicksRecordTheSharedFolderAndStartQuotedKernels) {
    // The first tick makes the shared folder and writes UserPath.dat: the shared path, CRLF, then
    // the current user's list separator, which here comes from the real registry.
    Tick();
    EXPECT_EQ(service_->SharedFolder(), sharedFolder_);
    EXPECT_EQ(ReadAll(programFolder_ + "UserPath.dat"), sharedFolder_ + "\r\n,");
    EXPECT_EQ(ReadAll(sharedFolder_ + "GroupName.txt"), "");
    EXPECT_EQ(ReadAll(sharedFolder_ + "GroupList.txt"), "");

    // " 7002" must still start port 7002, and "0" must start nothing. The second tick starts no
    // kernel; only the third does.
    WriteAll(sharedFolder_ + "GroupList.txt", "7001\r\n 7002\r\n0\r\n");
    Tick();
    EXPECT_TRUE(StandinLines().empty());
    Tick();

    std::vector<StandinLine> kernels = WaitForStandins(2);
    ASSERT_EQ(kernels.size(), 2u);
    // The two kernels may log in either order, so the command lines are compared as a set.
    std::set<std::string> commandLines;
    for (const StandinLine& kernel : kernels) {
        EXPECT_EQ(kernel.image, "DEVEVODIREdi.exe");
        commandLines.insert(kernel.commandLine);
    }
    EXPECT_EQ(commandLines, (std::set<std::string>{
                                "\"" + programFolder_ + "DEVEVODIREdi.exe\" 7001",
                                "\"" + programFolder_ + "DEVEVODIREdi.exe\" 7002",
                            }));

    // Command 1 ends every kernel, and the mailbox file is removed once its command has run.
    PostCommand(1);
    Tick();
    for (const StandinLine& kernel : kernels) {
        EXPECT_TRUE(WaitForEnd(kernel.processId)) << kernel.commandLine;
    }
    EXPECT_FALSE(Exists(sharedFolder_ + "Cmdbuffer.Dat"));
}

TEST_F(SupervisorUnderWine, TrimsTheEventFileAndReplacesTheNotifierWhenMailIsOn) {
    Tick();
    // Mail is turned on in the settings file, and command 5 makes the second tick read it.
    WriteAll(sharedFolder_ + "PalvexManager.ini", "[Email]\r\nEnable=1\r\n");
    PostCommand(5);
    Tick();
    ASSERT_EQ(service_->MailEnabled(), 1);

    // The last line has no line end. The tick drops the first line and rewrites the rest, each
    // ended with CRLF, and the change starts the notifier with argument 1.
    WriteAll(sharedFolder_ + "LastEvent.Txt", "e1\r\ne2\r\ne3\r\ne4\r\ne5");
    Tick();
    EXPECT_EQ(ReadAll(sharedFolder_ + "LastEvent.Txt"), "e2\r\ne3\r\ne4\r\ne5\r\n");
    std::vector<StandinLine> started = WaitForStandins(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].image, "PalvexNotify.exe");
    EXPECT_EQ(started[0].commandLine, "\"" + programFolder_ + "PalvexNotify.exe\" 1");

    // Command 4 ends the running notifier, and a new one starts with argument 0.
    PostCommand(4);
    Tick();
    EXPECT_TRUE(WaitForEnd(started[0].processId));
    started = WaitForStandins(2);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].commandLine, "\"" + programFolder_ + "PalvexNotify.exe\" 0");
}

// The same command written again while it runs is run once more on the next
// tick, not deleted unread; a read-only mailbox file runs once and goes.
TEST_F(SupervisorUnderWine, MailboxCommandsAreNeitherLostNorRunForever) {
    Tick();
    WriteAll(sharedFolder_ + "GroupList.txt", "7001\r\n");
    Tick();
    Tick();
    ASSERT_EQ(WaitForStandins(1).size(), 1u);

    // afterStart writes the same command again mid-tick, right after the kernel starts. That new
    // byte must outlive the tick, and on the next tick it starts a third kernel.
    PostCommand(2);
    bool written = false;
    processes_.afterStart = [&] {
        if (!written) {
            written = true;
            PostCommand(2);
        }
    };
    Tick();
    processes_.afterStart = nullptr;
    ASSERT_TRUE(written);
    EXPECT_EQ(ReadAll(sharedFolder_ + "Cmdbuffer.Dat"), std::string(1, '\x02'));
    ASSERT_EQ(WaitForStandins(2).size(), 2u);

    Tick();
    EXPECT_FALSE(Exists(sharedFolder_ + "Cmdbuffer.Dat"));
    std::vector<StandinLine> kernels = WaitForStandins(3);
    ASSERT_EQ(kernels.size(), 3u);

    PostCommand(1);
    // A read-only mailbox file still has its command run once and is removed. The tick after it
    // starts nothing more.
    ASSERT_TRUE(real_.files.SetFileAttributesA(sharedFolder_ + "Cmdbuffer.Dat",
                                               platform::kFileAttributeReadOnly));
    Tick();
    EXPECT_FALSE(Exists(sharedFolder_ + "Cmdbuffer.Dat"));
    EXPECT_TRUE(WaitForEnd(kernels[2].processId));
    Tick();
    EXPECT_EQ(StandinLines().size(), 3u);
}

TEST_F(SupervisorUnderWine, DataCleanupRemovesUnlistedPortFoldersAndLeavesHeldOnesAsTheyAre) {
    Tick();
    WriteAll(sharedFolder_ + "GroupList.txt", "7001\r\n");
    // Only port 7001 is listed. In 7002, both a file and a folder deeper down are read-only.
    for (const char* folder : {"7000", "7001", "7002", "7002\\deep", "7002\\deep\\er", "7003"}) {
        ASSERT_TRUE(real_.files.CreateDirectoryA(sharedFolder_ + folder));
    }
    WriteAll(sharedFolder_ + "7000\\keep.dat", "x");
    WriteAll(sharedFolder_ + "7001\\keep.dat", "x");
    WriteAll(sharedFolder_ + "7002\\deep\\er\\data.dat", "x");
    WriteAll(sharedFolder_ + "7002\\deep\\ro.dat", "x");
    ASSERT_TRUE(real_.files.SetFileAttributesA(sharedFolder_ + "7002\\deep\\ro.dat",
                                               platform::kFileAttributeReadOnly));
    ASSERT_TRUE(real_.files.SetFileAttributesA(sharedFolder_ + "7002\\deep",
                                               platform::kFileAttributeReadOnly));
    WriteAll(sharedFolder_ + "7003\\held.dat", "x");
    WriteAll(sharedFolder_ + "7003\\free.dat", "x");
    // Opened without sharing, so the cleanup cannot delete this file while it is held.
    Handle held =
        real_.files.CreateFileA(sharedFolder_ + "7003\\held.dat", platform::kGenericRead, 0,
                                platform::kOpenExisting, platform::kFileAttributeNormal);
    ASSERT_NE(held, platform::kInvalidHandleValue);

    PostCommand(3);
    Tick();
    // Closed only after the tick, so the cleanup meets the file still held.
    real_.files.CloseHandle(held);

    // 7002 goes whole despite its read-only entries. In 7003 only the held file stays. 7000 and
    // the listed 7001 are left as they were, and no CleanData.Bat remains.
    EXPECT_FALSE(Exists(sharedFolder_ + "7002"));
    EXPECT_TRUE(Exists(sharedFolder_ + "7003\\held.dat"));
    EXPECT_FALSE(Exists(sharedFolder_ + "7003\\free.dat"));
    EXPECT_TRUE(Exists(sharedFolder_ + "7001\\keep.dat"));
    EXPECT_TRUE(Exists(sharedFolder_ + "7000\\keep.dat"));
    EXPECT_FALSE(Exists(sharedFolder_ + "CleanData.Bat"));
    EXPECT_FALSE(Exists(sharedFolder_ + "Cmdbuffer.Dat"));
    std::vector<StandinLine> kernels = WaitForStandins(1);
    ASSERT_EQ(kernels.size(), 1u);
    EXPECT_EQ(kernels[0].commandLine, "\"" + programFolder_ + "DEVEVODIREdi.exe\" 7001");
}

TEST_F(SupervisorUnderWine, AnEventFileHeldForWritingFailsTheTickAndTheNextTickGoesOn) {
    Tick();
    std::string events = sharedFolder_ + "LastEvent.Txt";
    WriteAll(events, "a\r\nb\r\nc\r\nd\r\n");
    // The writer shares reading and writing, yet the service's open still fails with EFOpenError,
    // and the mailbox is kept for the next tick.
    Handle writer = real_.files.CreateFileA(
        events, platform::kGenericWrite, platform::kFileShareRead | platform::kFileShareWrite,
        platform::kOpenExisting, platform::kFileAttributeNormal);
    ASSERT_NE(writer, platform::kInvalidHandleValue);
    PostCommand(2);
    try {
        Tick();
        ADD_FAILURE() << "the tick went through a held event file";
    } catch (const files::EFOpenError& failure) {
        EXPECT_EQ(failure.Message(), "Cannot open file " + events);
    }
    EXPECT_TRUE(Exists(sharedFolder_ + "Cmdbuffer.Dat"));
    real_.files.CloseHandle(writer);

    Tick();
    // Once the writer is closed, the next tick drops the first line, and the kept command 2 runs
    // and its file goes.
    EXPECT_EQ(ReadAll(events), "b\r\nc\r\nd\r\n");
    EXPECT_FALSE(Exists(sharedFolder_ + "Cmdbuffer.Dat"));
}

TEST_F(SupervisorUnderWine, AKernelKilledFromOutsideIsReportedAndOnesTheServiceEndsAreNot) {
    Tick();
    WriteAll(sharedFolder_ + "GroupList.txt", "7001\r\n7002\r\n");
    Ticks(2);
    std::vector<StandinLine> kernels = WaitForStandins(2);
    ASSERT_EQ(kernels.size(), 2u);
    ASSERT_EQ(service_->Kernels().Running(), 2u);
    Dword victim = service_->Kernels().Kernels()[1].processId;

    // Ended with exit code 7 by this test, not by the service. The report must name the port, the
    // process id and that code.
    ASSERT_TRUE(EndFromOutside(victim, 7));
    Tick();
    Tick();
    ASSERT_EQ(eventLog_.reports.size(), 1u);
    EXPECT_EQ(eventLog_.reports[0].first, platform::kEventLogErrorType);
    EXPECT_EQ(eventLog_.reports[0].second, "Kernel for port 7002 (process " +
                                               std::to_string(victim) +
                                               ") ended by itself with exit code 7");
    EXPECT_EQ(service_->Kernels().Running(), 1u);

    // Command 2, then command 1, end the remaining kernels through the service; neither adds a
    // report.
    PostCommand(2);
    Tick();
    PostCommand(1);
    Tick();
    Tick();
    EXPECT_EQ(eventLog_.reports.size(), 1u);
    EXPECT_EQ(service_->Kernels().Running(), 0u);
}

TEST_F(SupervisorUnderWine, WithRestartOnAKilledKernelIsBackWithinItsBackOff) {
    Tick();
    WriteAll(sharedFolder_ + "GroupList.txt", "7001\r\n");
    // Restart=1 in the [Kernels] section makes the service start a kernel again after it is
    // killed.
    WriteAll(sharedFolder_ + "PalvexManager.ini", "[Kernels]\r\nRestart=1\r\n");
    Ticks(2);
    ASSERT_EQ(WaitForStandins(1).size(), 1u);
    Dword first = service_->Kernels().Kernels()[0].processId;
    ASSERT_TRUE(EndFromOutside(first, 1));

    Tick();
    // More than a second passes between the two ticks after the kill. The restart must have
    // happened by the second of them.
    real_.threads.Sleep(1100);
    Tick();
    std::vector<StandinLine> kernels = WaitForStandins(2);
    ASSERT_EQ(kernels.size(), 2u);
    EXPECT_EQ(kernels[1].commandLine, "\"" + programFolder_ + "DEVEVODIREdi.exe\" 7001");
    // The held entry now names the new process, and a warning report names its id after the
    // earlier error report about the kill.
    EXPECT_EQ(service_->Kernels().Kernels()[0].processId, kernels[1].processId);
    ASSERT_EQ(eventLog_.reports.size(), 2u);
    EXPECT_EQ(eventLog_.reports[1].first, platform::kEventLogWarningType);
    EXPECT_EQ(eventLog_.reports[1].second, "Kernel for port 7001 restarted (process " +
                                               std::to_string(kernels[1].processId) + ")");
}

} // namespace
} // namespace palvex::supervisor
