// The floor of the method: reads standard input in blocks of 128 KiB, looks
// for '#' and for NUL with one memchr pass each over every block, and writes
// the block to standard output unchanged. A filter that must find both bytes
// in every block cannot do less; bench/compare counts its instructions as the
// reference line beside markmend's.

#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace {

// Every occurrence of `byte` in [from, end), found by memchr.
std::size_t count_byte(const char* from, const char* end, int byte) {
    std::size_t found = 0;
    while (from < end) {
        const void* at = std::memchr(from, byte, static_cast<std::size_t>(end - from));
        if (at == nullptr) {
            break;
        }
        ++found;
        from = static_cast<const char*>(at) + 1;
    }
    return found;
}

} // namespace

int main() {
    static char block[128 * 1024];
    std::size_t seen = 0;
    for (;;) {
        const ssize_t got = read(0, block, sizeof block);
        if (got <= 0) {
            break;
        }
        const char* end = block + got;
        seen += count_byte(block, end, '#') + count_byte(block, end, '\0');
        for (const char* p = block; p < end;) {
            const ssize_t put = write(1, p, static_cast<std::size_t>(end - p));
            if (put <= 0) {
                return 1;
            }
            p += put;
        }
    }
    // The counts are used, so that the searches stay in the program.
    return seen == static_cast<std::size_t>(-1) ? 1 : 0;
}
