// For the tests and fuzz targets built at one search level (CMake's
// markmend_scanner_at_level): whether that level runs on this processor.
#pragma once

// Null where the search level this build was made for runs on this
// processor; else what it lacks, for a message. Chooses the level.
const char* search_level_missing();
