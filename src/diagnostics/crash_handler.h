// Turns a crash into the internal error report, status 9: a segmentation
// violation, a bus error, an abort, a breakpoint trap, or an exception that
// nobody catches (std::bad_alloc when memory runs out in the toolkit).
#pragma once

#include <QString>

#include <cstddef>

// Installs the handler for SIGSEGV, SIGBUS, SIGABRT and SIGTRAP, once per
// process, on an alternate stack so that a stack overflow is reported too,
// and makes it std::terminate's handler. On Windows (SIGSEGV and SIGABRT)
// a stack overflow is caught as an exception and reported from a thread
// that the call starts, which also reports the end of the calling thread
// while the process goes on (overflow_watcher.h). It is one-shot: once it
// runs, none of the four signals is caught any more, so a second fault
// while it runs ends the process by the default action. Every other signal
// keeps its action. Needs no memory.
void install_crash_handler();

// Sets the report the handler writes to stderr. The text is rendered
// (translated and encoded, see make_ready_report in standard_error.h) here,
// outside signal context, because the handler may touch neither the heap
// nor stdio. A fault while a new report is being set gives the previous one.
void set_crash_report(const QString& report);
// The same from plain bytes in the local 8-bit encoding, with no allocation.
void set_crash_report(const char* bytes, std::size_t length);

// The output that a crash must not lose, from the program that has one.
// `write_out` writes, with plain write calls only, what the program has
// decided and not yet written; the handler calls it before the report.
// `defer` is asked first when the signal came from another process: true
// when the program is in the middle of a write of its output, and it then
// calls the crash path it is given as soon as that write has returned, so
// that `write_out` knows what the write took. Faults of the process itself
// are taken at once. Either may be null.
void set_crash_output(bool (*defer)(void (*crash)()), void (*write_out)());

bool crash_handler_installed();
