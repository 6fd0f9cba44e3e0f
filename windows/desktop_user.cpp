// Test program of the Windows build, not shipped: keeps a window on Wine's
// desktop until it is ended. Wine closes its desktop process a moment after
// the last program that uses the desktop ends, and starts it anew for the
// next one; markmend.exe uses it (the toolkit makes a message window), so
// without a program like this one every run under Wine would wait for the
// desktop to start and, holding the run's pipes, to end.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main() {
    CreateWindowExA(0, "STATIC", "desktop user", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    return 0;
}
