// What the launcher's end-to-end tests share, on Linux and under Wine: the
// files of a case laid out, the files afterwards, and the stand-in's log.
#pragma once

#include "launcher_cases.h"
#include "run_markmend.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

void PrintTo(const launcher_case& c, std::ostream* out);

// A file of this text in a case stands for a symbolic link to /dev/null.
inline const std::string null_device_link = "-> null device";

std::string replaced(std::string text, const std::string& from, const std::string& to);
// `text` with "{dir}" as the run's directory and "{stage}" as `stage`.
std::string in_place(const std::string& text, const scratch_dir& dir, const std::string& stage);

// Makes the files of `c` in `dir`.
void lay_out(const launcher_case& c, const scratch_dir& dir);
// Every file below `root`, by its path relative to it, with its contents (a
// symbolic link as null_device_link, a FIFO as "<fifo>").
std::map<std::string, std::string> files_below(const std::string& root);
// The stand-in's log at `path`, a line a run, with the temporary names'
// process number and count as "N"; nothing where there is no log.
std::vector<std::string> runs_in(const std::string& path);
void copy_program(const std::string& from, const std::string& to);
// A test's name made of `text`: letters and digits, "_" for the rest.
std::string test_name_of(const char* text);
