// Linked into markmend in sanitizer builds only. The defaults hold for every
// run of the binary, also those started by tests with an environment of their
// own, where ASAN_OPTIONS and the like are not passed on.

// The message catalogue's translator is kept until the process ends, on
// purpose: it is not freed when a failure ends the process with exit().
extern "C" const char* __lsan_default_suppressions() {
    return "leak:install_message_catalogue\n"
           "leak:QTranslator::QTranslator\n";
}

// Standard error carries markmend's own bytes only, which tests compare.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// SIGSEGV and SIGBUS are markmend's own: its crash handler turns them into
// the internal report, and tests wait for that handler before they send them.
extern "C" const char* __asan_default_options() {
    return "halt_on_error=1:handle_segv=0:handle_sigbus=0";
}

extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}
