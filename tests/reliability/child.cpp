/*
 * Starts child processes by fork and execve with a fixed environment and chosen descriptors,
 * collects what they write, and reads /proc to see how far they have got. run_shell does the whole
 * round on top of start_child: pipes, start, reading, waiting. A caller of start_child that reads
 * a pipe itself must first close its own copy of the write end, or read_to_end never sees the end.
 */
#include "child.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Nothing is inherited from this process's environment, so the caller's locale or preloads do not
// reach the child.
std::vector<std::string> child_environment() {
    return {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C",
            std::string("MORVIKDIR=") + MARKMEND_STAGE_DIR,
            std::string("MARKMEND=") + MARKMEND_BINARY};
}

pid_t start_child(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::pair<int, int>>& fds,
                  const std::vector<std::string>& more_env) {
    std::vector<std::string> env = child_environment();
    for (const std::string& entry : more_env) {
        // The name keeps its '=', so LANG=fr replaces LANG=C but would leave an entry such as
        // LANGUAGE=en alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& own) { return own.rfind(name, 0) == 0; }),
                  env.end());
        env.push_back(entry);
    }
    std::vector<char*> argv_pointers;
    for (const std::string& arg : argv) {
        argv_pointers.push_back(const_cast<char*>(arg.c_str()));
    }
    argv_pointers.push_back(nullptr);
    // Pointers are taken only now that env is complete, since a later push_back could move the
    // strings.
    std::vector<char*> env_pointers;
    for (const std::string& entry : env) {
        env_pointers.push_back(const_cast<char*>(entry.c_str()));
    }
    env_pointers.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid > 0) {
        return pid;
    }
    // In the child: first move every descriptor out of the way of the
    // targets, then put each in place, then close all others.
    std::vector<std::pair<int, int>> moved;
    // F_DUPFD gives the lowest free number from 100 up. With the pairs {4, 0} and {0, 1}, placing
    // 4 on 0 directly would destroy the source of the second pair. A pair {2, -1} becomes (-1, 2),
    // which closes 2.
    for (const auto& [from, to] : fds) {
        moved.emplace_back(to < 0 ? -1 : fcntl(from, F_DUPFD, 100), to < 0 ? from : to);
    }
    for (const auto& [from, to] : moved) {
        if (from < 0) {
            close(to);
        } else {
            // dup2 leaves close-on-exec unset on the new number, so descriptors opened with
            // O_CLOEXEC survive the execve here.
            dup2(from, to);
        }
    }
    // This also closes the copies from 100 up. Numbers 0 to 2 stay as inherited unless a pair
    // names them.
    for (int fd = 3; fd < 1024; ++fd) {
        bool wanted = false;
        for (const auto& [from, to] : moved) {
            wanted = wanted || (from >= 0 && to == fd);
        }
        if (!wanted) {
            close(fd);
        }
    }
    // An ignored signal stays ignored across execve, so the default has to be restored here.
    signal(SIGPIPE, SIG_DFL);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
        // _exit runs no exit handlers and flushes none of the stdio buffers copied from the
        // parent.
        _exit(127);
    }
    execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    _exit(127);
}

std::string read_to_end(int fd) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // An error other than EINTR ends the reading like an end of file, and the bytes so far
            // are returned.
            break;
        }
    }
    close(fd);
    return bytes;
}

child_result run_shell(const std::string& script, const std::string& cwd) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = start_child({"/bin/sh", "-c", script}, cwd,
                                  {{null_input, 0}, {out_pipe[1], 1}, {err_pipe[1], 2}});
    close(null_input);
    // While this process holds a write end, the pipe never reports its end and the loop below
    // would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    std::string collected[2];
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    char chunk[65536];
    // Both pipes are drained together: a child blocked on a full error pipe would never finish its
    // output. The loop lasts until each write end is closed, including those held by background
    // processes of the script.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come without POLLIN; the read then returns 0 and closes the pipe.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
                if (n > 0) {
                    collected[i].append(chunk, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, and the outer loop ends once both are -1.
                    fds[i].fd = -1;
                }
            }
        }
    }
    child_result result = wait_for_exit(pid);
    result.out = collected[0];
    result.err = collected[1];
    return result;
}

bool wait_for_end_after_signal(pid_t pid, int signal) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    // The masks are hexadecimal with signal n at bit n - 1, so signal 11 is 0x400.
    const unsigned long long bit = 1ull << (signal - 1);
    for (;;) {
        std::ifstream file(path);
        if (!file) {
            return true; // already reaped
        }
        char state = '?';
        unsigned long long pending = 0;
        std::string line;
        while (std::getline(file, line)) {
            if (line.rfind("State:", 0) == 0) {
                state = line[line.find_first_not_of(" \t", 6)];
            } else if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                // A signal may be pending for the thread or for the whole process, so both masks
                // are merged.
                pending |= std::stoull(line.substr(7), nullptr, 16);
            }
        }
        if (state == 'Z' || state == 'X') {
            return true;
        }
        // A sleeping child with the signal still pending has not acted on it yet, so it is looked
        // at again every millisecond, with no time limit.
        if (state == 'S' && (pending & bit) == 0) {
            return false;
        }
        usleep(1000);
    }
}

bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    // The program name stands in parentheses and may itself hold ')' or spaces, so the last ')' is
    // sought; the state letter comes two characters after it. A process that is gone gives an
    // empty line and counts as ended.
    const std::size_t paren = fields.rfind(')');
    return paren == std::string::npos || fields.compare(paren + 2, 1, "Z") == 0;
}

std::vector<std::pair<std::string, std::string>> markmend_at_every_level() {
    std::vector<std::pair<std::string, std::string>> levels;
    for (const char* level : {"0", "1", "2"}) {
        levels.emplace_back(std::string("level ") + level,
                            std::string("MARKMEND_SEARCH_LEVEL=") + level);
    }
    return levels;
}

bool has_program_interpreter(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) {
        return false;
    }
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        // Entries are read at a fixed step of 56 bytes: with a table at 64, entry 2 is at 176. A
        // failed read gives false, the same answer as for a static program.
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) {
            return false;
        }
        if (segment.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

// GCC defines the macro, Clang answers through __has_feature. That test is nested because a
// preprocessor without __has_feature could not parse it in the same condition.
bool built_with_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
