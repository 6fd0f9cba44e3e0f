// Runs the real scanner, with the real stream functions, over bytes in
// memory: for the unit tests and the scanner's benchmark. (The fuzz target
// has stand-ins for the stream functions instead, fuzz/memory_streams.h, to
// vary the read sizes and the room in the output buffer.)
#pragma once

#include <cstddef>
#include <string>

// Scans `input` in strip or keep-garbage mode and returns what the scanner
// wrote.
std::string scan_in_memory(const std::string& input, bool strip);

// The same, but only counts the bytes written.
std::size_t scan_in_memory_counted(const std::string& input, bool strip);

// The same as scan_in_memory, but every read gives at most `read_limit`
// bytes, as a pipe may, instead of as many as it asks for.
std::string scan_in_memory_in_reads(const std::string& input, bool strip, std::size_t read_limit);
