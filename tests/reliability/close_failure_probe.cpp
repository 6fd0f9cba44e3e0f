// Test-only program, never installed:
//
//   close_failure_probe <fd> <program> [<argument>...]
//
// runs <program> with every close() of descriptor <fd> failing with EIO, as
// a file system that reports a lost write only at close does. A seccomp
// filter makes the system call itself fail, so that the C library's own
// close inside fclose fails too, which no preloaded library could reach.
// Exits with status 77 where the filter cannot be installed.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define PROBE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define PROBE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: close_failure_probe <fd> <program> [<argument>...]\n", stderr);
        return 2;
    }
#ifdef PROBE_AUDIT_ARCH
    const auto fd = static_cast<unsigned>(std::atoi(argv[1]));
    // Only this architecture's close with that descriptor (the low half of
    // the argument; descriptors are ints) fails; every other call passes.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PROBE_AUDIT_ARCH, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fd, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::perror("close_failure_probe: seccomp");
        return 77;
    }
    execv(argv[2], argv + 2);
    std::perror("close_failure_probe: exec");
    return 127;
#else
    std::fputs("close_failure_probe: no seccomp filter for this architecture\n", stderr);
    return 77;
#endif
}
