/*
 * Starts programs, awaits them and handles files with Windows calls. Names are kept as UTF-8,
 * turned wide by wide_of for a call and back by utf8_of; response files and a redirected standard
 * error use the ANSI code page instead. start_program finds the program file, quotes the arguments
 * into one command line and hands over inheritable copies of the standard streams; wait_for then
 * closes the process handle that it returned. cleanup_files is shared with on_interruption, which
 * removes the files while the run may still go on.
 */
#include "launcher/platform.h"
#include "launcher/windows_text.h"

#include "filter/wtf8.h"

#include <windows.h>

#include <cstdlib>

namespace {

// Text in the ANSI code page and back.
std::wstring wide_from(UINT code_page, const std::string& bytes) {
    // A length of 0 is an error to MultiByteToWideChar, so an empty text returns early.
    if (bytes.empty()) {
        return std::wstring();
    }
    // The first call only measures, the second converts. Since the length is given, no terminating
    // zero is counted: "abc" gives 3.
    const int length =
        MultiByteToWideChar(code_page, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), int(bytes.size()), wide.data(), length);
    return wide;
}

// Without best fit: a character that the code page lacks becomes '?', never
// a look-alike that would name another file.
std::string bytes_in(UINT code_page, const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int length = WideCharToMultiByte(code_page, flags, wide.data(), int(wide.size()), nullptr,
                                           0, nullptr, nullptr);
    std::string bytes(std::size_t(length), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), int(wide.size()), bytes.data(), length,
                        nullptr, nullptr);
    return bytes;
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the text, which LocalFree gives back. IGNORE_INSERTS leaves marks such
    // as %1 as they are, because there are no arguments to fill them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text),
        0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    // "Access is denied." with its line end becomes "Access is denied", fit to stand inside a
    // longer message.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L'.' || message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty()) {
        return "error " + std::to_string(code);
    }
    return utf8_of(message);
}

// An argument as the C runtime's start-up splits the command line back:
// quoted where it holds blanks or quotes, backslashes doubled before a quote.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t ch : arg) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote. In x\"y one stands before the quote, so 2 *
        // 1 + 1 = 3 are written, which read back as one backslash and a plain quote. Before
        // another character their number stays.
        out.append(ch == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += ch;
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

bool has_suffix(const std::string& name) {
    const std::size_t separator = name.find_last_of("/\\:");
    const std::size_t dot = name.rfind('.');
    // The dot in C:\v1.2\cl lies before the last separator and so is no suffix; cl.exe has one.
    return dot != std::string::npos && (separator == std::string::npos || dot > separator);
}

// The program file to run for `name`: as it stands where it names a
// directory; otherwise the first in the directories of PATH. ".exe" is
// added where the name has no suffix. Batch files would need cmd.exe,
// which reads the arguments again: they are not run.
std::optional<std::string> program_file(const std::string& name) {
    const auto candidate = [](const std::string& path) -> std::optional<std::string> {
        if (!has_suffix(path) && is_regular_file(path + ".exe")) {
            return path + ".exe";
        }
        if (is_regular_file(path)) {
            return path;
        }
        return std::nullopt;
    };
    if (name.find_first_of("/\\:") != std::string::npos) {
        return candidate(name);
    }
    const std::optional<std::string> path = environment_value("PATH");
    if (!path) {
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= path->size()) {
        std::size_t end = path->find(';', start);
        if (end == std::string::npos) {
            end = path->size();
        }
        // Empty entries are skipped: a;;b looks in a and b only.
        if (end > start) {
            if (std::optional<std::string> found =
                    candidate(path_in(path->substr(start, end - start), name))) {
                return found;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

// A copy of `handle` that a started program inherits, or `handle` itself
// where there is none to copy.
HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// What an interruption undoes; the handler runs on a thread of its own.
const std::string* volatile cleanup_files[cleanup_slots];

BOOL WINAPI on_interruption(DWORD) {
    for (const std::string* volatile& file : cleanup_files) {
        if (file != nullptr) {
            // The slot holds the string itself, for the name must be made wide here; that may
            // allocate, which a separate thread allows.
            DeleteFileW(wide_of(*file).c_str());
        }
    }
    // The children have the console's event too; the default handler ends
    // the launcher.
    return FALSE;
}

} // namespace

std::string utf8_of(const std::wstring& text) {
    return wtf8_of_utf16(reinterpret_cast<const char16_t*>(text.c_str()));
}

std::wstring wide_of(const std::string& text) {
    const std::u16string wide = utf16_of_wtf8(text.c_str());
    return std::wstring(wide.begin(), wide.end());
}

std::optional<child> start_program(const std::vector<std::string>& command, native_file in,
                                   native_file out, std::string& error) {
    // The file found is passed to CreateProcessW apart from the command line, whose first word
    // stays command[0] as given.
    const std::optional<std::string> program = program_file(command[0]);
    if (!program) {
        error = system_message(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    std::wstring line;
    for (const std::string& arg : command) {
        line += (line.empty() ? L"" : L" ") + quoted(wide_of(arg));
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // With this flag the three handles below replace the standard streams, so the ones merely
    // inherited must be given too.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(in == inherited ? GetStdHandle(STD_INPUT_HANDLE) : HANDLE(in));
    startup.hStdOutput =
        inheritable(out == inherited ? GetStdHandle(STD_OUTPUT_HANDLE) : HANDLE(out));
    startup.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    PROCESS_INFORMATION process = {};
    // TRUE passes the inheritable copies on. CreateProcessW may write into the command line, so it
    // gets line's own buffer.
    const BOOL started = CreateProcessW(wide_of(*program).c_str(), line.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &process);
    // Read before CloseHandle, which could change it.
    const DWORD failure = GetLastError();
    // A started child has its own by now. A copy of the pipe's writing end left open here would
    // keep markmend waiting for the end of its input.
    for (HANDLE copy : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (copy != nullptr) {
            CloseHandle(copy);
        }
    }
    if (!started) {
        error = system_message(failure);
        return std::nullopt;
    }
    // The thread handle is not needed; the process handle stays open as the child's id until
    // wait_for closes it, so a child can be awaited only once.
    CloseHandle(process.hThread);
    return child{reinterpret_cast<std::intptr_t>(process.hProcess)};
}

program_end wait_for(child process) {
    const HANDLE handle = reinterpret_cast<HANDLE>(process.id);
    WaitForSingleObject(handle, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    // No ending by signal is reported here: a crash shows as a code, such as 0xC0000005 for an
    // access violation.
    return {false, code};
}

std::string run_in_place(const std::vector<std::string>& command) {
    std::string error;
    const std::optional<child> process = start_program(command, inherited, inherited, error);
    if (!process) {
        return error;
    }
    end_as(wait_for(*process));
}

void end_as(const program_end& end) {
    ExitProcess(UINT(end.value));
}

void end_with_status(int status) {
    ExitProcess(UINT(status));
}

std::optional<pipe_ends> make_pipe(std::string& error) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // Without security attributes neither end can be inherited; start_program makes inheritable
    // copies of those it gives away.
    if (!CreatePipe(&read, &write, nullptr, 0)) {
        error = system_message(GetLastError());
        return std::nullopt;
    }
    return pipe_ends{reinterpret_cast<native_file>(read), reinterpret_cast<native_file>(write)};
}

void drain(native_file file) {
    char buffer[65536];
    DWORD got = 0;
    // A pipe whose writing ends are closed makes ReadFile fail, which ends the loop just as 0
    // bytes do.
    while (ReadFile(HANDLE(file), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
}

void close_file(native_file file) {
    CloseHandle(HANDLE(file));
}

std::optional<native_file> create_new_file(const std::string& path, std::string& error) {
    const HANDLE file = CreateFileW(wide_of(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = system_message(GetLastError());
        return std::nullopt;
    }
    return reinterpret_cast<native_file>(file);
}

bool write_response_file(native_file file, const std::string& text) {
    const std::string bytes = bytes_in(CP_ACP, wide_of(text));
    DWORD wrote = 0;
    // A short write counts as failure as well, since the compiler would read a cut list of
    // arguments.
    return WriteFile(HANDLE(file), bytes.data(), DWORD(bytes.size()), &wrote, nullptr) &&
           wrote == bytes.size();
}

std::optional<std::string> read_response_file(const std::string& path) {
    const HANDLE file = CreateFileW(wide_of(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return utf8_of(wide_from(CP_ACP, bytes));
}

bool rename_file(const std::string& from, const std::string& to, std::string& error) {
    // The flag lets the new .pp take the place of one from an earlier build; the call would fail
    // without it.
    if (!MoveFileExW(wide_of(from).c_str(), wide_of(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = system_message(GetLastError());
        return false;
    }
    return true;
}

void remove_file(const std::string& path) {
    DeleteFileW(wide_of(path).c_str());
}

bool is_regular_file(const std::string& path) {
    // A device such as NUL has attributes too: only a file on a disk counts.
    const DWORD attributes = GetFileAttributesW(wide_of(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    // Access 0 asks for neither reading nor writing, which is enough to learn the type of the
    // file.
    const HANDLE file = CreateFileW(wide_of(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool on_disk = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return on_disk;
}

bool is_directory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide_of(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too: without the first test a
    // missing path would pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string own_program() {
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
    // A name cut to fit gives the buffer's size as the length; it is treated as no name.
    if (length == 0 || length >= name.size()) {
        return std::string();
    }
    name.resize(length);
    return utf8_of(name);
}

std::string directory_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) {
        return ".";
    }
    return path.substr(0, separator == 0 || path[separator - 1] == ':' ? separator + 1 : separator);
}

std::string path_in(const std::string& directory, const std::string& name) {
    if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) {
        return directory + name;
    }
    return directory + "\\" + name;
}

std::string program_in(const std::string& directory, const std::string& name) {
    return path_in(directory, name + ".exe");
}

std::optional<std::string> find_on_path(const std::string& name) {
    return program_file(name + ".exe");
}

std::optional<std::string> environment_value(const char* name) {
    const std::wstring wide_name = wide_of(name);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (length == 0) {
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::string>(std::string());
    }
    // The first length counts the terminating zero, the second does not: C:\m gives 5, then 4, and
    // resize drops the rest.
    std::wstring value(length, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
    value.resize(got);
    return utf8_of(value);
}

void set_environment(const char* name, const std::string& value) {
    SetEnvironmentVariableW(wide_of(name).c_str(), wide_of(value).c_str());
}

unsigned long process_number() {
    return GetCurrentProcessId();
}

void write_error(const std::string& text) {
    // Windows' line ends, as the text streams of markmend.exe write them.
    std::string lines;
    for (const char ch : text) {
        if (ch == '\n') {
            lines += '\r';
        }
        lines += ch;
    }
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD wrote = 0;
    // Succeeds only for a console, which takes wide text; a file or pipe gets bytes in the ANSI
    // code page.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = wide_of(lines);
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &wrote, nullptr);
        return;
    }
    const std::string bytes = bytes_in(CP_ACP, wide_of(lines));
    WriteFile(handle, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
}

void install_interrupt_cleanup() {
    // The handler added last is called first, so the files go before the default handler ends the
    // launcher.
    SetConsoleCtrlHandler(on_interruption, TRUE);
}

void set_cleanup_file(cleanup_slot slot, const std::string* path) {
    // The handler reads the string on another thread, so it must not change or go away while it is
    // entered.
    cleanup_files[slot] = path;
}
