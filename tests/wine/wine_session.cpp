#include "wine_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>

#include <sys/personality.h>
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
        // Every process started from here on, Wine's included, without
        // address randomization, as under setarch -R. Debian's wine64 is no
        // PIE and has no preloader: its brk heap starts at a random place
        // up to 1 GiB above the program, and about once in 7,700 starts it
        // covers 0x7ffe0000, where Wine maps the shared user data page, and
        // the process ends with status 1 before it runs ("failed to map the
        // shared user data"). Without randomization the heap starts right
        // after the program, 0x7d005000, and has 48 MiB to go there.
        const int persona = personality(0xffffffff);
        if (persona == -1 || personality(persona | ADDR_NO_RANDOMIZE) == -1) {
            boot_failure = "cannot turn address randomization off for Wine";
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
        {"WINEDEBUG", "-all,err+all"},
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

namespace {

// "err:virtual:virtual_alloc_first_teb wine: ..." or "0024:err:seh:...".
bool is_wine_line(const std::string& line) {
    std::size_t at = 0;
    while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    at = at > 0 && at < line.size() && line[at] == ':' ? at + 1 : 0;
    return line.compare(at, 4, "err:") == 0 && line.find(':', at + 4) != std::string::npos;
}

} // namespace

std::string without_wine_lines(const std::string& err, std::string& wine_lines) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = err.find('\n', start);
        const std::size_t next = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, next - start);
        (is_wine_line(line) ? wine_lines : kept) += line;
        start = next;
    }
    return kept;
}

run_result run_windows_program(const run_request& request) {
    run_result result = run_markmend(request);
    std::string wine_lines;
    result.err = without_wine_lines(result.err, wine_lines);
    if (!wine_lines.empty()) {
        const std::string& program = request.args.empty() ? request.program : request.args.front();
        std::cerr << "wine, running " << program << ":\n" << wine_lines;
    }
    return result;
}

std::string crlf(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

std::string ansi(const std::string& utf8) {
    std::string result;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if ((byte == 0xc2 || byte == 0xc3) && i + 1 < utf8.size()) {
            result += static_cast<char>(((byte & 0x03) << 6) | (utf8[++i] & 0x3f));
        } else {
            result += utf8[i];
        }
    }
    return result;
}

std::string windows_path(const std::string& unix_path) {
    std::string result = "Z:" + unix_path;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}
