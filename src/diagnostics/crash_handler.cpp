#include "diagnostics/crash_handler.h"

#include "diagnostics/standard_error.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#ifdef _WIN32
#include "diagnostics/overflow_watcher.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

// The handler's state. The report is made ready in static storage so that
// the handler reads nothing that the heap owns. There are two slots: a new
// report is written into the one the handler does not read, then the
// handler is pointed at it, so that it always finds a whole report.
using report_slot = ready_report;
report_slot report_slots[2];
// Lock-free, hence safe to read in signal context; null: no report yet.
std::atomic<const report_slot*> current_report{nullptr};
static_assert(std::atomic<const report_slot*>::is_always_lock_free);
bool handler_installed = false;

// The program's output, set once before anything is written.
bool (*defer_while_writing)(void (*crash)()) = nullptr;
void (*write_output_out)() = nullptr;

#ifndef _WIN32
// Big enough for the handler after a stack overflow, whatever SIGSTKSZ is.
alignas(16) char alternate_stack[64 * 1024];
#endif

// The signals that mean a crash: a fault, a bus error (a mapped file, such as
// a message catalogue, that shrinks while it is read), an abort (a library's
// answer to exhausted memory, or to a broken heap) and a breakpoint trap
// (GLib's answer to exhausted memory). Windows has no bus error nor trap.
#ifdef _WIN32
constexpr int crash_signals[] = {SIGSEGV, SIGABRT};
#else
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP};
#endif

// Only async-signal-safe calls: the dispositions, the program's output, one
// write, then _Exit.
[[noreturn]] void write_report_and_exit() {
    // One report is all there is: whatever comes while it is written ends the
    // process by the default action.
    for (const int signal : crash_signals) {
        std::signal(signal, SIG_DFL);
    }
    // _Exit flushes nothing: what the program has decided goes out first,
    // as exit() would have flushed it.
    if (write_output_out != nullptr) {
        write_output_out();
    }
    const report_slot* report = current_report.load();
    if (report != nullptr) {
        write_ready_report(*report);
    }
    std::_Exit(9);
}

// The signal that came is back at its default already (SA_RESETHAND; on
// Windows the C runtime resets it).
#ifdef _WIN32
void on_crash_signal(int) {
    write_report_and_exit();
}
#else
void on_crash_signal(int, siginfo_t* info, void*) {
    // Sent by a process (kill, sigqueue, raise) rather than raised by a
    // fault: it may wait for the end of a write of the output.
    const bool sent = info != nullptr && info->si_code <= 0;
    if (sent && defer_while_writing != nullptr && defer_while_writing(write_report_and_exit)) {
        return;
    }
    write_report_and_exit();
}
#endif

#ifdef _WIN32
// Stack kept for the handler after a stack overflow: the C runtime's signal
// handler never runs then, since the exception leaves it no stack, so the
// overflow is taken first, on the stack that this guarantee keeps free, and
// handed to the watcher (overflow_watcher.h), which writes the report.
constexpr ULONG stack_guarantee = 64 * 1024;

LONG WINAPI on_exception(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        hand_over_overflow();
        write_report_and_exit();
    }
    // Every other exception goes its way: a C++ exception to its catch, a
    // fault through the C runtime to the signal handler.
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

// An exception that nobody catches, std::bad_alloc from a constructor of the
// toolkit for one, is a crash too. The report is written without looking at
// the exception, which would need memory.
[[noreturn]] void on_terminate() {
    write_report_and_exit();
}

} // namespace

namespace {

report_slot* free_slot() {
    return current_report.load() == &report_slots[0] ? &report_slots[1] : &report_slots[0];
}

} // namespace

void set_crash_report(const char* bytes, std::size_t length) {
    report_slot* slot = free_slot();
    make_ready_report(bytes, length, *slot);
    current_report.store(slot);
}

void set_crash_report(const QString& report) {
    report_slot* slot = free_slot();
    make_ready_report(report, *slot);
    current_report.store(slot);
}

void install_crash_handler() {
    if (handler_installed) {
        return;
    }
    std::set_terminate(on_terminate);
#ifdef _WIN32
    // The C runtime resets the handler to the default before calling it.
    for (const int signal : crash_signals) {
        std::signal(signal, on_crash_signal);
    }
    ULONG guarantee = stack_guarantee;
    SetThreadStackGuarantee(&guarantee);
    start_overflow_watcher(write_report_and_exit);
    AddVectoredExceptionHandler(1, on_exception);
#else
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_crash_signal;
    sigemptyset(&action.sa_mask);
    // One-shot: the default action is back before the handler runs.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (const int signal : crash_signals) {
        sigaction(signal, &action, nullptr);
    }
#endif
    handler_installed = true;
}

void set_crash_output(bool (*defer)(void (*crash)()), void (*write_out)()) {
    defer_while_writing = defer;
    write_output_out = write_out;
}

bool crash_handler_installed() {
    return handler_installed;
}
