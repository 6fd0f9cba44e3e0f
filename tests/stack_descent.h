// A recursion that overflows the stack for real, for the crash tests' probes.
#pragma once

namespace stack_descent_detail {
// Never reached; read at run time so that the recursion has an end as far as
// the compiler can tell.
inline volatile int bottom = -1;
} // namespace stack_descent_detail

// Each frame keeps a buffer alive across the call, so that the recursion can
// be neither folded into a loop nor optimised away.
inline int descend(int depth) {
    if (depth == stack_descent_detail::bottom) {
        return 0;
    }
    volatile char frame[1024];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    return descend(depth + 1) + frame[(depth * 7) % sizeof frame];
}
