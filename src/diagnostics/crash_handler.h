// Turns a segmentation violation into the internal error report, status 9.
#pragma once

#include <QByteArray>

// Installs the handler for SIGSEGV, once per process, on an alternate stack so
// that a stack overflow is reported too. It is one-shot: a second fault while
// it runs ends the process by the default action.
void install_crash_handler();

// Sets the exact bytes the handler writes to stderr. The text is rendered
// (translated and encoded) here, outside signal context, because the handler
// may touch neither the heap nor stdio.
void set_crash_report(const QByteArray& report);

bool crash_handler_installed();
