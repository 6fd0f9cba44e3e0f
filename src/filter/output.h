// The scanner's writes: ordinary runs and #line directives, put into the
// output buffer of streams.h straight from the storage where there is room.
#pragma once

#include "filter/byte_search.h"
#include "filter/streams.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Puts the #line form of a marker line into the output: "#line ", then "1" if
// `one`, the `length` bytes at `from`, and a line feed if `line_feed`. The
// bytes at `from` lie in the storage, which may be read past them.
SCAN_ALWAYS_INLINE void put_directive(const char* from, std::size_t length, bool one,
                                      bool line_feed) {
    const std::size_t total = 6 + length + (one ? 1 : 0) + (line_feed ? 1 : 0);
#if SCAN_WITH_SSE2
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
#if SCAN_WITH_SSE2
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
