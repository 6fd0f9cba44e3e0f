// The tool identity and the two terminal reports that carry it.
//
// Every report is "<product> <executable> - FATAL ERROR: <message>\n" (status 7)
// or "<product> <executable> - INTERNAL ERROR: <message>\n<location>" (status 9),
// with the templates translated in the context "Display Message".
#pragma once

#include <QString>

#include <cstdint>
#include <string>

// Installs the crash handler (see crash_handler.h) with its report for the
// identity `product` `executable` (texts in the local 8-bit encoding), in
// English and untranslated: it needs neither an application object nor a
// catalogue nor any memory, so that a program can call it first thing. The
// identity itself is not changed.
void install_crash_handler_in_english(const char* product, const char* executable);

// Replaces both names of the identity. The first call also installs the crash
// handler, unless it is in place, and every call renders its report anew, in
// the language of the installed catalogue.
void set_tool_identity(const QString& product, const QString& executable);

// Writes `bytes`, in the local 8-bit encoding, to stderr as they are, never
// read as a format, and flushes it (on a Windows console as UTF-16 text, see
// standard_error.h): the message catalogue's plain messages go out this way,
// and the reports below as text (the scanner, which needs no Qt, and the
// crash handler write their own).
void write_message(const std::string& bytes);

// Writes the fatal error report to stderr and exits with status 7.
[[noreturn]] void report_fatal_error(const QString& message);

// The same for a message whose %1 is a file name, given as the bytes that
// name the file: they reach the report unchanged, also where they are no
// text in the local 8-bit encoding. On Windows the name is WTF-8, as
// arguments_as_typed gives it (filter/file_names.h), and reaches the report
// as the text it is, converted with the rest.
[[noreturn]] void report_fatal_error_naming(const QString& message, const char* file_name);

// Writes the internal error report to stderr and exits with status 9. The
// location "[file:line]" follows when `source_file` is not null, an empty line
// otherwise.
[[noreturn]] void report_internal_error(const QString& message, const char* source_file,
                                        std::uint32_t line);

// The report text itself, as written by the reports above.
QString fatal_report_text(const QString& message);
QString internal_report_text(const QString& message, const char* source_file, std::uint32_t line);
