// Appends numbered lines to a file the way another program of the suite
// records its events: open, append one line, close, for every line.
//
//   appendlines PATH COUNT INTERVAL_MS PREFIX
//     writes PREFIX1, PREFIX2, ... PREFIX<COUNT>, each followed by CR LF;
//     INTERVAL_MS is a pause in milliseconds before each line, or MIN-MAX for
//     a pause drawn at random from that range.
//
// The file is opened for appending, shared for reading only while the line
// is written, and created when missing. An open that meets a sharing
// violation is retried until it succeeds, so no line is ever skipped. Each
// line is printed after it is written; the last output line is "done".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 5) {
        std::fprintf(stderr, "usage: appendlines PATH COUNT INTERVAL_MS|MIN-MAX PREFIX\n");
        return 2;
    }
    unsigned long count = std::strtoul(argv[2], nullptr, 10);
    char* end = nullptr;
    unsigned long low = std::strtoul(argv[3], &end, 10);
    unsigned long high = *end == '-' ? std::strtoul(end + 1, nullptr, 10) : low;
    if (high < low) {
        high = low;
    }
    std::srand(GetTickCount() ^ GetCurrentProcessId());
    for (unsigned long i = 1; i <= count; ++i) {
        unsigned long pause =
            low + (high > low ? static_cast<unsigned long>(std::rand()) % (high - low + 1) : 0);
        Sleep(pause);
        std::string line = std::string(argv[4]) + std::to_string(i) + "\r\n";
        HANDLE file;
        for (;;) {
            file = CreateFileA(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                break;
            }
            DWORD error = GetLastError();
            if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
                std::printf("error=%lu\n", static_cast<unsigned long>(error));
                return 1;
            }
            Sleep(2);
        }
        DWORD written = 0;
        BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
        if (!ok || written != line.size()) {
            std::printf("error=%lu\n", static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        std::printf("%s%lu\n", argv[4], i);
    }
    std::printf("done\n");
    return 0;
}
