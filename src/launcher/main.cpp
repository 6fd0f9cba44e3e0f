// The entry point of markmend-cc: the arguments as the launcher's texts
// (on Windows the command line's UTF-16 as WTF-8, so that every name
// reaches the compiler as it was given).
#include "launcher/launcher.h"

#ifdef _WIN32
#include "launcher/windows_text.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(utf8_of(argv[i]));
    }
    return run_launcher(args);
}
#else
int main(int argc, char** argv) {
    return run_launcher(std::vector<std::string>(argv, argv + argc));
}
#endif
