// Windows: the report of a stack overflow made on a thread of its own, with
// room that is certain, wherever the overflow starts.
#pragma once

// Starts the watcher, a thread with a stack of its own that waits until
// hand_over_overflow wakes it or until the calling thread (the program's
// main thread) ends while the process goes on, and then calls `report`,
// which must not return. False where the thread cannot be made.
bool start_overflow_watcher(void (*report)());

// Wakes the watcher and waits for the end of the process, which the
// watcher's report brings. Returns, at once, only where no watcher runs.
void hand_over_overflow();
