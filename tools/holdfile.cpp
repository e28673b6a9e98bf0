// Holds a file open as another program of the suite would, so that tests can
// see how the manager copes with a file it cannot open.
//
//   holdfile PATH ACCESS SHARE SECONDS
//     ACCESS   r | w | rw          (GENERIC_READ and/or GENERIC_WRITE)
//     SHARE    none | r | w | rw   (FILE_SHARE_READ and/or FILE_SHARE_WRITE)
//     SECONDS  how long to hold it; "inf" holds it until the process is terminated
//
// The file must exist. Once it is open the program prints "held" and a line
// break, so a harness can wait for that before going on; it then closes the
// file after SECONDS and exits with 0. If the file cannot be opened it prints
// "error=<Win32 error code>" and exits with 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 5) {
        std::fprintf(stderr, "usage: holdfile PATH r|w|rw none|r|w|rw SECONDS|inf\n");
        return 2;
    }
    DWORD access = 0;
    if (std::strchr(argv[2], 'r')) {
        access |= GENERIC_READ;
    }
    if (std::strchr(argv[2], 'w')) {
        access |= GENERIC_WRITE;
    }
    DWORD share = 0;
    if (std::strcmp(argv[3], "none") != 0) {
        if (std::strchr(argv[3], 'r')) {
            share |= FILE_SHARE_READ;
        }
        if (std::strchr(argv[3], 'w')) {
            share |= FILE_SHARE_WRITE;
        }
    }
    DWORD wait = std::strcmp(argv[4], "inf") == 0
                     ? INFINITE
                     : static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10) * 1000);
    HANDLE file =
        CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error=%lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("held\n");
    Sleep(wait);
    CloseHandle(file);
    return 0;
}
