// Runs markmend, or a shell script that runs it, as a child process with the
// file descriptors that a fault needs, and tells how it ended.
#pragma once

#include "run_markmend.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// How a child ended: its output and error bytes, and its status or signal.
using child_result = run_result;

// The environment every child gets: PATH, LANG=C, MORVIKDIR pointing at the
// build's installation tree and MARKMEND naming the binary under test.
std::vector<std::string> child_environment();

// Runs `/bin/sh -c script` in `cwd` with standard input from /dev/null and
// returns its standard output, standard error and how it ended.
child_result run_shell(const std::string& script, const std::string& cwd);

// Starts `argv` (argv[0] is the program) in `cwd`. Each pair gives a file
// descriptor of this process and the number it gets in the child; every other
// descriptor is closed there, except that a target of -1 closes the number
// given first. SIGPIPE gets its default action and core dumps are off. The
// child's environment is the harness's own (PATH, LANG=C, MORVIKDIR) and the
// entries of `more_env` ("NAME=value"), each in place of the harness's own of
// the same name.
pid_t start_child(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::pair<int, int>>& fds,
                  const std::vector<std::string>& more_env = {});

// Reads `fd` to its end and closes it.
std::string read_to_end(int fd);

// After `signal` was sent to the child: waits until the child has ended
// (true), or has taken the signal and sleeps on (false), as /proc/<pid>/status
// shows it.
bool wait_for_end_after_signal(pid_t pid, int signal);

// Whether the child has ended (a zombie not yet waited for, or gone), as
// /proc/<pid>/stat shows it.
bool has_ended(pid_t pid);

// markmend at every search level, as (name, environment entry for
// start_child): "level 0" to "level 2", each asked for by
// MARKMEND_SEARCH_LEVEL (a level that the processor lacks runs as the
// widest that it has).
std::vector<std::pair<std::string, std::string>> markmend_at_every_level();

// Whether the ELF program at `path` names a dynamic loader (PT_INTERP), which
// a statically linked program does not.
bool has_program_interpreter(const std::string& path);

// True in a build with AddressSanitizer.
bool built_with_address_sanitizer();
