// The program's entry point: builds the real platform and runs the main
// sequence.
#include "platform/win32/win32_platform.h"

int main() {
    palvex::platform::win32::Win32Platform windows;
    (void)windows.platform();
    return 0;
}
