// Installs the message catalogue for the user's locale.
#pragma once

#include <string>

class QCoreApplication;

// Requires MORVIKDIR and its directory lib/locale; loads markmend_<locale>
// from there and installs it when it loads. Without MORVIKDIR, or without
// the locale directory, writes one plain line to stderr and exits with status 1.
// The value of MORVIKDIR is used as the bytes it holds, whatever the locale's
// encoding: the directory is tested and the catalogue read through them.
void install_message_catalogue(QCoreApplication& application);

// The catalogue file that QTranslator::load(name, directory) with the default
// search delimiters and suffix would read: the first readable regular file
// among directory/name.qm, directory/name, then the same with name cut at its
// last '_' or '.', again and again while a cut leaves something; empty when
// there is none. A '/' is put between directory and name unless directory
// ends with one.
std::string find_catalogue(const std::string& directory, std::string name);
