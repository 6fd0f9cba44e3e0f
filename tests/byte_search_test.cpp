// The byte searches of the plain and the SSE2 engines, against the answer
// itself: the byte looked for at every offset of a block from every
// alignment of the start, and the end of the valid bytes likewise. The bytes
// around it take every other value, so that a search that stops early or
// too late shows. (The AVX2 engine's searches are its own; the scanner's
// tests at level 2 put every byte they look for at every offset of their
// steps.)
#include "filter/byte_search.h"
#include "filter/marker_line.h"
#include "filter/scan_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Starts at every offset of a 64-byte block; targets up to past one step of
// the widest search (512 bytes) and its tail.
constexpr std::size_t alignments = 64;
constexpr std::size_t reach = 700;

// A storage as the scanner's: 64-byte aligned, the searched bytes, then the
// end bytes and the slack, all set.
struct test_storage {
    std::vector<char> bytes;
    char* base;
};

test_storage make_storage() {
    test_storage storage{std::vector<char>(64 + alignments + reach + 2 + search_slack, '\0'),
                         nullptr};
    const auto address = reinterpret_cast<std::uintptr_t>(storage.bytes.data());
    storage.base = storage.bytes.data() + ((64 - address % 64) % 64);
    return storage;
}

// Fills [from, from + length) with the bytes that `allowed` keeps, cycling
// through all byte values, and ends it with two NUL bytes.
template <typename keep> void fill(char* from, std::size_t length, keep allowed) {
    unsigned value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        do {
            value = (value + 37) % 256;
        } while (!allowed(static_cast<char>(value)));
        from[i] = static_cast<char>(value);
    }
    from[length] = '\0';
    from[length + 1] = '\0';
}

// For every start alignment and every target offset, puts each of `targets`
// at the offset into bytes that `allowed` keeps and compares `search` with the
// plain answer, the target itself. Then with no target: the first end byte.
template <typename keep, typename run>
void check_search(const char* name, std::initializer_list<char> targets, keep allowed, run search) {
    test_storage storage = make_storage();
    for (std::size_t align = 0; align < alignments; ++align) {
        char* start = storage.base + align;
        fill(start, reach, allowed);
        for (std::size_t at = 0; at < reach; ++at) {
            const char kept = start[at];
            for (const char target : targets) {
                start[at] = target;
                const char* found = search(start, start + reach);
                ASSERT_EQ(found - start, static_cast<std::ptrdiff_t>(at))
                    << name << ": start at " << align << " of a block, byte "
                    << static_cast<int>(static_cast<unsigned char>(target)) << " at " << at;
            }
            start[at] = kept;
        }
        // The end of the valid bytes at every offset.
        for (std::size_t end = 0; end < reach; ++end) {
            const char kept = start[end];
            start[end] = '\0';
            ASSERT_EQ(search(start, start + end) - start, static_cast<std::ptrdiff_t>(end))
                << name << ": start at " << align << ", end at " << end;
            start[end] = kept;
        }
    }
}

bool not_hash_or_nul(char c) {
    return c != '#' && c != '\0';
}

template <class search> class byte_search : public testing::Test {};

#ifdef __SSE2__
using searches = testing::Types<plain_search, sse2_search>;
#else
using searches = testing::Types<plain_search>;
#endif

class search_names {
  public:
    template <class search> static std::string GetName(int) {
        return std::is_same_v<search, plain_search> ? "plain" : "sse2";
    }
};

TYPED_TEST_SUITE(byte_search, searches, search_names);

TYPED_TEST(byte_search, hash_or_nul) {
    check_search("hash_or_nul", {'#', '\0'}, not_hash_or_nul,
                 [](const char* p, const char*) { return TypeParam::hash_or_nul(p); });
}

// The candidates inside a marker line: every byte not above the limit
// (unsigned), and a backslash where asked for.
TYPED_TEST(byte_search, quote_candidates) {
    const auto above = [](char c) { return static_cast<unsigned char>(c) > '"'; };
    check_search(
        "candidate<'\"', false>", {'"', ' ', '\t', '\r', '\n', '\0', '\x01'}, above,
        [](const char* p, const char*) { return TypeParam::template candidate<'"', false>(p); });
}

TYPED_TEST(byte_search, name_candidates) {
    const auto above = [](char c) { return static_cast<unsigned char>(c) > '"' && c != '\\'; };
    check_search(
        "candidate<'\"', true>", {'"', '\\', '\n', '\0', '!'}, above,
        [](const char* p, const char*) { return TypeParam::template candidate<'"', true>(p); });
}

TYPED_TEST(byte_search, line_feed_candidates) {
    const auto above = [](char c) { return static_cast<unsigned char>(c) > '\n'; };
    check_search(
        "candidate<'\\n', false>", {'\n', '\t', '\0'}, above,
        [](const char* p, const char*) { return TypeParam::template candidate<'\n', false>(p); });
}

// The line feed passes NUL bytes up to the end of the valid bytes, where
// there is none it answers null; here the answer is the end itself.
TYPED_TEST(byte_search, line_feed_past_nul_bytes) {
    const auto no_line_feed = [](char c) { return c != '\n'; };
    check_search("line_feed_past_nul", {'\n'}, no_line_feed, [](const char* p, const char* end) {
        const char* found = in_blocks<TypeParam>::line_feed_past_nul(p, end);
        return found == nullptr ? end : found;
    });
}

TYPED_TEST(byte_search, digits) {
    check_search("skip_digits", {'/', ':', ' ', '\0', '\x80'}, is_digit,
                 [](const char* p, const char*) { return TypeParam::skip_digits(p); });
}

} // namespace
