// Test program of the Windows build, not shipped: starts a program with
// standard input and output on files that it opens itself, as a Windows
// shell's redirection does, and ends with the program's exit status.
//
//   handle_launcher <input> read|write <output> append|truncate <program> [arguments...]
//
// The input is opened for reading, or for writing only, so that reading it
// fails; the output is appended to or emptied first.
// Under Wine, handles that come from a Unix shell's redirection are not the
// handles that a Windows program receives from a Windows parent; this gives
// the latter. Arguments are passed without quoting: they must hold no blanks
// or quotes. Standard error is inherited. Status 120 when it cannot start.

#include <cstdio>
#include <cstring>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

HANDLE open_inherited(const char* path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int fail(const char* what) {
    std::fprintf(stderr, "handle_launcher: %s (error %lu)\n", what, GetLastError());
    return 120;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fputs("usage: handle_launcher <input> read|write <output> append|truncate "
                   "<program> [args]\n",
                   stderr);
        return 120;
    }
    const bool readable = std::strcmp(argv[2], "read") == 0;
    const bool append = std::strcmp(argv[4], "append") == 0;
    const HANDLE input =
        open_inherited(argv[1], readable ? GENERIC_READ : GENERIC_WRITE, OPEN_EXISTING);
    if (input == INVALID_HANDLE_VALUE) {
        return fail("cannot open the input");
    }
    const HANDLE output = open_inherited(argv[3], append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                         append ? OPEN_ALWAYS : CREATE_ALWAYS);
    if (output == INVALID_HANDLE_VALUE) {
        return fail("cannot open the output");
    }
    std::string command_line;
    for (int i = 5; i < argc; ++i) {
        command_line += (i > 5 ? " " : "") + std::string(argv[i]);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(argv[5], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return fail("cannot start the program");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 120;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
