// A plain model of the scanner's rules, byte by byte, with no buffer at all:
// what the scanner must write for an input. The tests and the fuzz target
// hold every engine against it.
#pragma once

#include <string>

// The output for `in` in strip mode (`strip`) or keep-garbage mode.
std::string model_filter(const std::string& in, bool strip);
