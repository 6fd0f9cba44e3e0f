/*
 * Starts programs, awaits them and handles files with POSIX calls, and undoes the run's traces
 * when a signal interrupts it. start_program enters a child in running_children and wait_for takes
 * it out; both do so with the interruptions blocked, because on_interruption reads that array and
 * cleanup_files at any moment. The handler passes the signal to the children, removes the files,
 * and then lets the signal end the launcher. Failures come back as an empty result or false, with
 * the system's text in error where the caller gives one.
 */
#include "launcher/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The pointers lead into the strings of command, which must therefore outlive the array and stay
// unchanged. The null pointer marks the end of the list for exec and posix_spawnp.
std::vector<char*> argv_of(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// What an interruption undoes: read by the handler, so plain pointers and
// ids, set before the handler can need them.
const char* volatile cleanup_files[cleanup_slots];
// The children started and not yet reaped; at most two run at a time.
volatile pid_t running_children[2];

const int interruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Built from the list that the handlers are installed for, so that blocking this set holds back
// each signal that can run the handler.
sigset_t interruption_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : interruptions) {
        sigaddset(&set, number);
    }
    return set;
}

// Puts `pid` into the slot that holds `from`. Called with the interruptions
// blocked, so that the handler sees either no child or the whole pid.
void replace_running_child(pid_t from, pid_t pid) {
    // 0 marks a free slot: (0, 501) enters a child and (501, 0) takes it out.
    for (volatile pid_t& slot : running_children) {
        if (slot == from) {
            slot = pid;
            return;
        }
    }
}

void on_interruption(int number) {
    for (const volatile pid_t& pid : running_children) {
        // kill with 0 would signal the launcher's whole process group, so free slots are passed
        // over.
        if (pid > 0) {
            kill(pid, number);
        }
    }
    for (const char* volatile& file : cleanup_files) {
        if (file != nullptr) {
            unlink(file);
        }
    }
    // Blocked while the handler runs: delivered, with its default action,
    // as the handler returns.
    signal(number, SIG_DFL);
    raise(number);
}

bool write_bytes(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One write may take only a part: of 100000 bytes, 65536 taken leave 34464 for the next
        // round.
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += std::size_t(wrote);
    }
    return true;
}

} // namespace

std::optional<child> start_program(const std::vector<std::string>& command, native_file in,
                                   native_file out, std::string& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in != inherited) {
        // The copy made by dup2 stays open in the child, while a pipe end itself closes at exec by
        // its O_CLOEXEC.
        posix_spawn_file_actions_adddup2(&actions, int(in), STDIN_FILENO);
    }
    if (out != inherited) {
        posix_spawn_file_actions_adddup2(&actions, int(out), STDOUT_FILENO);
    }
    std::vector<char*> argv = argv_of(command);
    // An interruption between the start and the child's entry in
    // running_children would end the launcher and leave the child running:
    // the interruptions wait until it is entered. The child gets the mask
    // that the launcher had.
    const sigset_t blocked = interruption_set();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &blocked, &mask);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int failure = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failure == 0) {
        replace_running_child(0, pid);
    }
    // An interruption that arrived meanwhile is delivered here and finds the child entered.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (failure != 0) {
        error = std::strerror(failure);
        return std::nullopt;
    }
    return child{pid};
}

program_end wait_for(child process) {
    const pid_t pid = pid_t(process.id);
    // The child is taken out of running_children only once it has ended and
    // before it is reaped: until then its pid cannot name another process.
    siginfo_t ended;
    // WNOWAIT leaves the ended child unreaped. The interruptions are not blocked during this wait,
    // which can be long.
    while (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) {
            return {false, 127};
        }
    }
    const sigset_t blocked = interruption_set();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &blocked, &mask);
    replace_running_child(pid, 0);
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (reaped < 0) {
        return {false, 127};
    }
    // exit(3) becomes {false, 3}, and a child ended by SIGKILL {true, 9}.
    if (WIFSIGNALED(status)) {
        return {true, static_cast<unsigned long>(WTERMSIG(status))};
    }
    return {false, static_cast<unsigned long>(WEXITSTATUS(status))};
}

std::string run_in_place(const std::vector<std::string>& command) {
    std::vector<char*> argv = argv_of(command);
    execvp(argv[0], argv.data());
    return std::strerror(errno);
}

void end_as(const program_end& end) {
    if (!end.by_signal) {
        end_with_status(int(end.value & 0xff));
    }
    const int number = int(end.value);
    // The child has dumped its core, if any; the launcher's would only hide it.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // With a handler in place, or the signal ignored or blocked, raise would return and leave the
    // launcher running.
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
    // Reached only if the signal did not end the process: 15 gives the status 143, as shells
    // report it.
    end_with_status(128 + number);
}

void end_with_status(int status) {
    // Neither destructors nor buffered streams get their turn, so files must be removed before the
    // call.
    _exit(status);
}

std::optional<pipe_ends> make_pipe(std::string& error) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return pipe_ends{ends[0], ends[1]};
}

void drain(native_file file) {
    char buffer[65536];
    while (true) {
        const ssize_t got = read(int(file), buffer, sizeof buffer);
        // The end comes only when every writing end is closed, the launcher's own included.
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return;
        }
    }
}

void close_file(native_file file) {
    close(int(file));
}

std::optional<native_file> create_new_file(const std::string& path, std::string& error) {
    // O_EXCL makes an existing name an error instead of opening that file. With a umask of 022,
    // 0666 becomes 0644.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return fd;
}

bool write_response_file(native_file file, const std::string& text) {
    return write_bytes(int(file), text);
}

std::optional<std::string> read_response_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Half the arguments would give a wrong plan, so a failed read gives nothing. This is also
        // where a directory ends up: it opens, but cannot be read.
        if (got < 0) {
            close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, std::size_t(got));
    }
    close(fd);
    return bytes;
}

bool rename_file(const std::string& from, const std::string& to, std::string& error) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void remove_file(const std::string& path) {
    unlink(path.c_str());
}

bool is_regular_file(const std::string& path) {
    struct stat info;
    // stat follows links, so a link to a file counts; /dev/null is a device and does not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string own_program() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long name without notice, so a full buffer counts as failure; find_markmend
    // then turns to PATH.
    if (length <= 0 || std::size_t(length) >= sizeof buffer) {
        return std::string();
    }
    return std::string(buffer, std::size_t(length));
}

std::string directory_of(const std::string& path) {
    // "/usr/bin/cc" gives "/usr/bin", "/cc" gives "/", and a bare "cc" gives ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string path_in(const std::string& directory, const std::string& name) {
    return directory + "/" + name;
}

std::string program_in(const std::string& directory, const std::string& name) {
    return path_in(directory, name);
}

std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    const std::string list = path;
    std::size_t start = 0;
    // The <= lets an empty last entry count: in "/bin:" the second round starts at 5, the length,
    // and looks in the current directory.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        // An empty entry is the current directory.
        const std::string directory = end == start ? "." : list.substr(start, end - start);
        const std::string candidate = program_in(directory, name);
        if (is_regular_file(candidate) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void set_environment(const char* name, const std::string& value) {
    // The 1 replaces a value already there, such as the empty MORVIKDIR that find_markmend treats
    // as unset.
    setenv(name, value.c_str(), 1);
}

unsigned long process_number() {
    return static_cast<unsigned long>(getpid());
}

void write_error(const std::string& text) {
    write_bytes(STDERR_FILENO, text);
}

void install_interrupt_cleanup() {
    for (const int number : interruptions) {
        struct sigaction action;
        sigaction(number, nullptr, &action);
        // An interruption that the caller ignores stays ignored, for the
        // children too.
        if (action.sa_handler == SIG_IGN) {
            continue;
        }
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_interruption;
        // Holds the other interruptions back while the handler runs, so that one cleanup is not
        // entered in the middle of another.
        action.sa_mask = interruption_set();
        sigaction(number, &action, nullptr);
    }
}

void set_cleanup_file(cleanup_slot slot, const std::string* path) {
    // The handler reads this pointer directly, so the string must be complete before it is entered
    // and unchanged while it is.
    cleanup_files[slot] = path == nullptr ? nullptr : path->c_str();
}
