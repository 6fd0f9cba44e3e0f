// What the launcher needs of the system: programs started directly (never
// through a shell, so that no argument is read again), pipes, files and the
// environment. Texts are UTF-8 on Windows and bytes elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A file descriptor, or a HANDLE on Windows.
using native_file = std::intptr_t;
// Gives a started program the launcher's own standard stream.
constexpr native_file inherited = -1;

struct child {
    std::intptr_t id = 0; // a process id, or a process HANDLE on Windows
};

// How a program ended: its exit status, or the signal that ended it.
struct program_end {
    bool by_signal = false;
    unsigned long value = 0;
};

inline bool succeeded(const program_end& end) {
    return !end.by_signal && end.value == 0;
}

// Starts `command` (the program, looked up on PATH when its name holds no
// directory, then its arguments) with `in` and `out` as its standard input
// and output. Nothing, and the reason in `error`, when it cannot start.
// From its start until wait_for has seen it end, an interruption of the
// launcher is passed on to it (see install_interrupt_cleanup).
std::optional<child> start_program(const std::vector<std::string>& command, native_file in,
                                   native_file out, std::string& error);
program_end wait_for(child process);

// Runs `command` in the launcher's place: exec on POSIX; on Windows the
// program runs and the launcher ends as it ended. Returns only with the
// reason it could not start.
std::string run_in_place(const std::vector<std::string>& command);

// Ends the launcher as `end` says: with its status, or by its signal (then
// without a core dump).
[[noreturn]] void end_as(const program_end& end);
[[noreturn]] void end_with_status(int status);

struct pipe_ends {
    native_file read = inherited;
    native_file write = inherited;
};
// A pipe whose ends no started program inherits unless given them.
std::optional<pipe_ends> make_pipe(std::string& error);
// Reads `file` to its end and drops what it read.
void drain(native_file file);
void close_file(native_file file);

// Creates `path`, which must not exist, for writing, with the permissions
// that a new file gets.
std::optional<native_file> create_new_file(const std::string& path, std::string& error);
// A response file's arguments as text, read and written as the compilers
// read them (on Windows in the ANSI code page).
std::optional<std::string> read_response_file(const std::string& path);
bool write_response_file(native_file file, const std::string& text);
// Puts `from` in the place of `to` in one step.
bool rename_file(const std::string& from, const std::string& to, std::string& error);
void remove_file(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

// The full name of the running launcher; the directory of a path; a path
// inside a directory; the program `name` in a directory (with ".exe" on
// Windows).
std::string own_program();
std::string directory_of(const std::string& path);
std::string path_in(const std::string& directory, const std::string& name);
std::string program_in(const std::string& directory, const std::string& name);
// The first file `name` (with ".exe" on Windows) in the directories of PATH
// that can be run.
std::optional<std::string> find_on_path(const std::string& name);

// The value of an environment variable: nothing when it is unset.
std::optional<std::string> environment_value(const char* name);
void set_environment(const char* name, const std::string& value);

// A number that differs between processes, for names of temporary files.
unsigned long process_number();

// Writes `text` to standard error as it is.
void write_error(const std::string& text);

// What an interruption (SIGINT, SIGTERM, SIGHUP, SIGQUIT; Ctrl+C or the
// console closing on Windows) must undo before the launcher ends by it:
// files to remove, and (on POSIX) the children that run (start_program). Each slot is
// set and cleared by the run; the texts must live until they are cleared.
enum cleanup_slot {
    cleanup_temporary,
    cleanup_response_file,
    cleanup_pp,
    cleanup_object,
    cleanup_slots
};
void install_interrupt_cleanup();
void set_cleanup_file(cleanup_slot slot, const std::string* path);
