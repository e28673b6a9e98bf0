// A minimal Windows service, the yardstick for the manager's running costs:
// it registers its control handler, reports running, waits for a stop
// request and reports stopped. Nothing else runs in it.
//
//   refservice                   runs under the service control manager
//   refservice /install [NAME]   registers itself (own process, demand start,
//                                its quoted full path, local system) as NAME,
//                                "PalvexRefService" by default
//   refservice /uninstall [NAME] removes that registration
//
// Exit code 0 on success; on failure it prints "error=<Win32 error code>"
// and exits with 1.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kDefaultName[] = "PalvexRefService";

SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SERVICE_STATUS g_status = {};
HANDLE g_stop = nullptr;

void Report(DWORD state) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    g_status.dwWin32ExitCode = NO_ERROR;
    g_status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 5000;
    SetServiceStatus(g_status_handle, &g_status);
}

void WINAPI Handler(DWORD code) {
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
        break;
    default:
        SetServiceStatus(g_status_handle, &g_status);
        break;
    }
}

void WINAPI ServiceMain(DWORD, LPSTR* argv) {
    g_status_handle =
        RegisterServiceCtrlHandlerA(argv && argv[0] ? argv[0] : kDefaultName, Handler);
    if (!g_status_handle) {
        return;
    }
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    Report(SERVICE_STOPPED);
}

int Fail() {
    std::printf("error=%lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
}

int Install(const char* name) {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return Fail();
    }
    std::string command = std::string("\"") + path + "\"";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        return Fail();
    }
    SC_HANDLE service = CreateServiceA(
        manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
        SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    int result = service ? 0 : Fail();
    if (service) {
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return result;
}

int Uninstall(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        return Fail();
    }
    SC_HANDLE service = OpenServiceA(manager, name, DELETE);
    int result = service && DeleteService(service) ? 0 : Fail();
    if (service) {
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc >= 2) {
        const char* name = argc >= 3 ? argv[2] : kDefaultName;
        if (std::strcmp(argv[1], "/install") == 0) {
            return Install(name);
        }
        if (std::strcmp(argv[1], "/uninstall") == 0) {
            return Uninstall(name);
        }
        std::fprintf(stderr, "usage: refservice [/install|/uninstall [NAME]]\n");
        return 2;
    }
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char empty[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{empty, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        return Fail();
    }
    return 0;
}
