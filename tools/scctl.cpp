// Service control client for tests: the operations Wine's own "sc" lacks
// (pause, continue, interrogate, arbitrary control codes, the stored
// configuration) and a wait for a given state.
//
//   scctl query NAME                      status line (see below)
//   scctl stop|pause|continue|interrogate NAME
//                                         ControlService, then the status it returned
//   scctl control NAME CODE               ControlService with any 32-bit code
//   scctl qc NAME                         QueryServiceConfigA, one "key=value" per line;
//                                         dependencies as hex bytes, each name with its NUL
//   scctl qc2 NAME                        QueryServiceConfig2A: description=<text>, then
//                                         failure=reset=<s> actions=<type>/<ms>,... or
//                                         failure-error=<code> when that level is refused
//   scctl start NAME                      StartServiceA without arguments
//   scctl delete NAME                     DeleteService
//   scctl timed-stop NAME TIMEOUT_MS      ControlService stop, then polls every millisecond
//                                         until stopped; prints the status and ms=<elapsed>
//                                         from the request to the stopped status
//   scctl wait NAME STATE TIMEOUT_MS      polls every 50 ms until the service is in STATE
//                                         (a number, stopped|start_pending|stop_pending|
//                                         running|continue_pending|pause_pending|paused,
//                                         or gone = no longer exists), then prints its status
//
// Status line: state=<n> accepted=0x<hex> checkpoint=<n> waithint=<n> win32exit=<n>
// Exit code 0 on success. On failure it prints "error=<Win32 error code>" and
// exits with 1; a wait that times out prints the last status it saw, then
// error 1460 (ERROR_TIMEOUT).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(DWORD error) {
    std::printf("error=%lu\n", static_cast<unsigned long>(error));
    return 1;
}

void PrintStatus(const SERVICE_STATUS& s) {
    std::printf("state=%lu accepted=0x%lx checkpoint=%lu waithint=%lu win32exit=%lu\n",
                static_cast<unsigned long>(s.dwCurrentState),
                static_cast<unsigned long>(s.dwControlsAccepted),
                static_cast<unsigned long>(s.dwCheckPoint),
                static_cast<unsigned long>(s.dwWaitHint),
                static_cast<unsigned long>(s.dwWin32ExitCode));
}

struct Handles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    ~Handles() {
        if (service) {
            CloseServiceHandle(service);
        }
        if (manager) {
            CloseServiceHandle(manager);
        }
    }
};

// Opens NAME; on failure returns the Win32 error code, 0 on success.
DWORD Open(Handles& h, const char* name, DWORD access) {
    h.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!h.manager) {
        return GetLastError();
    }
    h.service = OpenServiceA(h.manager, name, access);
    if (!h.service) {
        return GetLastError();
    }
    return 0;
}

bool ParseNumber(const char* text, DWORD& value) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0') {
        return false;
    }
    value = static_cast<DWORD>(v);
    return true;
}

// 0 stands for "gone": the service no longer exists.
bool ParseState(const char* text, DWORD& state) {
    static const struct {
        const char* name;
        DWORD state;
    } names[] = {{"gone", 0},
                 {"stopped", SERVICE_STOPPED},
                 {"start_pending", SERVICE_START_PENDING},
                 {"stop_pending", SERVICE_STOP_PENDING},
                 {"running", SERVICE_RUNNING},
                 {"continue_pending", SERVICE_CONTINUE_PENDING},
                 {"pause_pending", SERVICE_PAUSE_PENDING},
                 {"paused", SERVICE_PAUSED}};
    for (const auto& n : names) {
        if (std::strcmp(text, n.name) == 0) {
            state = n.state;
            return true;
        }
    }
    return ParseNumber(text, state);
}

int Control(const char* name, DWORD code) {
    Handles h;
    if (DWORD e = Open(h, name, SERVICE_ALL_ACCESS)) {
        return Fail(e);
    }
    SERVICE_STATUS status = {};
    if (!ControlService(h.service, code, &status)) {
        // The status is not reliably filled in on failure, so only the code is shown.
        return Fail(GetLastError());
    }
    PrintStatus(status);
    return 0;
}

int TimedStop(const char* name, DWORD timeout) {
    Handles h;
    if (DWORD e = Open(h, name, SERVICE_ALL_ACCESS)) {
        return Fail(e);
    }
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    SERVICE_STATUS status = {};
    if (!ControlService(h.service, SERVICE_CONTROL_STOP, &status)) {
        return Fail(GetLastError());
    }
    for (;;) {
        if (!QueryServiceStatus(h.service, &status)) {
            return Fail(GetLastError());
        }
        QueryPerformanceCounter(&now);
        double ms = 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
                    static_cast<double>(frequency.QuadPart);
        if (status.dwCurrentState == SERVICE_STOPPED) {
            PrintStatus(status);
            std::printf("ms=%.1f\n", ms);
            return 0;
        }
        if (ms >= timeout) {
            PrintStatus(status);
            return Fail(ERROR_TIMEOUT);
        }
        Sleep(1);
    }
}

int Query(const char* name) {
    Handles h;
    if (DWORD e = Open(h, name, SERVICE_QUERY_STATUS)) {
        return Fail(e);
    }
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(h.service, &status)) {
        return Fail(GetLastError());
    }
    PrintStatus(status);
    return 0;
}

const char* OrNull(const char* text) {
    return text ? text : "(null)";
}

int QueryConfig(const char* name) {
    Handles h;
    if (DWORD e = Open(h, name, SERVICE_QUERY_CONFIG)) {
        return Fail(e);
    }
    DWORD needed = 0;
    QueryServiceConfigA(h.service, nullptr, 0, &needed);
    if (needed == 0) {
        return Fail(GetLastError());
    }
    std::vector<char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(h.service, config, needed, &needed)) {
        return Fail(GetLastError());
    }
    std::printf("type=0x%lx\n", static_cast<unsigned long>(config->dwServiceType));
    std::printf("start=%lu\n", static_cast<unsigned long>(config->dwStartType));
    std::printf("errorcontrol=%lu\n", static_cast<unsigned long>(config->dwErrorControl));
    std::printf("binpath=%s\n", OrNull(config->lpBinaryPathName));
    std::printf("account=%s\n", OrNull(config->lpServiceStartName));
    std::printf("display=%s\n", OrNull(config->lpDisplayName));
    std::printf("group=%s\n", OrNull(config->lpLoadOrderGroup));
    std::printf("dependencies=");
    if (const char* p = config->lpDependencies) {
        while (*p) {
            size_t n = std::strlen(p) + 1;
            for (size_t i = 0; i < n; ++i) {
                std::printf("%02x", static_cast<unsigned char>(p[i]));
            }
            p += n;
        }
    }
    std::printf("\n");
    return 0;
}

int QueryConfig2(const char* name) {
    Handles h;
    if (DWORD e = Open(h, name, SERVICE_QUERY_CONFIG)) {
        return Fail(e);
    }
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    if (!QueryServiceConfig2A(h.service, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed)) {
        return Fail(GetLastError());
    }
    std::printf("description=%s\n",
                OrNull(reinterpret_cast<SERVICE_DESCRIPTIONA*>(buffer.data())->lpDescription));
    if (!QueryServiceConfig2A(h.service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed)) {
        std::printf("failure-error=%lu\n", static_cast<unsigned long>(GetLastError()));
        return 0;
    }
    const auto* failure = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buffer.data());
    std::printf("failure=reset=%lu actions=", static_cast<unsigned long>(failure->dwResetPeriod));
    for (DWORD i = 0; i < failure->cActions; ++i) {
        std::printf("%s%d/%lu", i ? "," : "", static_cast<int>(failure->lpsaActions[i].Type),
                    static_cast<unsigned long>(failure->lpsaActions[i].Delay));
    }
    std::printf("\n");
    return 0;
}

int Start(const char* name) {
    Handles h;
    if (DWORD e = Open(h, name, SERVICE_START)) {
        return Fail(e);
    }
    if (!StartServiceA(h.service, 0, nullptr)) {
        return Fail(GetLastError());
    }
    return 0;
}

int Delete(const char* name) {
    Handles h;
    if (DWORD e = Open(h, name, DELETE)) {
        return Fail(e);
    }
    if (!DeleteService(h.service)) {
        return Fail(GetLastError());
    }
    return 0;
}

int Wait(const char* name, DWORD wanted, DWORD timeout) {
    DWORD start = GetTickCount();
    SERVICE_STATUS status = {};
    bool have = false;
    for (;;) {
        Handles h;
        DWORD e = Open(h, name, SERVICE_QUERY_STATUS);
        if (e == ERROR_SERVICE_DOES_NOT_EXIST && wanted == 0) {
            std::printf("gone\n");
            return 0;
        }
        if (e == 0 && QueryServiceStatus(h.service, &status)) {
            have = true;
            if (status.dwCurrentState == wanted) {
                PrintStatus(status);
                return 0;
            }
        }
        if (GetTickCount() - start >= timeout) {
            break;
        }
        Sleep(50);
    }
    if (have) {
        PrintStatus(status);
    }
    return Fail(ERROR_TIMEOUT);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: scctl query|stop|pause|continue|interrogate|qc|qc2|start|delete NAME\n"
                 "       scctl control NAME CODE | scctl timed-stop NAME TIMEOUT_MS\n"
                 "       scctl wait NAME STATE TIMEOUT_MS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 3) {
        return Usage();
    }
    std::string verb = argv[1];
    const char* name = argv[2];
    if (argc == 3) {
        if (verb == "query") {
            return Query(name);
        }
        if (verb == "stop") {
            return Control(name, SERVICE_CONTROL_STOP);
        }
        if (verb == "pause") {
            return Control(name, SERVICE_CONTROL_PAUSE);
        }
        if (verb == "continue") {
            return Control(name, SERVICE_CONTROL_CONTINUE);
        }
        if (verb == "interrogate") {
            return Control(name, SERVICE_CONTROL_INTERROGATE);
        }
        if (verb == "qc") {
            return QueryConfig(name);
        }
        if (verb == "qc2") {
            return QueryConfig2(name);
        }
        if (verb == "start") {
            return Start(name);
        }
        if (verb == "delete") {
            return Delete(name);
        }
    }
    DWORD code = 0;
    if (argc == 4 && verb == "control" && ParseNumber(argv[3], code)) {
        return Control(name, code);
    }
    DWORD timeout = 0;
    if (argc == 4 && verb == "timed-stop" && ParseNumber(argv[3], timeout)) {
        return TimedStop(name, timeout);
    }
    DWORD state = 0;
    if (argc == 5 && verb == "wait" && ParseState(argv[3], state) &&
        ParseNumber(argv[4], timeout)) {
        return Wait(name, state, timeout);
    }
    return Usage();
}
