// Small value types that cross the operating-system boundary.
//
// Everything above src/platform/win32/ sees these instead of HANDLE, DWORD or
// HKEY, so that the logic builds and runs natively against the in-memory model
// of Windows. The values are the Windows values: a Handle holds the bits of a
// HANDLE, a Dword the bits of a DWORD. Nothing here can fail.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define PALVEX_WINAPI __stdcall
#else
#define PALVEX_WINAPI
#endif

namespace palvex::platform {

using Dword = std::uint32_t;
using Word = std::uint16_t;
using Long = std::int32_t;

// Kernel objects: files, find searches, snapshots, processes, threads, events.
using Handle = std::intptr_t;
using RegKey = std::intptr_t;
using WindowHandle = std::intptr_t;
using ScHandle = std::intptr_t;
using EventSourceHandle = std::intptr_t;
using ServiceStatusHandle = std::intptr_t;
using ModuleHandle = std::intptr_t;
using ProcAddress = std::intptr_t;

constexpr Handle kInvalidHandleValue = -1;

// FILETIME: 100-nanosecond intervals since 1 January 1601.
struct FileTime {
    Dword lowDateTime = 0;
    Dword highDateTime = 0;
};
constexpr Dword kInfinite = 0xFFFFFFFFu;

// Error codes the logic looks at.
constexpr Dword kErrorSuccess = 0;
constexpr Dword kErrorFileNotFound = 2;
constexpr Dword kErrorPathNotFound = 3;
constexpr Dword kErrorAccessDenied = 5;
constexpr Dword kErrorInvalidHandle = 6;
constexpr Dword kErrorSharingViolation = 32;
constexpr Dword kErrorFileExists = 80;
constexpr Dword kErrorInsufficientBuffer = 122;
constexpr Dword kErrorDirNotEmpty = 145;
constexpr Dword kErrorAlreadyExists = 183;
constexpr Dword kErrorMoreData = 234;
constexpr Dword kErrorServiceDoesNotExist = 1060;
constexpr Dword kErrorFailedServiceControllerConnect = 1063;
constexpr Dword kErrorServiceExists = 1073;
constexpr Dword kErrorNotEnoughMemory = 8;

} // namespace palvex::platform
