// Runs the built markmend as a user would: a real process with real pipes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct run_result {
    std::string out;
    std::string err;
    int status = -1; // exit status, or -1 when a signal ended the process
    int signal = 0;  // the signal that ended the process, or 0
};

struct run_request {
    std::vector<std::string> args; // after the program name
    // The whole environment of the child; "MORVIKDIR" defaults to the build
    // tree's installation and "LANG" to C unless set here. A value of nullopt
    // leaves the variable undefined.
    std::map<std::string, std::optional<std::string>> env;
    std::string input;           // written to standard input, which is then closed
    std::string cwd;             // empty: the test's own directory
    std::vector<int> closed_fds; // standard descriptors closed in the child: 0, 1 or 2
    std::string stdout_path;     // when set, standard output goes to this file
    std::size_t input_chunk = 0; // when set, the input is fed this many bytes a write
    // When set, sent once the whole input is in and the child waits to read
    // more (it has set its identity), standard input still open.
    int send_signal = 0;
    std::string program = MARKMEND_BINARY;
    // When set, the child runs in this directory as its root (chroot, which
    // needs root): `program` and `cwd` are paths inside it.
    std::string root;
};

run_result run_markmend(const run_request& request);

// Every request of `requests`, up to `at_once` of them running at a time;
// the results in the order of the requests.
std::vector<run_result> run_markmend_all(const std::vector<run_request>& requests, int at_once);

// Waits for the child process `pid` and tells how it ended (out and err empty).
run_result wait_for_exit(pid_t pid);

// Waits until the child is blocked in the system call `number` on the file
// descriptor `fd`, or on any descriptor when `fd` is -1 (as
// /proc/<pid>/syscall shows it). Where `drained` is the writing end of a pipe
// or FIFO that the child reads, also until that pipe is empty: a read seen
// while bytes are still in it may be one that has been woken to take them
// and not yet returned. False if the process ended first or /proc does not
// show system calls.
bool wait_for_syscall(pid_t pid, long number, int fd, int drained = -1);

// A throwaway directory, removed with everything in it at the end of scope.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string file(const std::string& name) const {
        return path + "/" + name;
    }
};

// The result of a shell command: standard error joined to standard output.
struct shell_result {
    int status = -1; // exit status, or -1 when the command did not end normally
    std::string output;
};

// Runs `command` with the shell in the directory `dir`, messages in English.
shell_result run_command(const std::string& dir, const std::string& command);

// Whether the program `name` is on PATH.
bool have_program(const std::string& name);

// "X is not installed (tools/setup.sh installs it)" for the first of
// `programs` that is not on PATH, or an empty text when all are.
std::string missing_program(const std::vector<std::string>& programs);

// Ends the test as skipped, with a message, when a program it runs is missing.
#define SKIP_UNLESS_INSTALLED(...)                                                                 \
    do {                                                                                           \
        const std::string absent = missing_program({__VA_ARGS__});                                 \
        if (!absent.empty()) {                                                                     \
            GTEST_SKIP() << absent;                                                                \
        }                                                                                          \
    } while (false)

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);
