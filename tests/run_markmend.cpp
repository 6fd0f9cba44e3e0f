/*
 * Starts a program as a child process with its own arguments, environment and pipes, and collects
 * its output and the way it ended. run_markmend prepares what the child needs, forks, feeds the
 * input, drains both outputs and reaps the child through wait_for_exit. Before sending a signal it
 * holds on wait_for_syscall, which polls /proc. run_markmend_all spreads requests over threads
 * that call run_markmend. The other helpers give tests temporary directories, whole-file access
 * and shell commands.
 */
#include "run_markmend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Entries of the request replace the defaults of the same name, and nullopt drops a name. With
// only LANG set to nullopt, the result is MORVIKDIR and PATH, in the map's name order.
std::vector<std::string> child_environment(const run_request& request) {
    std::map<std::string, std::optional<std::string>> values = {
        {"PATH", std::string("/usr/bin:/bin")},
        {"LANG", std::string("C")},
        {"MORVIKDIR", std::string(MARKMEND_STAGE_DIR)},
    };
    for (const auto& [name, value] : request.env) {
        values[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : values) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// A write may take only part of the bytes, so this loops until all are in. Any error but EINTR
// ends it silently, such as EPIPE from a child that has stopped reading.
void write_all(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

} // namespace

run_result run_markmend(const run_request& request) {
    // A child that ends before it has read all its input must not end the
    // test: writing to its input then fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec matters when several runs overlap: a child forked by another thread inherits
    // these ends too, and a writing end left open there would hold back the end of file.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_strings = {request.program};
    argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_strings, which must stay unchanged until execve. Both arrays are
    // built before the fork because allocating in the child of a threaded process can deadlock.
    for (auto& arg : argv_strings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = child_environment(request);
    std::vector<char*> envp;
    for (auto& entry : env_strings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // The copies made by dup2 do not carry close-on-exec, so descriptors 0, 1 and 2 survive
        // execve while the original pipe ends close.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!request.stdout_path.empty()) {
            const int fd = open(request.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
            close(fd);
        }
        // Done after the redirections, so a descriptor listed here ends up closed even if
        // stdout_path had just been put on it.
        for (const int fd : request.closed_fds) {
            close(fd);
        }
        // The root changes before the directory, so cwd is looked up inside the new root, whereas
        // stdout_path was opened above in the old one. The exit status tells which step failed:
        // 126 for the output file, 125 for the root, 127 for the directory or execve.
        if (!request.root.empty() && chroot(request.root.c_str()) != 0) {
            _exit(125);
        }
        if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0) {
            _exit(127);
        }
        // An ignored signal stays ignored across execve, so the default is put back for the
        // program.
        signal(SIGPIPE, SIG_DFL);
        // A signal that dumps core leaves no file behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // With its own copies of the writing ends open, the parent would wait forever for the outputs
    // to end. With the reading end open, it would get no EPIPE.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    if (request.send_signal != 0 || request.input_chunk != 0) {
        // Fed here, blocking, while the output collects in the pipes; the
        // inputs of such runs are small enough for that.
        const std::size_t step = request.input_chunk ? request.input_chunk : request.input.size();
        // An input of 10 bytes with a chunk of 4 goes out as 4, 4 and 2. For an empty input the
        // step may be 0, but then the loop is not entered.
        for (std::size_t at = 0; at < request.input.size(); at += step) {
            write_all(in_fd, request.input.data() + at, std::min(step, request.input.size() - at));
            if (request.input_chunk)
                usleep(20);
        }
        if (request.send_signal != 0) {
            // The input is still open, so the child blocks in read instead of seeing the end of
            // file. It is not reaped before wait_for_exit, so pid still names it even if it has
            // ended.
            wait_for_syscall(pid, SYS_read, 0, in_fd);
            kill(pid, request.send_signal);
        }
        close(in_fd);
        in_fd = -1;
    } else if (request.input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write could deadlock: the child stuck on a full output pipe, the parent stuck
        // on a full input pipe.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char chunk[65536];
    while (out_open || err_open) {
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        // poll skips entries with a negative descriptor, which is also how a closed in_fd drops
        // out.
        if (!out_open)
            fds[0].fd = -1;
        if (!err_open)
            fds[1].fd = -1;
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n =
                write(in_fd, request.input.data() + written, request.input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // A failed write gives up the rest of the input. Closing is what shows the child the
            // end of its input.
            if (n < 0 || written == request.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come with bytes still in the pipe, so reading goes on until read
            // returns 0 or fails.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
                } else {
                    (i == 0 ? out_open : err_open) = false;
                }
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    run_result ended = wait_for_exit(pid);
    ended.out = std::move(result.out);
    ended.err = std::move(result.err);
    return ended;
}

std::vector<run_result> run_markmend_all(const std::vector<run_request>& requests, int at_once) {
    std::vector<run_result> results(requests.size());
    std::vector<std::exception_ptr> failures(requests.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic counter hands each index to one worker, which writes only that slot of
        // results and failures, so no lock is needed and the results keep the order of the
        // requests.
        for (std::size_t i = next++; i < requests.size(); i = next++) {
            try {
                results[i] = run_markmend(requests[i]);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> workers;
    for (int n = 0; n < at_once; ++n) {
        workers.emplace_back(work);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Read only after all workers are joined. An exception does not stop the other requests; the
    // first in request order is thrown on and the rest are dropped.
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    return results;
}

// This reaps the child, so it works once per pid: a second call makes waitpid fail and throws.
run_result wait_for_exit(pid_t pid) {
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    run_result result;
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

bool wait_for_syscall(pid_t pid, long number, int fd, int drained) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (;;) {
        // Emptiness first: bytes only leave the pipe, so a read found
        // blocked after it was empty took them all before.
        int unread = 0;
        const bool empty = drained < 0 || (ioctl(drained, FIONREAD, &unread) == 0 && unread == 0);
        std::ifstream file(path);
        std::string line;
        if (!file || !std::getline(file, line)) {
            return false; // gone, or no such file on this kernel
        }
        long seen = -2;
        unsigned long first_argument = 0;
        // A line starting "0 0x5" parses as call 0 on descriptor 5. The text "running" parses as
        // nothing, so the loop tries again.
        if (empty && std::sscanf(line.c_str(), "%ld 0x%lx", &seen, &first_argument) == 2 &&
            seen == number && (fd == -1 || first_argument == static_cast<unsigned long>(fd))) {
            return true;
        }
        // A zombie or a process whose state shows nothing readable.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        // The process name stands in parentheses and may contain some itself, so the last one is
        // sought; the state letter follows after a space.
        const std::size_t paren = fields.rfind(')');
        if (paren == std::string::npos || fields.compare(paren + 2, 1, "Z") == 0) {
            return false;
        }
        usleep(1000);
    }
}

scratch_dir::scratch_dir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so pattern then holds
    // the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/markmend-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

scratch_dir::~scratch_dir() {
    // Permissions come first, since rm cannot empty a directory that a test made unwritable.
    const std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        // Leftovers in /tmp are harmless.
    }
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty text, just like an empty file.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// The text "a\n\nb\n" gives "a", "" and "b": a final line feed adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool file_exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

shell_result run_command(const std::string& dir, const std::string& command) {
    // If cd fails, the command is not run. The braces make the redirection cover every part of it.
    const std::string line = "export LC_ALL=C; cd '" + dir + "' && { " + command + "; } 2>&1";
    shell_result ran;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return ran;
    }
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        ran.output.append(chunk, n);
    }
    const int status = pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string missing_program(const std::vector<std::string>& programs) {
    for (const std::string& program : programs) {
        if (!have_program(program)) {
            return program + " is not installed (tools/setup.sh installs it)";
        }
    }
    return "";
}
