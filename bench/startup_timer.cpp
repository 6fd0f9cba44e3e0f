// Whole-process times of several commands on one input, interleaved: each
// round runs every command once, in turn, each round from the next one on,
// so that a change in the load of the machine, and what one command leaves
// behind for the next, fall on all of them alike.
//
//   startup_timer ROUNDS INPUT OUTPUT NAME [VAR=VALUE...] PROGRAM [ARG...] [-- NAME ...]...
//
// Each run has INPUT as standard input, OUTPUT as standard output and
// /dev/null as standard error. The output of the run before is removed before
// the clock starts: emptying it in the run would make that run pay for the
// pages of its predecessor, and wait for their write-back. An OUTPUT that is
// no regular file (/dev/null) is opened as it is, and never removed. VAR=VALUE words before
// the program are added to its environment, as env(1) would, without a
// process of their own. Prints one line per command: its name, the median
// elapsed and the median CPU time (user and system) in milliseconds. Ends
// with status 1, naming the command, when a run does not end with status 0.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

struct command {
    std::string name;
    std::vector<char*> argv;  // null-terminated
    std::vector<char*> envp;  // null-terminated
    std::vector<double> wall; // ms, one a round
    std::vector<double> cpu;  // ms, one a round
};

double now_ms() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
}

double cpu_ms(const rusage& usage) {
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The commands of argv[4...], separated by "--".
std::vector<command> parse_commands(int argc, char** argv) {
    std::vector<command> commands;
    int at = 4;
    while (at < argc) {
        command c;
        c.name = argv[at++];
        for (char** e = environ; *e != nullptr; ++e) {
            c.envp.push_back(*e);
        }
        while (at < argc && std::strchr(argv[at], '=') != nullptr && argv[at][0] != '=') {
            c.envp.push_back(argv[at++]);
        }
        while (at < argc && std::strcmp(argv[at], "--") != 0) {
            c.argv.push_back(argv[at++]);
        }
        ++at; // the separator
        if (c.argv.empty()) {
            std::fprintf(stderr, "startup_timer: %s names no program\n", c.name.c_str());
            std::exit(2);
        }
        c.argv.push_back(nullptr);
        c.envp.push_back(nullptr);
        commands.push_back(c);
    }
    return commands;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: startup_timer ROUNDS INPUT OUTPUT NAME [VAR=VALUE...] "
                             "PROGRAM [ARG...] [-- NAME ...]...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const char* input = argv[2];
    const char* output = argv[3];
    std::vector<command> commands = parse_commands(argc, argv);

    struct stat existing {};
    const bool device = stat(output, &existing) == 0 && !S_ISREG(existing.st_mode);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, output,
                                     device ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL, 0644);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);

    for (int round = 0; round < rounds; ++round) {
        // Each round starts with the next command: the run after a heavy
        // one (sed on 20 MB) finds the caches cold, and that falls on every
        // command alike.
        for (std::size_t k = 0; k < commands.size(); ++k) {
            command& c = commands[(static_cast<std::size_t>(round) + k) % commands.size()];
            if (!device) {
                unlink(output);
            }
            const double start = now_ms();
            pid_t pid = 0;
            if (posix_spawnp(&pid, c.argv[0], &files, nullptr, c.argv.data(), c.envp.data()) != 0) {
                std::fprintf(stderr, "startup_timer: cannot run %s\n", c.argv[0]);
                return 1;
            }
            int status = 0;
            rusage usage{};
            if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "startup_timer: %s failed (wait status %d)\n", c.name.c_str(),
                             status);
                return 1;
            }
            c.wall.push_back(now_ms() - start);
            c.cpu.push_back(cpu_ms(usage));
        }
    }
    for (const command& c : commands) {
        std::printf("%s\t%.3f\t%.3f\n", c.name.c_str(), median(c.wall), median(c.cpu));
    }
    return 0;
}
