/*
 * Loops on write until every byte is taken, going through poll while the descriptor is full; a
 * zero return, a timeout or another error drops the rest.
 */
#include "diagnostics/error_bytes.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

void write_error_whole(const char* bytes, std::size_t length, int wait_ms) {
    while (length > 0) {
        const ssize_t put = write(STDERR_FILENO, bytes, length);
        if (put > 0) {
            bytes += put;
            length -= static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{STDERR_FILENO, POLLOUT, 0};
            // Each wait gets the whole wait_ms again, so a slow reader can stretch the total.
            const int ready = poll(&room, 1, wait_ms);
            if (ready > 0 || (ready < 0 && errno == EINTR)) {
                continue;
            }
        }
        return;
    }
}
