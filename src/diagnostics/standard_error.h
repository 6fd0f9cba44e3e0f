// How report texts reach standard error. The platform's part is in
// standard_error_posix.cpp or standard_error_win32.cpp.
#pragma once

#include <QByteArray>
#include <QString>

// `text` in the local 8-bit encoding, as reports are written: the toolkit's
// conversion, except on Windows, where a character that the ANSI code page
// lacks becomes '?' and never a look-alike of best fit, which would name
// another file ("Ωut.i" would read "Out.i" in code page 1252).
QByteArray local_8bit(const QString& text);
