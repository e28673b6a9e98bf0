// The program's entry point: builds the real operating system's platform,
// once, and runs the program with it.
#include "app/program.h"
#include "platform/win32/win32_platform.h"

int main() {
    palvex::platform::win32::Win32Platform windows;
    return palvex::app::RunProgram(windows.platform());
}
