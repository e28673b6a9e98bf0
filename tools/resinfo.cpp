// Reads a program's resources the way Event Viewer and inventory tools do, for tests:
//
//   resinfo message EXE ID INSERT_FILE OUT_FILE
//       loads EXE as a data file and formats message ID of its message table with the bytes of
//       INSERT_FILE as the one insertion text; writes the result to OUT_FILE
//   resinfo version EXE
//       GetFileVersionInfoA: prints fixed=<file version a.b.c.d> product=<a.b.c.d> and one
//       "<name>=<text>" line per string of the first translation
//
// Exit code 0 on success; on failure it prints "error=<Win32 error code>" and exits with 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Fail(DWORD error) {
    std::printf("error=%lu\n", static_cast<unsigned long>(error));
    return 1;
}

bool ReadAll(const char* path, std::string& data) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        return false;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        data.append(buffer, n);
    }
    std::fclose(f);
    return true;
}

int Message(const char* exe, DWORD id, const char* insertFile, const char* outFile) {
    std::string insert;
    if (!ReadAll(insertFile, insert)) {
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        return Fail(GetLastError());
    }
    DWORD_PTR arguments[1] = {reinterpret_cast<DWORD_PTR>(insert.c_str())};
    char* text = nullptr;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                           FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       module, id, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                       reinterpret_cast<char*>(&text), 0, reinterpret_cast<va_list*>(arguments));
    DWORD error = GetLastError();
    FreeLibrary(module);
    if (length == 0) {
        return Fail(error);
    }
    FILE* out = std::fopen(outFile, "wb");
    if (!out) {
        LocalFree(text);
        return Fail(ERROR_ACCESS_DENIED);
    }
    std::fwrite(text, 1, length, out);
    std::fclose(out);
    LocalFree(text);
    return 0;
}

int Version(const char* exe) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(exe, &ignored);
    if (size == 0) {
        return Fail(GetLastError());
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(exe, 0, size, data.data())) {
        return Fail(GetLastError());
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) {
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    auto print = [](const char* name, DWORD ms, DWORD ls) {
        std::printf("%s=%u.%u.%u.%u\n", name, static_cast<unsigned>(HIWORD(ms)),
                    static_cast<unsigned>(LOWORD(ms)), static_cast<unsigned>(HIWORD(ls)),
                    static_cast<unsigned>(LOWORD(ls)));
    };
    print("fixed", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    print("product", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    WORD* translation = nullptr;
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < 4) {
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    char block[64];
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", translation[0],
                  translation[1]);
    for (const char* name : {"CompanyName", "ProductName", "FileDescription", "FileVersion",
                             "ProductVersion", "OriginalFilename", "InternalName"}) {
        char* value = nullptr;
        if (VerQueryValueA(data.data(), (std::string(block) + name).c_str(),
                           reinterpret_cast<void**>(&value), &length) &&
            value) {
            std::printf("%s=%s\n", name, value);
        }
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: resinfo message EXE ID INSERT_FILE OUT_FILE\n"
                         "       resinfo version EXE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "message" && argc == 6) {
        return Message(argv[2], std::strtoul(argv[3], nullptr, 0), argv[4], argv[5]);
    }
    if (verb == "version" && argc == 3) {
        return Version(argv[2]);
    }
    return Usage();
}
