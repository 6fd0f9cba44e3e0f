/*
 * Runs the given compile and, where it makes an object from one source, runs the compiler again to
 * preprocess that source and pipes the result through markmend. run_launcher goes through the
 * steps in order: plan, find markmend, compile, preprocess and filter side by side, rename.
 * markmend writes to a temporary name, which becomes the .pp only after both programs have
 * succeeded, so a half-written result does not get the final name. The cleanup slots point at
 * strings of run_launcher, so that an interruption can remove the same files that the failure
 * paths remove.
 */
#include "launcher/launcher.h"

#include "launcher/command_line.h"
#include "launcher/platform.h"

#include <optional>

namespace {

const char* const usage_message = "No compiler given:\n"
                                  "\tmarkmend-cc <compiler> [<argument>...]";

[[noreturn]] void fail(const std::string& message) {
    write_error(launcher_report(message));
    end_with_status(launcher_fatal_status);
}

std::string how_it_ended(const program_end& end) {
    return (end.by_signal ? "was ended by signal " : "ended with status ") +
           std::to_string(end.value);
}

// markmend beside the launcher, then on PATH. Beside it, in an installation
// tree (bin/ with lib/locale/ next to it) whose MORVIKDIR is unset or
// empty, markmend is given that tree.
struct markmend_program {
    std::string path;
    std::optional<std::string> morvikdir;
};

std::optional<markmend_program> find_markmend() {
    const std::string own = own_program();
    if (!own.empty()) {
        // For /opt/m/bin/markmend-cc, bin is /opt/m/bin and tree is /opt/m, where lib/locale is
        // looked for. An empty own name leaves only PATH.
        const std::string bin = directory_of(own);
        const std::string beside = program_in(bin, "markmend");
        if (is_regular_file(beside)) {
            markmend_program found{beside, std::nullopt};
            const std::optional<std::string> set = environment_value("MORVIKDIR");
            const std::string tree = directory_of(bin);
            if ((!set || set->empty()) && is_directory(path_in(path_in(tree, "lib"), "locale"))) {
                found.morvikdir = tree;
            }
            return found;
        }
    }
    if (std::optional<std::string> on_path = find_on_path("markmend")) {
        return markmend_program{*on_path, std::nullopt};
    }
    return std::nullopt;
}

// Whether every header of -include is there as text, where the compiler
// looks for it first: as named (the working directory), then in the
// directories of -iquote and -I.
bool forced_includes_found(const compile_plan& plan) {
    // With no header of -include the loop does not run and the answer is true, so -fpch-preprocess
    // stays out.
    for (const std::string& header : plan.forced_includes) {
        bool found = is_regular_file(header);
        for (std::size_t i = 0; !found && i < plan.include_dirs.size(); ++i) {
            found = is_regular_file(path_in(plan.include_dirs[i], header));
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// A new file beside `path` for the launcher alone, named after it.
std::optional<native_file> create_beside(const std::string& path, const char* suffix,
                                         std::string& name, std::string& error) {
    // The count goes on from call to call, so the names of one run differ: for a.o.pp in process
    // 4242 first a.o.pp.4242-0.rsp, then a.o.pp.4242-1.tmp. On failure the callers report the last
    // name tried and its error.
    static unsigned long count = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name =
            path + "." + std::to_string(process_number()) + "-" + std::to_string(count++) + suffix;
        if (std::optional<native_file> file = create_new_file(name, error)) {
            return file;
        }
        if (is_regular_file(name)) {
            continue; // another run's
        }
        break;
    }
    return std::nullopt;
}

} // namespace

std::string launcher_report(const std::string& message) {
    return "Morvik markmend-cc - FATAL ERROR: " + message + "\n";
}

int run_launcher(const std::vector<std::string>& argv) {
    // A first argument that starts with '-' means that the compiler was left out, as in
    // markmend-cc -c a.c.
    if (argv.size() < 2 || argv[1].empty() || argv[1][0] == '-') {
        fail(usage_message);
    }
    const std::vector<std::string> command(argv.begin() + 1, argv.end());
    const compile_plan plan = plan_compile(command, read_response_file);
    if (!plan.makes_pp) {
        // run_in_place returns only when the program could not start, so its result is the reason.
        fail("Cannot run " + command[0] + ": " + run_in_place(command));
    }

    const std::string& object = plan.object;
    const std::string pp = object + ".pp";
    // The object and its .pp go together: a run that makes no .pp leaves
    // neither, so that the next build compiles again.
    const auto fail_without_outputs = [&](const std::string& message, const program_end& end) {
        remove_file(pp);
        remove_file(object);
        write_error(launcher_report(message));
        // A program_end{} counts as success and marks a failure of the launcher's own: status 7
        // keeps it from ending with 0. A child's failure is passed on instead.
        if (succeeded(end)) {
            end_with_status(launcher_fatal_status);
        }
        end_as(end);
    };
    const std::optional<markmend_program> markmend = find_markmend();
    if (!markmend) {
        fail_without_outputs("Cannot make " + pp + ": markmend is neither beside " + own_program() +
                                 " nor on PATH",
                             program_end{});
    }

    install_interrupt_cleanup();
    // Entered before the compile starts: once that runs, a .pp from an earlier build may no longer
    // match the object.
    set_cleanup_file(cleanup_pp, &pp);
    std::string error;
    const std::optional<child> compile = start_program(command, inherited, inherited, error);
    if (!compile) {
        remove_file(pp);
        fail("Cannot run " + command[0] + ": " + error);
    }
    const program_end compiled = wait_for(*compile);
    if (!succeeded(compiled)) {
        remove_file(pp);
        end_as(compiled);
    }
    // An object that is no file (-o /dev/null) has no .pp.
    if (!is_regular_file(object)) {
        remove_file(pp);
        return 0;
    }
    // From here an interruption takes the object too, since an object left without its .pp would
    // look finished to the next build.
    set_cleanup_file(cleanup_object, &object);

    std::vector<std::string> preprocess_args = plan.preprocess_args;
    if (plan.pch_preprocess && !forced_includes_found(plan)) {
        preprocess_args.push_back("-fpch-preprocess");
    }
    std::vector<std::string> preprocess = {plan.preprocessor};
    // Stays empty without a response file, which the tests further down rely on.
    std::string response_file;
    if (plan.from_response_file) {
        const std::optional<native_file> file = create_beside(pp, ".rsp", response_file, error);
        if (!file) {
            fail_without_outputs("Cannot create file " + response_file + ": " + error,
                                 program_end{});
        }
        set_cleanup_file(cleanup_response_file, &response_file);
        const bool written = write_response_file(*file, response_file_text(preprocess_args));
        close_file(*file);
        if (!written) {
            remove_file(response_file);
            fail_without_outputs("Cannot write file " + response_file, program_end{});
        }
        preprocess.push_back("@" + response_file);
    } else {
        preprocess.insert(preprocess.end(), preprocess_args.begin(), preprocess_args.end());
    }

    std::string temporary;
    const std::optional<native_file> output = create_beside(pp, ".tmp", temporary, error);
    if (!output) {
        remove_file(response_file);
        fail_without_outputs("Cannot create file " + temporary + ": " + error, program_end{});
    }
    set_cleanup_file(cleanup_temporary, &temporary);
    // Ends the run once the temporary file exists. It does not return, and its callers close the
    // pipe and the output before it removes files.
    const auto fail_step = [&](const std::string& message, const program_end& end) {
        remove_file(temporary);
        if (!response_file.empty()) {
            remove_file(response_file);
        }
        fail_without_outputs(message, end);
    };
    const std::optional<pipe_ends> pipe = make_pipe(error);
    if (!pipe) {
        close_file(*output);
        fail_step("Cannot make " + pp + ": no pipe: " + error, program_end{});
    }
    const std::optional<child> preprocessor =
        start_program(preprocess, inherited, pipe->write, error);
    // The preprocessor has its own copy. While the launcher kept a writing end open, markmend
    // would never see the end of its input.
    close_file(pipe->write);
    if (!preprocessor) {
        close_file(pipe->read);
        close_file(*output);
        fail_step("Cannot run " + plan.preprocessor + ": " + error, program_end{});
    }
    // Set after the preprocessor has started, so that only markmend gets the value.
    if (markmend->morvikdir) {
        set_environment("MORVIKDIR", *markmend->morvikdir);
    }
    const std::optional<child> filter = start_program({markmend->path}, pipe->read, *output, error);
    close_file(*output);
    std::optional<program_end> filtered;
    if (filter) {
        filtered = wait_for(*filter);
    }
    // The launcher holds the pipe's reading end until here: a markmend that
    // failed early leaves the preprocessor no broken pipe to report, since
    // the rest of its output is read and dropped.
    if (!filtered || !succeeded(*filtered)) {
        // Where markmend did not start, nobody else reads the pipe, and a preprocessor with more
        // output than it holds would block, as would the wait for it below.
        drain(pipe->read);
    }
    close_file(pipe->read);
    const program_end preprocessed = wait_for(*preprocessor);
    if (!response_file.empty()) {
        // The preprocessor may read it until it ends, so it goes no earlier.
        remove_file(response_file);
        set_cleanup_file(cleanup_response_file, nullptr);
    }

    if (!filter) {
        fail_step("Cannot make " + pp + ": cannot run " + markmend->path + ": " + error,
                  program_end{});
    }
    // If both programs failed, markmend's end is the one reported and passed on.
    if (!succeeded(*filtered)) {
        fail_step("Cannot make " + pp + ": markmend " + how_it_ended(*filtered), *filtered);
    }
    if (!succeeded(preprocessed)) {
        fail_step("Cannot make " + pp + ": the preprocessor run (-E) " + how_it_ended(preprocessed),
                  preprocessed);
    }
    if (!rename_file(temporary, pp, error)) {
        fail_step("Cannot make " + pp + ": cannot rename " + temporary + ": " + error,
                  program_end{});
    }
    // The slots point at local strings that are gone after the return, and the finished object and
    // .pp must now outlast an interruption.
    for (int slot = 0; slot < cleanup_slots; ++slot) {
        set_cleanup_file(cleanup_slot(slot), nullptr);
    }
    return 0;
}
