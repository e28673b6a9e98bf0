// The top-level windows of given processes (the kernels), found by listing
// every top-level window with EnumWindows and asking each for its process with
// GetWindowThreadProcessId. The windows that the system's input methods give
// every thread with a window ("Default IME" and its kind) are not the
// kernel's own: they are left out, so that a kernel is neither asked to close
// nor judged by them.
//
// Neither call sends a window anything, so a program that has stopped taking
// messages cannot hold the caller up. Nothing here fails: a listing that fails
// gives the windows found until then (none, when it failed at once), and a
// window that is gone by the time it is asked about is left out; the caller
// looks again later.
#pragma once

#include <map>
#include <vector>

#include "platform/window_api.h"

namespace palvex::supervisor {

using KernelWindowMap = std::map<platform::Dword, std::vector<platform::WindowHandle>>;

// The top-level windows of each of `processIds`, in the order EnumWindows
// lists them; a process without a window has an empty entry. One listing
// serves every process asked for.
KernelWindowMap FindKernelWindows(platform::WindowApi& windows,
                                  const std::vector<platform::Dword>& processIds);

// The top-level windows of one process.
std::vector<platform::WindowHandle> FindKernelWindows(platform::WindowApi& windows,
                                                      platform::Dword processId);

} // namespace palvex::supervisor
