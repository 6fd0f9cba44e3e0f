// How large the blocks are that a run reads its input in and writes its
// output in: small while the run is short, large once it shows itself long.
// Each page of a block costs a page fault the first time it is touched
// (some 2 microseconds), and each block a system call: a short run touches
// few pages, a long one moves its bytes in few calls.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t first_block_size = 64 * 1024;
constexpr std::size_t largest_block_size = 256 * 1024;
constexpr std::uint64_t block_growth = 32;

// The block size for a run that has moved `bytes` so far, or will move
// them in all where that is known: it doubles from first_block_size, up to
// largest_block_size, wherever `bytes` fill block_growth blocks of it, the
// point where the faults of a larger block cost what its fewer calls save:
// 64 KiB below 2 MiB, 128 KiB below 4 MiB, 256 KiB from there on.
constexpr std::size_t block_size_for(std::uint64_t bytes) {
    std::size_t size = first_block_size;
    while (size < largest_block_size && bytes >= block_growth * size) {
        size *= 2;
    }
    return size;
}
