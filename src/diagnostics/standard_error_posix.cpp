// Report texts on POSIX systems: the toolkit's local 8-bit encoding.
#include "diagnostics/standard_error.h"

QByteArray local_8bit(const QString& text) {
    return text.toLocal8Bit();
}
