// File names on POSIX systems: the bytes of the arguments, as they are.
#include "filter/file_names.h"

char** arguments_as_typed(int&, char** argv) {
    return argv;
}

std::FILE* open_named_file(const char* name, const char* mode) {
    return std::fopen(name, mode);
}
