// palvexctl's entry point: builds the real operating system's platform and
// random generator, once, and runs the tool with them (ctl/ctl_program.h).
#include <iostream>
#include <string>
#include <vector>

#include "ctl/ctl_program.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_random.h"

int main(int argc, char** argv) {
    palvex::platform::win32::Win32Platform windows;
    palvex::platform::win32::Win32Random random;
    palvex::platform::Platform platform = windows.platform();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int exitCode = palvex::ctl::RunPalvexctl(platform, random, arguments, std::cout, std::cerr);
    std::cout.flush();
    return exitCode;
}
