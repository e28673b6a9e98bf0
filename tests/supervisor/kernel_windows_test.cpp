// Finding the kernels' top-level windows.
#include <gtest/gtest.h>

#include "model/model_windows.h"
#include "supervisor/kernel_windows.h"

namespace palvex::supervisor {
namespace {

using platform::Dword;
using platform::WindowHandle;

// FindKernelWindows takes several ids and returns a map with one entry per asked id, including one
// with no windows. Each entry lists that process's windows in listing order. Windows of processes
// not asked for, and the window created here by the test's own process, are left out.
TEST(KernelWindows, EachProcessGetsItsOwnWindowsFromOneListing) {
    model::ModelWindows model;
    auto& w = model.windows;
    Dword first = model.processes.AddProcess("DEVEVODIREdi.exe");
    Dword second = model.processes.AddProcess("DEVEVODIREdi.exe");
    Dword windowless = model.processes.AddProcess("DEVEVODIREdi.exe");
    Dword stranger = model.processes.AddProcess("notepad.exe");
    WindowHandle a = w.AddProcessWindow(first);
    WindowHandle b = w.AddProcessWindow(second);
    WindowHandle c = w.AddProcessWindow(first);
    w.AddProcessWindow(stranger);
    // One of the service's own windows is listed too, and is nobody's kernel.
    w.RegisterClassA(platform::WndClass{0, w.DefWindowProcAddress(), 0, 0, 0, 0, 0, 0, "", "C"});
    w.CreateWindowExA(0, "C", "", 0, 0, 0, 0, 0, 0, 0);

    KernelWindowMap found = FindKernelWindows(w, {first, second, windowless});

    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(found[first], (std::vector<WindowHandle>{a, c}));
    EXPECT_EQ(found[second], (std::vector<WindowHandle>{b}));
    EXPECT_TRUE(found[windowless].empty());
    // All three ids were served from a single window listing.
    EXPECT_EQ(w.EnumWindowsCalls(), 1u);
    // The single-id form returns that process's list directly.
    EXPECT_EQ(FindKernelWindows(w, second), (std::vector<WindowHandle>{b}));
}

TEST(KernelWindows, FailedListingOrNoProcessFindsNothing) {
    model::ModelWindows model;
    auto& w = model.windows;
    Dword kernel = model.processes.AddProcess("DEVEVODIREdi.exe");
    w.AddProcessWindow(kernel);

    // An empty id list returns at once without listing windows.
    EXPECT_TRUE(FindKernelWindows(w, std::vector<Dword>{}).empty());
    EXPECT_EQ(w.EnumWindowsCalls(), 0u);

    // When the listing fails, the result is empty rather than partial.
    w.FailEnumWindows(platform::kErrorNotEnoughMemory);
    EXPECT_TRUE(FindKernelWindows(w, kernel).empty());
}

TEST(KernelWindows, AHungWindowIsStillFound) {
    model::ModelWindows model;
    auto& w = model.windows;
    Dword kernel = model.processes.AddProcess("DEVEVODIREdi.exe");
    WindowHandle window = w.AddProcessWindow(kernel);
    // Windows are matched by owner only, so a window that does not respond is still returned.
    w.SetHung(window, true);
    EXPECT_EQ(FindKernelWindows(w, kernel), (std::vector<WindowHandle>{window}));
}

// The system gives every thread with a window an input-method window of its own; it is not the
// kernel's, and a kernel that has no other is a kernel without a window.
TEST(KernelWindows, TheInputMethodsWindowsAreNotTheKernels) {
    model::ModelWindows model;
    auto& w = model.windows;
    Dword kernel = model.processes.AddProcess("DEVEVODIREdi.exe");
    Dword imeOnly = model.processes.AddProcess("DEVEVODIREdi.exe");
    // Windows added as "IME" in either case, or as "MSCTFIME UI", are dropped. The match is on the
    // whole text, so "IMEs" is kept.
    w.AddProcessWindow(kernel, "Default IME", "IME");
    WindowHandle own = w.AddProcessWindow(kernel, "Kernel");
    w.AddProcessWindow(kernel, "", "MSCTFIME UI");
    w.AddProcessWindow(imeOnly, "Default IME", "ime");
    WindowHandle lookalike = w.AddProcessWindow(imeOnly, "", "IMEs");

    KernelWindowMap found = FindKernelWindows(w, {kernel, imeOnly});

    EXPECT_EQ(found[kernel], (std::vector<WindowHandle>{own}));
    EXPECT_EQ(found[imeOnly], (std::vector<WindowHandle>{lookalike}));
    w.DestroyWindow(lookalike);
    // With the lookalike gone, only the input-method window remains, and the process counts as
    // windowless.
    EXPECT_TRUE(FindKernelWindows(w, imeOnly).empty());
}

} // namespace
} // namespace palvex::supervisor
