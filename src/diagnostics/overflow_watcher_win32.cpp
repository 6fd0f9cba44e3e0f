// The stack overflow's report from another thread. A handler that runs on
// the overflowing thread has what is left of its stack: Windows keeps the
// stack guarantee free for it, but Wine does not, and where the runtime's
// own writes took the guard page (a read into a buffer on the stack, inside
// the toolkit or the C runtime) the overflow is raised with a page or less
// left, too little for the exception records and the report; Wine then ends
// the thread with status 1. The handler only wakes the watcher, which needs
// no stack of the faulting thread, and should even that not fit, the end of
// the thread wakes it all the same.
#include "diagnostics/overflow_watcher.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

void (*watcher_report)() = nullptr;
HANDLE overflow_event = nullptr;
HANDLE watched_thread = nullptr;

DWORD WINAPI watch(void*) {
    const HANDLE wakers[] = {overflow_event, watched_thread};
    WaitForMultipleObjects(2, wakers, FALSE, INFINITE);
    watcher_report();
    return 0;
}

} // namespace

bool start_overflow_watcher(void (*report)()) {
    watcher_report = report;
    overflow_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overflow_event == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                         &watched_thread, SYNCHRONIZE, FALSE, 0)) {
        return false;
    }
    // A small stack: the report needs a few KiB.
    const HANDLE watcher = CreateThread(nullptr, 64 * 1024, watch, nullptr,
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (watcher == nullptr) {
        CloseHandle(overflow_event);
        overflow_event = nullptr;
        return false;
    }
    CloseHandle(watcher);
    return true;
}

void hand_over_overflow() {
    if (overflow_event == nullptr) {
        return;
    }
    SetEvent(overflow_event);
    for (;;) {
        Sleep(INFINITE);
    }
}
