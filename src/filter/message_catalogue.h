// Installs the message catalogue for the user's locale.
#pragma once

#include <QString>

class QCoreApplication;

// Requires MORVIKDIR and its directory lib/locale; loads markmend_<locale>
// from there and installs it when it loads. Without MORVIKDIR, or without
// the locale directory, writes one plain line to stderr and exits with status 1.
void install_message_catalogue(QCoreApplication& application);

// Writes `text` to stderr in the local 8-bit encoding, byte for byte.
void print_raw_message(const QString& text);
