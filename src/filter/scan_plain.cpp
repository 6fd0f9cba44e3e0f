// The engine of search level 0: plain loops, for every processor.
#include "filter/byte_search.h"
#include "filter/scan_loop.h"

void scan_plain(scan_state& at) {
    scan_in_steps<plain_search>(at);
}
