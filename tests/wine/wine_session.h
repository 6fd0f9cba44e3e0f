// One throwaway Wine prefix for a whole test run, and Windows programs run
// under Wine in it, without a display.
#pragma once

#include "run_markmend.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Why the Windows tests cannot run here, or an empty text: wine64 or its
// server missing when configuring, or the prefix that would not boot.
std::string wine_missing();
std::string wine_boot_failure();

// Wine's environment for a run: the throwaway prefix, Wine's error messages
// only (its other debug output off), no offers of Mono or Gecko, MORVIKDIR
// undefined.
std::map<std::string, std::optional<std::string>> wine_env();

// The request that runs the Windows program `program` with `args` under Wine
// in `dir`; `env` is added to Wine's own.
run_request wine_request(const std::string& program, const std::vector<std::string>& args,
                         const scratch_dir& dir,
                         const std::map<std::string, std::optional<std::string>>& env = {});

// Runs `request`, a Windows program under Wine (or a shell command that
// starts one). Wine's own error lines ("err:channel:function ...", with or
// without a thread number before them) are taken out of the run's standard
// error and written to the test's log, each with the program's name, so that
// the run's bytes are the program's own and Wine's complaints stay visible.
run_result run_windows_program(const run_request& request);

// Wine's lines taken out of `err` (as run_windows_program does), appended to
// `wine_lines`; what is left is returned.
std::string without_wine_lines(const std::string& err, std::string& wine_lines);

// Every LF as CR LF, as a Windows text stream writes it.
std::string crlf(const std::string& text);

// The ANSI code page of the French and German locales (1252) has the letters
// of the catalogues where Latin-1 has them: UTF-8 text re-encoded so.
std::string ansi(const std::string& utf8);

// A Windows path of a Unix one: Wine's drive Z: is the root.
std::string windows_path(const std::string& unix_path);
