// Installs the message catalogue for the user's locale.
#pragma once

#include <string>
#include <vector>

class QCoreApplication;
class QString;

// Requires MORVIKDIR and its directory lib/locale; loads markmend_<locale>
// from there and installs it when it loads, unless its dependencies lead
// back to a catalogue on their way (dependencies_lead_back): such a
// catalogue cannot be loaded, and the messages stay in English. Without MORVIKDIR, or without
// the locale directory, writes one plain line to stderr and exits with status 1.
// The value of MORVIKDIR is used as the bytes it holds, whatever the locale's
// encoding: the directory is tested and the catalogue read through them. On
// Windows it is its UTF-16 value, so that a directory that the ANSI code page
// cannot name is found all the same.
void install_message_catalogue(QCoreApplication& application);

// The catalogue file that QTranslator::load(name, directory) with the default
// search delimiters and suffix would read: the first readable regular file
// among directory/name.qm, directory/name, then the same with name cut at its
// last '_' or '.', again and again while a cut leaves something; empty when
// there is none. A '/' is put between directory and name unless directory
// ends with one.
std::string find_catalogue(const std::string& directory, std::string name);

// The names of the catalogues that the catalogue `bytes` depends on, in
// order, read as the translator reads them: after the 16 bytes that every
// catalogue begins with, blocks of a tag byte, a 32-bit big-endian length
// and that many bytes, up to a tag or length of 0; the block tagged 0x96
// holds the names as a data stream of strings. None where the bytes are no
// catalogue or a block overruns the end, since the translator then loads
// no dependency.
std::vector<QString> catalogue_dependencies(const std::vector<char>& bytes);

// Whether the catalogue `bytes`, read from the file `path`, leads back to a
// catalogue on its own way through the dependencies, however long the way
// round: the translator would load them again and again until the stack
// overflowed. Each dependency is found in `directory` as find_catalogue
// finds it (an absolute name as it is) and known by the file found; one
// that cannot be found or read ends its way, as the translator's load fails
// there.
bool dependencies_lead_back(const std::string& path, const std::vector<char>& bytes,
                            const std::string& directory);
