// Runs the real scanner over bytes in memory, for the unit tests.
#pragma once

#include <string>

// Scans `input` in strip or keep-garbage mode and returns what the scanner
// wrote. A stream that cannot be opened, or a scan that does not return 0,
// is a test failure.
std::string scan_in_memory(const std::string& input, bool strip);
