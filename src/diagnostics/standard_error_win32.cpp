// Report texts on Windows: the ANSI code page without best fit.
#include "diagnostics/standard_error.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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
