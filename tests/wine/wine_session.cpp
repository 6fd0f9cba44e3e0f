#include "wine_session.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include <sys/stat.h>

namespace {

const std::string wine64 = WINE64;
const std::string wineserver = WINESERVER;
const std::string desktop_user = WINDOWS_DESKTOP_USER;

// Set by the environment below: a throwaway directory with the Wine prefix
// in it, booted once for the run.
std::unique_ptr<scratch_dir> wine_home;
std::string boot_failure;

// Runs `command` under /bin/sh with Wine's environment, its standard streams
// on /dev/null and in `log`: the Wine server and the services that wineboot
// starts live on and would keep pipes open.
int run_detached(const std::string& command, const std::string& log) {
    run_request request;
    request.program = "/bin/sh";
    request.args = {"-c", "exec " + command + " </dev/null >'" + log + "' 2>&1"};
    request.env = wine_env();
    return run_markmend(request).status;
}

struct wine_environment : ::testing::Environment {
    void SetUp() override {
        if (!wine_missing().empty()) {
            return;
        }
        wine_home = std::make_unique<scratch_dir>();
        if (mkdir(wine_home->file("prefix").c_str(), 0700) != 0) {
            boot_failure = "cannot make the Wine prefix";
            return;
        }
        // One server for every run; it ends at tear-down, or by itself 30 s
        // after its last client should the test die.
        const std::string server_log = wine_home->file("server.log");
        if (run_detached("'" + wineserver + "' -p30", server_log) != 0) {
            boot_failure = "wineserver failed:\n" + read_file(server_log);
            return;
        }
        const std::string boot_log = wine_home->file("boot.log");
        const int booted =
            run_detached("/usr/bin/timeout 300 '" + wine64 + "' wineboot --init", boot_log);
        if (booted != 0) {
            boot_failure = "wineboot ended with status " + std::to_string(booted) +
                           " (124: it ran out of time):\n" + read_file(boot_log);
            return;
        }
        // In the background until the server ends it at tear-down.
        if (file_exists(desktop_user)) {
            run_detached("/bin/sh -c \"'" + wine64 + "' '" + desktop_user + "' &\"",
                         wine_home->file("desktop.log"));
        }
    }
    void TearDown() override {
        if (wine_home) {
            run_detached("'" + wineserver + "' -k", wine_home->file("server.log"));
            wine_home.reset();
        }
    }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new wine_environment);

} // namespace

std::string wine_missing() {
    if (wine64.empty() || wineserver.empty()) {
        return "wine64 and its wineserver (Debian package wine64) were not found when "
               "configuring";
    }
    return "";
}

std::string wine_boot_failure() {
    return boot_failure;
}

std::map<std::string, std::optional<std::string>> wine_env() {
    return {
        {"WINEPREFIX", wine_home ? wine_home->file("prefix") : std::string()},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        {"MORVIKDIR", std::nullopt},
    };
}

run_request wine_request(const std::string& program, const std::vector<std::string>& args,
                         const scratch_dir& dir,
                         const std::map<std::string, std::optional<std::string>>& env) {
    run_request request;
    request.program = wine64;
    request.args = {program};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.env = wine_env();
    for (const auto& [name, value] : env) {
        request.env[name] = value;
    }
    request.cwd = dir.path;
    return request;
}

run_result run_windows_program(const run_request& request) {
    run_result result = run_markmend(request);
    if (result.status == 1 && result.out.empty() && result.err.empty()) {
        std::cerr << "wine: " << request.args.front()
                  << " ended with status 1 and wrote nothing; running it again\n";
        result = run_markmend(request);
    }
    return result;
}
