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
    bool close_stdout = false;   // start with file descriptor 1 closed
    std::string stdout_path;     // when set, standard output goes to this file
    std::size_t input_chunk = 0; // when set, the input is fed this many bytes a write
    int send_signal = 0; // when set, sent once the crash handler is in place, stdin still open
    std::string program = MARKMEND_BINARY;
};

run_result run_markmend(const run_request& request);

// Waits for the child process `pid` and tells how it ended (out and err empty).
run_result wait_for_exit(pid_t pid);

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

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
