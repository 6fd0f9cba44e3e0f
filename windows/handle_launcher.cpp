// Test program of the Windows build, not shipped: starts a program as a
// Windows shell does (CreateProcessW, the command line in UTF-16), with
// standard input and output on files that it opens itself, as the shell's
// redirection does, and ends with the program's exit status.
//
//   handle_launcher <input> read|write <output> append|truncate <program> [arguments...]
//
// The input is opened for reading, or for writing only, so that reading it
// fails; the output is appended to or emptied first. An input or output of
// "-" is the launcher's own, inherited as it is.
// Under Wine, handles that come from a Unix shell's redirection are not the
// handles that a Windows program receives from a Windows parent; this gives
// the latter. Every name and argument is taken from the launcher's own
// UTF-16 command line, so that names outside the ANSI code page reach the
// program as typed. Arguments are passed without quoting: they must hold no
// blanks or quotes. Standard error is inherited. Status 120 when it cannot
// start.

#include <cstdio>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace {

HANDLE open_inherited(const wchar_t* path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int fail(const char* what) {
    std::fprintf(stderr, "handle_launcher: %s (error %lu)\n", what, GetLastError());
    return 120;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 6) {
        std::fputs("usage: handle_launcher <input> read|write <output> append|truncate "
                   "<program> [args]\n",
                   stderr);
        return 120;
    }
    const bool readable = std::wstring(argv[2]) == L"read";
    const bool append = std::wstring(argv[4]) == L"append";
    const bool own_input = std::wstring(argv[1]) == L"-";
    const bool own_output = std::wstring(argv[3]) == L"-";
    const HANDLE input =
        own_input ? GetStdHandle(STD_INPUT_HANDLE)
                  : open_inherited(argv[1], readable ? GENERIC_READ : GENERIC_WRITE, OPEN_EXISTING);
    if (!own_input && input == INVALID_HANDLE_VALUE) {
        return fail("cannot open the input");
    }
    const HANDLE output = own_output
                              ? GetStdHandle(STD_OUTPUT_HANDLE)
                              : open_inherited(argv[3], append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                               append ? OPEN_ALWAYS : CREATE_ALWAYS);
    if (!own_output && output == INVALID_HANDLE_VALUE) {
        return fail("cannot open the output");
    }
    std::wstring command_line;
    for (int i = 5; i < argc; ++i) {
        command_line += (i > 5 ? L" " : L"") + std::wstring(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[5], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return fail("cannot start the program");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 120;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
