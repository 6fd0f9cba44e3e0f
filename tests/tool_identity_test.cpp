// The report texts: identity, place-markers and location lines.

#include "diagnostics/tool_identity.h"

#include "diagnostics/crash_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <exception>

namespace {

// First, before any identity is set: the crash report of the English
// installation is there at once, for both signals, and the identity of the
// other reports is still the initial one.
TEST(tool_identity, english_crash_handler_before_any_identity) {
    install_crash_handler_in_english("Morvik", "markmend");
    EXPECT_TRUE(crash_handler_installed());
    EXPECT_EQ(fatal_report_text(QStringLiteral("early")),
              QStringLiteral("Morvik <unnamed binary> - FATAL ERROR: early\n"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP}) {
        EXPECT_EXIT(std::raise(signal), testing::ExitedWithCode(9),
                    "^Morvik markmend - INTERNAL ERROR: Please, contact your support\n\n$")
            << signal;
    }
    // What an exception that nobody catches comes to (the test cannot throw
    // one: the death test would catch it).
    EXPECT_EXIT(std::terminate(), testing::ExitedWithCode(9),
                "^Morvik markmend - INTERNAL ERROR: Please, contact your support\n\n$");
}

// One sequence, since the identity is process-wide and only ever replaced.
TEST(tool_identity, reports_carry_the_latest_identity) {
    EXPECT_EQ(fatal_report_text(QStringLiteral("early")),
              QStringLiteral("Morvik <unnamed binary> - FATAL ERROR: early\n"));

    set_tool_identity(QStringLiteral("First"), QStringLiteral("one"));
    set_tool_identity(QStringLiteral("Second %3"), QStringLiteral("two %1"));
    // Names and message that hold place-markers are written as they are.
    EXPECT_EQ(fatal_report_text(QStringLiteral("line %1\nline %2")),
              QStringLiteral("Second %3 two %1 - FATAL ERROR: line %1\nline %2\n"));
}

TEST(tool_identity, internal_report_location) {
    set_tool_identity(QStringLiteral("Morvik"), QStringLiteral("markmend"));
    EXPECT_EQ(internal_report_text(QStringLiteral("boom %1"), nullptr, 12),
              QStringLiteral("Morvik markmend - INTERNAL ERROR: boom %1\n\n"));
    EXPECT_EQ(internal_report_text(QStringLiteral("boom"), "dir/%2.cpp", 0),
              QStringLiteral("Morvik markmend - INTERNAL ERROR: boom\n[dir/%2.cpp:0]\n"));
    EXPECT_EQ(internal_report_text(QStringLiteral("boom"), "x.cpp", 4294967295u),
              QStringLiteral("Morvik markmend - INTERNAL ERROR: boom\n[x.cpp:4294967295]\n"));
}

TEST(tool_identity, reports_end_the_process) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_tool_identity(QStringLiteral("Morvik"), QStringLiteral("markmend"));
    EXPECT_EXIT(report_fatal_error(QStringLiteral("%s%n")), testing::ExitedWithCode(7),
                "^Morvik markmend - FATAL ERROR: %s%n\n$");
    EXPECT_EXIT(report_internal_error(QStringLiteral("x"), nullptr, 0), testing::ExitedWithCode(9),
                "^Morvik markmend - INTERNAL ERROR: x\n\n$");
}

} // namespace
