// markmend-cc: a compiler launcher. `markmend-cc COMPILER ARGS...` runs the
// compile exactly as given; where it compiles one C or C++ source to an
// object OBJ, it then preprocesses the source with the same command (-E in
// place of -c, without the dependency-file options) through markmend into
// OBJ.pp. Every other command runs untouched.
#pragma once

#include <string>
#include <vector>

// The launcher's reports: "Morvik markmend-cc - FATAL ERROR: <message>\n".
inline constexpr int launcher_fatal_status = 7;
std::string launcher_report(const std::string& message);

// One run. `argv` holds the launcher's own name first. Returns the exit
// status, or ends the process as a child ended (by its signal).
int run_launcher(const std::vector<std::string>& argv);
