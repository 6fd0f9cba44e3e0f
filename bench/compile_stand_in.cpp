// A compiler that does next to nothing, for the launcher's own cost
// (bench/launcher): with -E it writes a marker line and a declaration to
// standard output; with -c it creates the -o operand (or "a.o"). Linked
// statically, so that its own start costs little beside the launcher's.
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* output = "a.o";
    bool preprocess = false;
    bool compile = false;
    for (int i = 1; i < argc; ++i) {
        preprocess = preprocess || std::strcmp(argv[i], "-E") == 0;
        compile = compile || std::strcmp(argv[i], "-c") == 0;
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        }
    }
    if (preprocess) {
        const char text[] = "# 1 \"f.c\"\nint f;\n";
        return write(1, text, sizeof text - 1) == sizeof text - 1 ? 0 : 1;
    }
    if (compile) {
        const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return fd >= 0 && close(fd) == 0 ? 0 : 1;
    }
    return 0;
}
