// The file names of the command line, as they reach the files. On POSIX
// systems a name is the bytes of its argument. On Windows the command line
// is UTF-16 and the arguments that the C runtime makes of it are converted
// to the ANSI code page, where a character that the code page lacks becomes
// '?' or, worse, a look-alike (best fit: "Ωut.i" becomes "Out.i"), naming
// another file. So there each argument is taken from the UTF-16 command line
// and carried as WTF-8 (UTF-8 that also holds the unpaired surrogates that a
// Windows name may have), and a file is opened by its UTF-16 name.
#pragma once

#include <cstdio>
#include <string>

// The program's arguments as typed, for `argc` and `argv` as main received
// them: on Windows the UTF-16 command line split as CommandLineToArgvW splits
// it (as the C runtime does, without wildcard expansion), each argument in
// WTF-8, in storage that lasts until the process ends, and `argc` set to
// their count; argv itself where the command line cannot be had, and on
// other systems.
char** arguments_as_typed(int& argc, char** argv);

// fopen of the file that `name` names (on Windows a WTF-8 name, opened by
// its UTF-16 form with _wfopen), with `mode` as fopen takes it.
std::FILE* open_named_file(const char* name, const char* mode);

// Whether `name`, as open_named_file takes it, names a directory; a regular
// file that this user may read (links followed, as for both).
bool names_directory(const char* name);
bool names_readable_file(const char* name);

// The value of the environment variable `variable` as a name that the
// functions above take: its bytes on POSIX systems, its UTF-16 value in
// WTF-8 on Windows, where the ANSI value would hold '?' or a look-alike for
// a character that the code page lacks. Null when it is not defined; the
// storage lasts until the next call.
const char* environment_file_name(const char* variable);

#ifdef _WIN32
// The UTF-16 form of the WTF-8 name `name` (wtf8.h).
std::wstring wide_name(const char* name);

// The WTF-8 form of the UTF-16 name `wide`.
std::string wtf8_name(const wchar_t* wide);
#endif
