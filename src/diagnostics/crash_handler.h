// Turns a crash, a segmentation violation or a bus error, into the internal
// error report, status 9.
#pragma once

#include <QByteArray>

// Installs the handler for SIGSEGV and SIGBUS, once per process, on an
// alternate stack so that a stack overflow is reported too. It is one-shot:
// once it runs, neither signal is caught any more, so a second fault while it
// runs ends the process by the default action. Every other signal keeps its
// action.
void install_crash_handler();

// Sets the exact bytes the handler writes to stderr. The text is rendered
// (translated and encoded) here, outside signal context, because the handler
// may touch neither the heap nor stdio. A fault while a new report is being
// set gives the previous one.
void set_crash_report(const QByteArray& report);

bool crash_handler_installed();
