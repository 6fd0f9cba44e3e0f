// File names on POSIX systems: the bytes of the arguments, as they are.
#include "filter/file_names.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

char** arguments_as_typed(int&, char** argv) {
    return argv;
}

std::FILE* open_named_file(const char* name, const char* mode) {
    return std::fopen(name, mode);
}

bool names_directory(const char* name) {
    struct stat info {};
    return stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

bool names_readable_file(const char* name) {
    struct stat info {};
    return access(name, R_OK) == 0 && stat(name, &info) == 0 && S_ISREG(info.st_mode);
}

const char* environment_file_name(const char* variable) {
    return std::getenv(variable);
}
