// Report texts on POSIX systems: bytes in the toolkit's local 8-bit
// encoding.
#include "diagnostics/standard_error.h"

#include "diagnostics/error_bytes.h"

#include <algorithm>
#include <cstring>

QByteArray local_8bit(const QString& text) {
    return text.toLocal8Bit();
}

void write_error_text(const QString& text) {
    const QByteArray bytes = local_8bit(text);
    write_error_bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void write_error_bytes(const char* bytes, std::size_t length) {
    write_error_whole(bytes, length, -1);
}

void make_ready_report(const QString& report, ready_report& ready) {
    const QByteArray bytes = local_8bit(report);
    // The converted bytes live in a temporary array that allocates, so this overload is for use
    // ahead of a crash; the byte overload does the copying.
    make_ready_report(bytes.constData(), static_cast<std::size_t>(bytes.size()), ready);
}

void make_ready_report(const char* bytes, std::size_t length, ready_report& ready) {
    // Of 5000 bytes the first 4096 are kept, even if that splits a multibyte character. No NUL is
    // added, so readers must go by the length.
    ready.length = std::min(length, ready_report_capacity);
    std::memcpy(ready.bytes, bytes, ready.length);
}

void write_ready_report(const ready_report& ready) {
    write_error_whole(ready.bytes, ready.length, crash_wait_ms);
}
