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

// Wine's environment for a run: the throwaway prefix, no debug output, no
// offers of Mono or Gecko, MORVIKDIR undefined.
std::map<std::string, std::optional<std::string>> wine_env();

// The request that runs the Windows program `program` with `args` under Wine
// in `dir`; `env` is added to Wine's own.
run_request wine_request(const std::string& program, const std::vector<std::string>& args,
                         const scratch_dir& dir,
                         const std::map<std::string, std::optional<std::string>>& env = {});

// Runs `request`, a Windows program under Wine. A run that ends with status 1
// and writes nothing at all is run once more: markmend and the driver never
// end so (status 1 always comes with its "Fatal Error: " line), but under a
// heavily loaded machine Wine now and then ends a process so before it runs,
// leaving its files untouched. Each such run is named on standard error.
run_result run_windows_program(const run_request& request);
