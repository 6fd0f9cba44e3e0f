// A stand-in compiler for the launcher's tests, on Linux and under Wine: it
// appends how it was run to the file $FAKE_CC_LOG, one line a run, each
// argument in brackets ("[gcc][-c][a b.c]"; "\" and "]" escaped with "\",
// a line feed as "\n"), a response file's bytes in braces after its name.
// Then, as a compiler would:
//   -E   writes a marker line and a declaration to standard output (and
//        $FAKE_CC_E_BYTES more bytes of comment lines), then ends with
//        $FAKE_CC_E_STATUS, or by the signal $FAKE_CC_E_SIGNAL; a finished
//        output is logged as a line "E done". With $FAKE_CC_E_WAIT_FOR it
//        first logs "E pid " and its process id (not on Windows), then opens
//        that file (a FIFO, to wait for its writer);
//   -c   writes "object" to the -o operand, or to the source's base name
//        with ".o" (the last argument that is no option), then ends with
//        $FAKE_CC_STATUS;
//   else ends with $FAKE_CC_STATUS.
// Response files are split at blanks alone.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == ']' || ch == '}') {
            out += '\\';
        }
        out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    }
    return out;
}

int status_from(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::atoi(value);
}

void log_line(const std::string& line) {
    const char* log = std::getenv("FAKE_CC_LOG");
    if (log == nullptr) {
        return;
    }
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << line << '\n';
}

std::string file_bytes(const std::string& name, bool& found) {
    std::ifstream in(name, std::ios::binary);
    found = bool(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    std::string line;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        line += "[" + escaped(arg) + "]";
        bool found = false;
        if (i > 0 && arg.size() > 1 && arg[0] == '@') {
            const std::string bytes = file_bytes(arg.substr(1), found);
            if (found) {
                line += "{" + escaped(bytes) + "}";
                std::istringstream words(bytes);
                for (std::string word; words >> word;) {
                    args.push_back(word);
                }
                continue;
            }
        }
        if (i > 0) {
            args.push_back(arg);
        }
    }
    log_line(line);

    bool preprocess = false;
    bool compile = false;
    std::string output;
    std::string last_input;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-E") {
            preprocess = true;
        } else if (args[i] == "-c") {
            compile = true;
        } else if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i][0] != '-') {
            last_input = args[i];
        }
    }
    if (preprocess) {
        if (const char* wait_for = std::getenv("FAKE_CC_E_WAIT_FOR")) {
#ifndef _WIN32
            log_line("E pid " + std::to_string(getpid()));
#endif
            std::ifstream opened(wait_for);
        }
        std::printf("# 1 \"%s\"\nint fake;\n", last_input.c_str());
        const char* bytes = std::getenv("FAKE_CC_E_BYTES");
        for (long left = bytes == nullptr ? 0 : std::atol(bytes); left > 0; left -= 64) {
            std::printf("/* %58s */\n", "");
        }
        std::fflush(stdout);
#ifndef _WIN32
        if (const int number = status_from("FAKE_CC_E_SIGNAL")) {
            std::raise(number);
        }
#endif
        log_line("E done");
        return status_from("FAKE_CC_E_STATUS");
    }
    if (compile) {
        if (output.empty()) {
            const std::size_t slash = last_input.find_last_of("/\\");
            output = last_input.substr(slash == std::string::npos ? 0 : slash + 1);
            output = output.substr(0, output.rfind('.')) + ".o";
        }
        const int status = status_from("FAKE_CC_STATUS");
        if (status == 0) {
            std::ofstream(output, std::ios::binary) << "object";
        }
        return status;
    }
    return status_from("FAKE_CC_STATUS");
}
