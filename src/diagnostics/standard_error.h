// How report texts reach standard error. Where standard error is a file or
// a pipe, as their bytes in the local 8-bit encoding. Where it is a Windows
// console (GetConsoleMode succeeds on it), as UTF-16 text (WriteConsoleW):
// a console shows bytes in its own output code page (850 or 437 where the
// ANSI code page is 1252, so that 0xE9, é in 1252, shows as Ú), and text
// shows every character that the console's font has, those that the ANSI
// code page lacks too. The platform's part is in standard_error_posix.cpp
// or standard_error_win32.cpp.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// `text` in the local 8-bit encoding, as reports are written: the toolkit's
// conversion, except on Windows, where a character that the ANSI code page
// lacks becomes '?' and never a look-alike of best fit, which would name
// another file ("Ωut.i" would read "Out.i" in code page 1252).
QByteArray local_8bit(const QString& text);

// Writes the report text `text` to stderr and flushes it: on a Windows
// console as UTF-16, each line feed as CR LF as a text stream writes it;
// elsewhere its local_8bit bytes, through the stream.
void write_error_text(const QString& text);

// The same for `bytes` in the local 8-bit encoding, which a Windows console
// receives converted from the ANSI code page to UTF-16.
void write_error_bytes(const char* bytes, std::size_t length);

// A report made ready ahead, so that a crash handler can write it with no
// allocation and no lock: its bytes as a text stream writes them (on
// Windows each LF as CR LF) and, on Windows, the same as UTF-16 for a
// console. A longer report is cut at the capacity.
constexpr std::size_t ready_report_capacity = 4096;
struct ready_report {
    char bytes[ready_report_capacity];
    std::size_t length;
#ifdef _WIN32
    wchar_t text[ready_report_capacity];
    std::size_t text_length;
#endif
};

// Makes `ready` from the text `report` (its local_8bit bytes).
void make_ready_report(const QString& report, ready_report& ready);

// Makes `ready` from `length` bytes in the local 8-bit encoding, with no
// allocation.
void make_ready_report(const char* bytes, std::size_t length, ready_report& ready);

// Writes `ready` to standard error in one call, the text on a Windows
// console, the bytes elsewhere: async-signal-safe, and safe from any thread
// whatever the others hold, since it takes no lock of the C runtime.
void write_ready_report(const ready_report& ready);
