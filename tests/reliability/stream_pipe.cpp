// Streams generated text through markmend by pipes, without storing it:
//
//   MORVIKDIR=<installation> stream_pipe <markmend> <input bytes> [<most resident MiB>]
//
// A writer thread feeds markmend's standard input with realistic text made
// piece by piece, while it hashes what markmend must write for it; the main
// thread hashes what markmend writes. Prints the sizes, both hashes, the
// child's peak resident memory and processor time, and the time taken.
// Exits 0 when the output is right and, if a limit is given, the peak
// resident memory stays within it.
#include "realistic_text.h"

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// FNV-1a, 64 bits.
void hash_bytes(std::uint64_t& hash, const char* bytes, std::size_t length) {
    // The hash carries over from call to call, so the result does not depend on how the bytes are
    // cut up; the writer and the reader cut them differently.
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
    }
}

constexpr std::uint64_t hash_start = 0xcbf29ce484222325ull;

// Written by the writer thread alone and read by main only after join(), so it needs no lock.
struct feed_totals {
    std::uint64_t sent = 0;
    std::uint64_t expected_bytes = 0;
    std::uint64_t expected_hash = hash_start;
    bool write_failed = false;
};

// Sends whole batches of at least 1 MiB, so the total can pass `size`: asking for 1 byte still
// sends a full batch, asking for 0 sends nothing. Both ways out close `fd`, which ends the child's
// input.
void feed(int fd, std::uint64_t size, feed_totals& totals) {
    std::uint64_t state = 0x5eed;
    std::string input;
    std::string expected;
    while (totals.sent < size) {
        input.clear();
        expected.clear();
        while (input.size() < (1u << 20)) {
            append_realistic_piece(state, input, expected);
        }
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0) {
                // The totals leave the broken batch out, so main has to look at this flag as well
                // as at the sums.
                totals.write_failed = true;
                close(fd);
                return;
            }
            done += static_cast<std::size_t>(n);
        }
        totals.sent += input.size();
        totals.expected_bytes += expected.size();
        hash_bytes(totals.expected_hash, expected.data(), expected.size());
    }
    close(fd);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: stream_pipe <markmend> <input bytes> [<most resident MiB>]\n");
        return 2;
    }
    const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
    const long most_mib = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    // With the signal ignored, a write to a child that has ended fails with EPIPE and feed() can
    // report it, instead of this program being killed.
    std::signal(SIGPIPE, SIG_IGN);

    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // An ignored signal stays ignored across exec, so the child gets the default back first.
        signal(SIGPIPE, SIG_DFL);
        execl(argv[1], argv[1], static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop the child's ends. Holding out_pipe[1] would keep the read loop from
    // ever seeing the end; holding in_pipe[0] would leave the writer blocked on a full pipe once
    // the child is gone.
    close(in_pipe[0]);
    close(out_pipe[1]);

    feed_totals totals;
    // Feeding needs its own thread: if one thread wrote everything before reading, both pipes
    // could fill and each process would wait for the other.
    std::thread writer(feed, in_pipe[1], size, std::ref(totals));
    std::uint64_t out_bytes = 0;
    std::uint64_t out_hash = hash_start;
    static char chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(out_pipe[0], chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        out_bytes += static_cast<std::uint64_t>(n);
        hash_bytes(out_hash, chunk, static_cast<std::size_t>(n));
    }
    writer.join();
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child along with its status.
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const bool exited_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool output_right = !totals.write_failed && out_bytes == totals.expected_bytes &&
                              out_hash == totals.expected_hash;
    // Linux gives ru_maxrss in KiB, and the division rounds down: 66,500 KiB counts as 64 MiB and
    // passes a limit of 64.
    const long peak_mib = usage.ru_maxrss / 1024;
    const bool memory_flat = most_mib == 0 || peak_mib <= most_mib;
    std::printf("input %" PRIu64 " bytes, output %" PRIu64 " bytes (expected %" PRIu64 ")\n",
                totals.sent, out_bytes, totals.expected_bytes);
    std::printf("output hash %016" PRIx64 ", expected %016" PRIx64 "\n", out_hash,
                totals.expected_hash);
    const double cpu_seconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child ended by a signal shows as a negative number, such as -11 for SIGSEGV.
    std::printf("markmend: exit status %d, peak resident memory %ld MiB, %.1f s, %.0f MiB/s, "
                "%.1f s of processor time\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), peak_mib, seconds,
                static_cast<double>(totals.sent) / (1 << 20) / seconds, cpu_seconds);
    if (!exited_well || !output_right || !memory_flat) {
        std::printf("FAILED:%s%s%s\n", exited_well ? "" : " exit status",
                    output_right ? "" : " output", memory_flat ? "" : " memory");
        return 1;
    }
    std::printf("output right%s\n", most_mib > 0 ? ", memory within the limit" : "");
    return 0;
}
