#include "diagnostics/crash_handler.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// The handler's state. The report is copied into static storage so that the
// handler reads nothing that the heap owns.
constexpr std::size_t report_capacity = 4096;
char crash_report[report_capacity];
std::size_t crash_report_length = 0;
bool handler_installed = false;

#ifndef _WIN32
// Big enough for the handler after a stack overflow, whatever SIGSTKSZ is.
alignas(16) char alternate_stack[64 * 1024];
#endif

// Only async-signal-safe calls: one write, then _Exit.
void on_crash_signal(int) {
#ifdef _WIN32
    _write(2, crash_report, static_cast<unsigned>(crash_report_length));
#else
    if (crash_report_length > 0) {
        ssize_t ignored = write(STDERR_FILENO, crash_report, crash_report_length);
        (void)ignored;
    }
#endif
    std::_Exit(9);
}

} // namespace

void set_crash_report(const QByteArray& report) {
    const std::size_t length = std::min(static_cast<std::size_t>(report.size()), report_capacity);
    // Emptied first, so that a fault in the middle writes no half report.
    crash_report_length = 0;
    std::memcpy(crash_report, report.constData(), length);
    crash_report_length = length;
}

void install_crash_handler() {
    if (handler_installed) {
        return;
    }
#ifdef _WIN32
    // The C runtime resets the handler to the default before calling it.
    std::signal(SIGSEGV, on_crash_signal);
#else
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = on_crash_signal;
    sigemptyset(&action.sa_mask);
    // One-shot: the default action is back before the handler runs.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigaction(SIGSEGV, &action, nullptr);
#endif
    handler_installed = true;
}

bool crash_handler_installed() {
    return handler_installed;
}
