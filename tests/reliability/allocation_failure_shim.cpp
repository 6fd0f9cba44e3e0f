// Test-only library, never installed, preloaded into markmend
// (LD_PRELOAD): it counts the calls of the C library's allocation functions
// and makes one of them fail, as exhausted memory would.
//
//   ALLOCATION_SHIM_FAIL=N     the Nth call (from 1, counted from the start of
//                              the process) returns null with ENOMEM
//   ALLOCATION_SHIM_COUNTS=F   at the end of the process, writes to file F
//                              "<calls before main> <calls in all>\n"
//
// C++'s operator new and Qt allocate through these functions, so every
// allocation of the run is counted. free is the C library's own.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

std::atomic<unsigned long> calls{0};
unsigned long calls_before_main = 0;
// Calls made by the shim itself, while looking up the C library's start-up,
// are neither counted nor failed.
thread_local bool inside_shim = false;

unsigned long failing_call() {
    // Read on the first call: allocations come before any constructor.
    static const unsigned long number = [] {
        const char* value = std::getenv("ALLOCATION_SHIM_FAIL");
        return value == nullptr ? 0UL : std::strtoul(value, nullptr, 10);
    }();
    return number;
}

// True when this call is to fail.
bool fails() {
    if (inside_shim) {
        return false;
    }
    const unsigned long number = ++calls;
    if (number == failing_call()) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

// Writes the decimal digits of `value`, then `end`, with no allocation.
void write_number(int fd, unsigned long value, char end) {
    char digits[24];
    std::size_t at = sizeof digits;
    digits[--at] = end;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    ssize_t ignored = write(fd, digits + at, sizeof digits - at);
    (void)ignored;
}

__attribute__((destructor)) void write_counts() {
    const char* path = std::getenv("ALLOCATION_SHIM_COUNTS");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        write_number(fd, calls_before_main, ' ');
        write_number(fd, calls.load(), '\n');
        close(fd);
    }
}

using main_function = int (*)(int, char**, char**);
main_function program_main = nullptr;

int counted_main(int argc, char** argv, char** env) {
    calls_before_main = calls.load();
    return program_main(argc, argv, env);
}

} // namespace

extern "C" {

void* malloc(std::size_t size) {
    return fails() ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    return fails() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) {
    return fails() ? nullptr : __libc_realloc(old, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return fails() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return fails() ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    if (fails()) {
        return ENOMEM;
    }
    void* memory = __libc_memalign(alignment, size);
    if (memory == nullptr) {
        return ENOMEM;
    }
    *result = memory;
    return 0;
}

void* valloc(std::size_t size) {
    return fails() ? nullptr : __libc_valloc(size);
}

void* pvalloc(std::size_t size) {
    return fails() ? nullptr : __libc_pvalloc(size);
}

// The C library's start-up, wrapped to note how many calls came before main.
int __libc_start_main(main_function main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
    using start_main =
        int (*)(main_function, int, char**, void (*)(), void (*)(), void (*)(), void*);
    inside_shim = true;
    const auto real = reinterpret_cast<start_main>(dlsym(RTLD_NEXT, "__libc_start_main"));
    inside_shim = false;
    program_main = main;
    return real(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
}
