// Writing the output: the output buffer, the only place where bytes go to
// output_stream, and the scanner's writes into it, ordinary runs and #line
// directives put there straight from the storage where there is room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The stream that is written: stdout, or the created output file. Start-up
// sets it (open_streams).
extern std::FILE* output_stream;

// Whether descriptor 1 was closed when the process started (set by
// open_closed_standard_descriptors, streams.h): its close is not examined.
extern bool standard_output_was_closed;

// Called, never to return, when output_stream refuses bytes. Start-up points
// it at the fatal "Cannot write file" report; by default it writes a plain
// line to stderr and exits with status 7.
extern void (*on_output_failure)();

// Makes output_stream unbuffered, so that bytes go from the output buffer
// to it directly (with write() where it has a descriptor, not on Windows).
// A file-size limit then fails the write (EFBIG) instead of ending the
// process by SIGXFSZ, so that it is reported as any other write failure.
// open_streams calls it.
void unbuffer_output();

// Output waits in a private buffer and goes to output_stream in large blocks:
// the scanner makes a write for every run and every piece of a #line
// directive, and each should cost no more than a copy. The bytes in
// [output_next, output_end) are free room; write_output fills it.
extern char* output_next;
extern char* output_end;

// write_output where the inline copy does not serve: the first write
// arranges the flush at exit. The bytes join the waiting ones where there is
// room; otherwise the waiting bytes go to output_stream, and then a run of
// direct_output_size or more goes there straight from `bytes`, a shorter one
// into the buffer. Calls on_output_failure if the stream refuses them.
void write_output_through(const char* bytes, std::size_t length);

// Runs of at least this many bytes go to output_stream straight from where
// they are, instead of being copied into the buffer, when no bytes wait
// there (or too many for the run to join them).
constexpr std::size_t direct_output_size = 4096;

// Writes `length` bytes to output_stream (in due course; see flush_output).
inline void write_output(const char* bytes, std::size_t length) {
    if (length < direct_output_size &&
        length <= static_cast<std::size_t>(output_end - output_next)) {
        std::memcpy(output_next, bytes, length);
        output_next += length;
    } else {
        write_output_through(bytes, length);
    }
}

// Makes at least `room` bytes (far less than the buffer) of free room at
// output_next, handing the waiting bytes over where there is less; for a
// scanner that stores into the room itself.
void make_output_room(std::size_t room);

// Hands the waiting bytes to output_stream. The scanner calls it before it
// returns; at process exit, whatever the path, the bytes still waiting are
// handed over too, so that what was written before a failure stays written.
void flush_output();

// The output's room starts at the block size (block_size.h) for `bytes`,
// about as many as the run will write: the input's size, where it is a
// file. Where that is not known (0), the room grows with the bytes written.
void expect_output(std::uint64_t bytes);

// For a crash handler, in signal context. Whether a write of the output is
// in progress: then a crash signal that another process sent is better taken
// once the write has returned and what it wrote is known, and this calls
// `crash` right then; false, and nothing arranged, otherwise.
bool defer_crash_while_writing(void (*crash)());

// For a crash handler, in signal context: writes the output that has been
// decided and not yet written (the bytes waiting in the buffer, or the rest
// of a hand-over in progress) with plain write calls, before the process
// ends without flushing anything. A reader that takes no bytes for some
// seconds is given up on.
void write_output_after_crash();

// Flushes output_stream and closes it, standard output too; false when
// flushing, closing or any earlier write failed. The close of a standard
// output that was closed when the process started is not examined.
bool finish_output();

// Puts the #line form of a marker line into the output: "#line ", then "1" if
// `one`, the `length` bytes at `from`, and a line feed if `line_feed`. The
// bytes at `from` lie in the storage, which may be read past them.
[[gnu::always_inline]] inline void put_directive(const char* from, std::size_t length, bool one,
                                                 bool line_feed) {
    const std::size_t total = 6 + length + (one ? 1 : 0) + (line_feed ? 1 : 0);
#ifdef __SSE2__
    // With room for 64 bytes more the piece is copied 64 bytes at a time;
    // what is copied past its end is overwritten or left in the free room.
    if (static_cast<std::size_t>(output_end - output_next) >= total + 64) {
        char* out = output_next;
        std::memcpy(out, "#line 1", 8); // the '1' stays only for line 0
        out += one ? 7 : 6;
        // The room holds the copy of length rounded up to 64.
        for (std::size_t i = 0; i < length; i += 64) {
            const auto* in = reinterpret_cast<const __m128i*>(from + i);
            auto* to = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(to, _mm_loadu_si128(in));
            _mm_storeu_si128(to + 1, _mm_loadu_si128(in + 1));
            _mm_storeu_si128(to + 2, _mm_loadu_si128(in + 2));
            _mm_storeu_si128(to + 3, _mm_loadu_si128(in + 3));
        }
        out[length] = '\n';
        output_next = out + length + (line_feed ? 1 : 0);
        return;
    }
#else
    if (static_cast<std::size_t>(output_end - output_next) >= total) {
        char* out = output_next;
        std::memcpy(out, "#line 1", 7);
        out += one ? 7 : 6;
        std::memcpy(out, from, length);
        out += length;
        if (line_feed) {
            *out++ = '\n';
        }
        output_next = out;
        return;
    }
#endif
    write_output("#line 1", one ? 7 : 6);
    write_output(from, length);
    if (line_feed) {
        write_output("\n", 1);
    }
}

// Writes an ordinary run from the storage, which may be read past its end.
inline void put_run(const char* from, std::int32_t length) {
#ifdef __SSE2__
    if (length <= 32 && output_end - output_next >= 32) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output_next),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output_next + 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)));
        output_next += length;
        return;
    }
#endif
    write_output(from, static_cast<std::size_t>(length));
}
