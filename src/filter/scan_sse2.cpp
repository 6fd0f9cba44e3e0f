// The engine of search level 1: SSE2, which every x86-64 has.
#include "filter/byte_search.h"
#include "filter/scan_loop.h"

#ifdef __SSE2__
void scan_sse2(scan_state& at) {
    scan_in_steps<sse2_search>(at);
}
#endif
