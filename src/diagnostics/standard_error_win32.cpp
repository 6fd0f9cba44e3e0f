// Report texts on Windows: bytes in the ANSI code page without best fit,
// UTF-16 text on a console.
#include "diagnostics/standard_error.h"

#include <cstdio>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Standard error's handle when it is a console, else null. Asked anew at
// each write: a crash handler must not rely on what start-up found.
HANDLE console_error() {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)
               ? handle
               : nullptr;
}

// Writes the UTF-16 `text` to the console, each LF as CR LF.
void write_console(HANDLE console, const wchar_t* text, std::size_t length) {
    std::wstring lines;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == L'\n') {
            lines += L'\r';
        }
        lines += text[i];
    }
    DWORD written = 0;
    WriteConsoleW(console, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

} // namespace

QByteArray local_8bit(const QString& text) {
    const UINT code_page = GetACP();
    if (text.isEmpty() || code_page == CP_UTF8) {
        return text.toUtf8();
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0,
                                         "?", nullptr);
    // Code pages that take no flags are converted as the toolkit does.
    if (size <= 0) {
        return text.toLocal8Bit();
    }
    QByteArray bytes(size, Qt::Uninitialized);
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, length, bytes.data(), size, "?",
                        nullptr);
    return bytes;
}

void write_error_text(const QString& text) {
    if (const HANDLE console = console_error()) {
        std::fflush(stderr);
        write_console(console, reinterpret_cast<const wchar_t*>(text.utf16()),
                      static_cast<std::size_t>(text.size()));
        return;
    }
    const QByteArray bytes = local_8bit(text);
    write_error_bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void write_error_bytes(const char* bytes, std::size_t length) {
    if (console_error() != nullptr) {
        write_error_text(QString::fromLocal8Bit(bytes, static_cast<qsizetype>(length)));
        return;
    }
    std::fwrite(bytes, 1, length, stderr);
    std::fflush(stderr);
}

void make_ready_report(const QString& report, ready_report& ready) {
    const QByteArray bytes = local_8bit(report);
    make_ready_report(bytes.constData(), static_cast<std::size_t>(bytes.size()), ready);
    // The text from the report itself, with what the code page lacks.
    ready.text_length = 0;
    for (const QChar c : report) {
        const std::size_t room = c == u'\n' ? 2 : 1;
        if (ready.text_length + room > ready_report_capacity) {
            break;
        }
        if (c == u'\n') {
            ready.text[ready.text_length++] = L'\r';
        }
        ready.text[ready.text_length++] = static_cast<wchar_t>(c.unicode());
    }
}

void make_ready_report(const char* bytes, std::size_t length, ready_report& ready) {
    ready.length = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t room = bytes[i] == '\n' ? 2 : 1;
        if (ready.length + room > ready_report_capacity) {
            break;
        }
        if (bytes[i] == '\n') {
            ready.bytes[ready.length++] = '\r';
        }
        ready.bytes[ready.length++] = bytes[i];
    }
    const int converted =
        MultiByteToWideChar(CP_ACP, 0, ready.bytes, static_cast<int>(ready.length), ready.text,
                            static_cast<int>(ready_report_capacity));
    ready.text_length = converted > 0 ? static_cast<std::size_t>(converted) : 0;
}

void write_ready_report(const ready_report& ready) {
    DWORD written = 0;
    if (const HANDLE console = console_error()) {
        WriteConsoleW(console, ready.text, static_cast<DWORD>(ready.text_length), &written,
                      nullptr);
    } else if (ready.length > 0) {
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), ready.bytes, static_cast<DWORD>(ready.length),
                  &written, nullptr);
    }
}
