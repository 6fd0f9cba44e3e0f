// For the tests and the fuzz target run at one search level, asked for by
// MARKMEND_SEARCH_LEVEL: whether that level runs here.
#pragma once

// Null where the search level asked for (or none) runs on this processor;
// else what it lacks, for a message. Chooses the level.
const char* search_level_missing();

// The level asked for, or -1.
int search_level_asked();
