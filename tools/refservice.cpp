// Minimal Windows services, the yardsticks for the manager's running costs.
//
// refservice, the bare one: it registers its control handler, reports
// running, waits for a stop request and reports stopped. Nothing else runs
// in it.
//
// refdesign (the same source built with REF_SAME_DESIGN=1), one of the
// manager's own design and nothing more: a hidden window on the main thread
// with a 1-second timer whose tick looks at two files of a folder, the service
// control dispatcher on a second thread that ends the main thread's blocking
// message loop when it returns, and service main waiting for the stop.
//
//   refservice                          runs under the service control manager
//   refdesign /run FOLDER               the same, ticking on FOLDER\Cmdbuffer.Dat
//                                       and FOLDER\LastEvent.Txt
//   refservice /install [NAME [FOLDER]] registers itself (own process, demand
//                                       start, its quoted full path, local
//                                       system) as NAME, "PalvexRefService" by
//                                       default; refdesign registers
//                                       "/run FOLDER" with it
//   refservice /uninstall [NAME]        removes that registration
//
// Exit code 0 on success; on failure it prints "error=<Win32 error code>"
// and exits with 1.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#ifndef REF_SAME_DESIGN
#define REF_SAME_DESIGN 0
#endif

namespace {

constexpr bool kSameDesign = REF_SAME_DESIGN != 0;
const char kDefaultName[] = "PalvexRefService";

SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SERVICE_STATUS g_status = {};
HANDLE g_stop = nullptr;

// The same design only.
HWND g_window = nullptr;
std::string g_command_file;
std::string g_event_file;

int Fail() {
    std::printf("error=%lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
}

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
    if (g_window) {
        KillTimer(g_window, 1);
    }
    Report(SERVICE_STOPPED);
}

LRESULT CALLBACK TickWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        GetFileAttributesA(g_command_file.c_str());
        GetFileAttributesA(g_event_file.c_str());
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI DispatcherThread(LPVOID table) {
    DWORD result =
        StartServiceCtrlDispatcherA(static_cast<SERVICE_TABLE_ENTRYA*>(table)) ? 0 : GetLastError();
    PostMessageA(g_window, WM_QUIT, 0, 0);
    return result;
}

// The main thread ticks in its message loop while the dispatcher runs on a
// thread of its own.
int RunSameDesign(SERVICE_TABLE_ENTRYA* table, const std::string& folder) {
    g_command_file = folder + "Cmdbuffer.Dat";
    g_event_file = folder + "LastEvent.Txt";
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = TickWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "PalvexRefDesignWindow";
    if (!RegisterClassA(&windowClass)) {
        return Fail();
    }
    g_window = CreateWindowExA(WS_EX_TOOLWINDOW, windowClass.lpszClassName, "", WS_POPUP, 0, 0, 0,
                               0, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!g_window || !SetTimer(g_window, 1, 1000, nullptr)) {
        return Fail();
    }
    HANDLE dispatcher = CreateThread(nullptr, 0, DispatcherThread, table, 0, nullptr);
    if (!dispatcher) {
        return Fail();
    }
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    DWORD result = 0;
    WaitForSingleObject(dispatcher, INFINITE);
    GetExitCodeThread(dispatcher, &result);
    CloseHandle(dispatcher);
    if (result != 0) {
        SetLastError(result);
        return Fail();
    }
    return 0;
}

int Install(const char* name, const char* folder) {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return Fail();
    }
    std::string command = std::string("\"") + path + "\"";
    if (kSameDesign) {
        // A folder ends in a backslash: quoted, that would escape the quote.
        command += std::string(" /run ") + folder;
    }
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
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char empty[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{empty, ServiceMain}, {nullptr, nullptr}};
    if (kSameDesign && argc == 3 && std::strcmp(argv[1], "/run") == 0) {
        return RunSameDesign(table, argv[2]);
    }
    if (argc >= 2) {
        const char* name = argc >= 3 ? argv[2] : kDefaultName;
        if (std::strcmp(argv[1], "/install") == 0) {
            return Install(name, argc >= 4 ? argv[3] : "C:\\");
        }
        if (std::strcmp(argv[1], "/uninstall") == 0) {
            return Uninstall(name);
        }
        std::fprintf(stderr, "usage: refservice [/install [NAME [FOLDER]]|/uninstall [NAME]]\n");
        return 2;
    }
    if (!StartServiceCtrlDispatcherA(table)) {
        return Fail();
    }
    return 0;
}
