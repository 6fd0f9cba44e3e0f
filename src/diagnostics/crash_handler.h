// Turns a crash into the internal error report, status 9: a segmentation
// violation, a bus error, an abort, a breakpoint trap, or an exception that
// nobody catches (std::bad_alloc when memory runs out in the toolkit).
#pragma once

#include <QByteArray>

#include <cstddef>

// Installs the handler for SIGSEGV, SIGBUS, SIGABRT and SIGTRAP, once per
// process, on an alternate stack so that a stack overflow is reported too,
// and makes it std::terminate's handler. On Windows (SIGSEGV and SIGABRT)
// the stack overflow of the calling thread is caught as an exception, on
// stack kept free for it. It is one-shot: once it runs, none
// of the four signals is caught any more, so a second fault while it runs
// ends the process by the default action. Every other signal keeps its
// action. Needs no memory.
void install_crash_handler();

// Sets the exact bytes the handler writes to stderr. The text is rendered
// (translated and encoded) here, outside signal context, because the handler
// may touch neither the heap nor stdio. A fault while a new report is being
// set gives the previous one.
void set_crash_report(const QByteArray& report);
// The same from plain bytes, with no allocation.
void set_crash_report(const char* bytes, std::size_t length);

bool crash_handler_installed();
