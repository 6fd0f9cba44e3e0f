// The message catalogues as a user meets them: the language chosen from the
// environment, every report in French and German, the fallbacks to English,
// broken catalogues, and a catalogue built here whose entries only match when
// context, source text and translator comment are passed exactly.

#include "catalogue_files.h"
#include "language_texts.h"
#include "run_markmend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using environment = std::map<std::string, std::optional<std::string>>;

// A MORVIKDIR of its own whose lib/locale holds what the test puts there.
std::string make_installation(const scratch_dir& scratch, const std::string& name = "install") {
    const std::string root = scratch.file(name);
    for (const std::string& dir : {root, root + "/lib", root + "/lib/locale"}) {
        if (mkdir(dir.c_str(), 0755) != 0) {
            throw std::runtime_error("cannot create " + dir);
        }
    }
    return root;
}

} // namespace

// The language follows the locale variables the way Qt reads them, and a
// locale without a catalogue of its own takes its language's.
TEST(translations, locale_variables_choose_the_language) {
    const std::optional<std::string> unset;
    struct locale_case {
        const char* description;
        environment env;
        const language_texts& language;
    };
    const std::vector<locale_case> cases = {
        {"French", {{"LANG", "fr_FR.UTF-8"}}, french},
        {"German", {{"LANG", "de_DE.UTF-8"}}, german},
        {"Canadian French takes the French catalogue", {{"LANG", "fr_CA.UTF-8"}}, french},
        {"Austrian German takes the German catalogue", {{"LANG", "de_AT.UTF-8"}}, german},
        {"a bare language name", {{"LANG", "fr"}}, french},
        {"C", {{"LANG", "C"}}, english},
        {"POSIX", {{"LANG", "POSIX"}}, english},
        {"no locale variable at all", {{"LANG", unset}}, english},
        {"a language without a catalogue", {{"LANG", "ja_JP.UTF-8"}}, english},
        {"LC_ALL over LANG", {{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}}, german},
        {"LC_ALL=C over LANG", {{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "C"}}, english},
        {"LC_ALL over LANG=C", {{"LANG", "C"}, {"LC_ALL", "fr_FR.UTF-8"}}, french},
        {"LC_MESSAGES over LANG",
         {{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}},
         german},
        {"LC_ALL over LC_MESSAGES",
         {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}},
         french},
        {"LANGUAGE over LANG", {{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "de:fr"}}, german},
        {"LANGUAGE is not read under C", {{"LANG", "C"}, {"LANGUAGE", "de"}}, english},
        {"LANGUAGE over a locale without a catalogue",
         {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr"}},
         french},
        {"LANGUAGE alone is not read", {{"LANG", unset}, {"LANGUAGE", "fr"}}, english},
        {"an empty LC_ALL counts as unset", {{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", ""}}, french},
        {"LC_CTYPE and LC_NUMERIC play no part",
         {{"LANG", "C"}, {"LC_CTYPE", "fr_FR.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}},
         english},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        run_request request;
        request.env = c.env;
        request.args = {"only-one"};
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.err, fatal_report(c.language, c.language.bad_arguments));
        EXPECT_EQ(r.status, 7);
    }
}

// Every report of the program, in each language, with the file name exactly
// as typed, place-marker look-alikes and non-ASCII letters included.
TEST(translations, every_report_comes_in_the_language) {
    struct language_case {
        const char* lang;
        const language_texts& language;
    };
    const std::vector<language_case> languages = {
        {"C", english}, {"fr_FR.UTF-8", french}, {"de_DE.UTF-8", german}};
    const std::string missing = "no such %2 dir/été 100%.c";
    for (const auto& l : languages) {
        SCOPED_TRACE(l.language.name);
        scratch_dir scratch;
        write_file(scratch.file("in.i"), "# 1 \"a.c\" 2\n");
        run_request base;
        base.env = {{"LANG", l.lang}};
        base.cwd = scratch.path;

        struct report_case {
            const char* description;
            std::vector<std::string> args;
            std::string err;
            int status;
        };
        const std::vector<report_case> reports = {
            {"three arguments",
             {"a", "b", "c"},
             fatal_report(l.language, l.language.bad_arguments),
             7},
            {"missing input",
             {missing, "out.i"},
             fatal_report(l.language, named(l.language.cannot_open, missing)),
             7},
            {"output in a missing directory",
             {"in.i", "nowhere/out.i"},
             fatal_report(l.language, named(l.language.cannot_create, "nowhere/out.i")),
             7},
            {"output is the input",
             {"in.i", "./in.i"},
             fatal_report(l.language, named(l.language.output_is_input, "./in.i")),
             7},
            {"output cannot be written",
             {"in.i", "/dev/full"},
             fatal_report(l.language, named(l.language.cannot_write, "/dev/full")),
             7},
        };
        for (const auto& c : reports) {
            SCOPED_TRACE(c.description);
            run_request request = base;
            request.args = c.args;
            const run_result r = run_markmend(request);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
        }
        EXPECT_FALSE(file_exists(scratch.file("out.i")));
        EXPECT_EQ(read_file(scratch.file("in.i")), "# 1 \"a.c\" 2\n");

        run_request crash = base;
        crash.input = "# 1 \"a.c\"\n";
        crash.send_signal = SIGSEGV;
        const run_result r = run_markmend(crash);
        EXPECT_EQ(r.err, internal_report(l.language));
        EXPECT_EQ(r.status, 9);
    }
}

// A catalogue that does not load leaves the program in English and silent;
// so does one whose dependencies lead back to a catalogue on their way,
// which the translator would load again and again until the stack
// overflowed.
TEST(translations, a_catalogue_that_does_not_load_is_ignored) {
    const std::string shipped = read_file(MARKMEND_STAGE_DIR "/lib/locale/markmend_fr.qm");
    ASSERT_GT(shipped.size(), 16u);
    const std::string shipped_start = shipped.substr(0, 16);
    struct broken_case {
        const char* description;
        std::string bytes; // empty with is_directory: a directory of that name
        bool is_directory;
        std::map<std::string, std::string> others = {}; // more files in lib/locale
    };
    const std::string locale = "/lib/locale/";
    const std::vector<broken_case> cases = {
        {"an empty file", "", false},
        {"text instead of a catalogue", "<TS>not compiled</TS>\n", false},
        {"the first bytes of a real catalogue", shipped_start, false},
        {"a directory", "", true},
        {"a catalogue that depends on itself", catalogue_depending_on({"markmend_fr"}, shipped),
         false},
        {"two that depend on each other, each named another way",
         catalogue_depending_on({"other"}, shipped),
         false,
         {{"other.qm", catalogue_depending_on({"markmend_fr.qm"})}}},
        {"a way round further down, after a dependency that loads",
         catalogue_depending_on({"real", "a"}),
         false,
         {{"real.qm", shipped},
          {"a.qm", catalogue_depending_on({"b"})},
          {"b.qm", catalogue_depending_on({"real", "a"})}}},
        {"a way round through a name with a directory",
         catalogue_depending_on({"sub/../markmend_fr_FR"}),
         false,
         {{"sub/.keep", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        scratch_dir scratch;
        const std::string root = make_installation(scratch);
        const std::string catalogue = root + "/lib/locale/markmend_fr.qm";
        if (c.is_directory) {
            ASSERT_EQ(mkdir(catalogue.c_str(), 0755), 0);
        } else {
            write_file(catalogue, c.bytes);
        }
        for (const auto& [name, bytes] : c.others) {
            const std::string path = root + locale + name;
            ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()), 0);
            write_file(path, bytes);
        }
        run_request request;
        request.env = {{"LANG", "fr_FR.UTF-8"}, {"MORVIKDIR", root}};
        request.input = "# 3 \"b.c\" 1\n";
        run_result r = run_markmend(request);
        EXPECT_EQ(r.out, "#line 3 \"b.c\"\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);

        request.args = {"one"};
        r = run_markmend(request);
        EXPECT_EQ(r.err, fatal_report(english, english.bad_arguments));
        EXPECT_EQ(r.status, 7);
    }
}

// Dependencies that lead nowhere back are loaded as the translator loads
// them, the same one on several ways too: the catalogue that the shipped
// one is reached through translates. A way as long as a catalogue's
// dependencies can make it ends in a stack overflow inside the translator,
// reported as a crash (in English: no catalogue is in place yet), status 9.
TEST(translations, dependencies_that_lead_nowhere_back_are_loaded) {
    const std::string shipped = read_file(MARKMEND_STAGE_DIR "/lib/locale/markmend_fr.qm");
    struct chain_case {
        const char* description;
        std::map<std::string, std::string> files; // in lib/locale
        std::string err;
        int status;
    };
    const std::vector<chain_case> cases = {
        {"one dependency",
         {{"markmend_fr.qm", catalogue_depending_on({"real_fr"})}, {"real_fr.qm", shipped}},
         fatal_report(french, french.bad_arguments),
         7},
        {"two ways to one catalogue",
         {{"markmend_fr.qm", catalogue_depending_on({"a", "b"})},
          {"a.qm", catalogue_depending_on({"real_fr"})},
          {"b.qm", catalogue_depending_on({"real_fr.qm"})},
          {"real_fr.qm", shipped}},
         fatal_report(french, french.bad_arguments),
         7},
        {"a way of 20000 catalogues, with 2 MiB of stack", catalogue_way("markmend_fr.qm", 20000),
         internal_report(english), 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        scratch_dir scratch;
        const std::string root = make_installation(scratch);
        for (const auto& [name, bytes] : c.files) {
            write_file(root + "/lib/locale/" + name, bytes);
        }
        // The stack's size set, whatever the test's own: the long way
        // overflows 2 MiB five times over.
        run_request request;
        request.program = "/bin/sh";
        request.args = {"-c", "ulimit -s 2048 && exec \"$0\" one", MARKMEND_BINARY};
        request.env = {{"LANG", "fr_FR.UTF-8"}, {"MORVIKDIR", root}};
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// An installation directory whose name is no text in the locale's encoding
// (0xE9 is Latin-1 for e acute, and no UTF-8; 0xFF is neither) is used as
// the bytes it holds: its catalogue loads and translates, under the C locale,
// a UTF-8 one and a Latin-1 one alike (the last need not be installed: Qt
// takes the language from its name, and writes UTF-8 under each). Under C
// the catalogue found is markmend.qm, as the search cuts "markmend_C" at its
// '_'. A missing directory is named by the same bytes.
TEST(translations, an_installation_directory_that_is_no_text) {
    const std::string shipped = read_file(MARKMEND_STAGE_DIR "/lib/locale/markmend_fr.qm");
    for (const char* lang : {"C", "fr_FR.UTF-8", "fr_FR.ISO-8859-1"}) {
        SCOPED_TRACE(lang);
        scratch_dir scratch;
        const std::string root = make_installation(scratch, "inst\xe9\xff");
        write_file(root + "/lib/locale/markmend_fr.qm", shipped);
        write_file(root + "/lib/locale/markmend.qm", shipped);

        run_request request;
        request.env = {{"LANG", lang}, {"MORVIKDIR", root}};
        request.args = {"one"};
        run_result r = run_markmend(request);
        EXPECT_EQ(r.err, fatal_report(french, french.bad_arguments));
        EXPECT_EQ(r.status, 7);

        request.args = {"missing.i", "out.i"};
        request.cwd = scratch.path;
        r = run_markmend(request);
        EXPECT_EQ(r.err, fatal_report(french, named(french.cannot_open, "missing.i")));
        EXPECT_EQ(r.status, 7);

        request.args = {};
        request.input = "# 3 \"b.c\" 1\n";
        r = run_markmend(request);
        EXPECT_EQ(r.out, "#line 3 \"b.c\"\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);

        const std::string missing = scratch.file("none\xe9");
        request.env["MORVIKDIR"] = missing;
        r = run_markmend(request);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Fatal Error: directory doesn't exist '" + missing + "/lib/locale'\n");
        EXPECT_EQ(r.status, 1);
    }
}

// A catalogue built here renames the product and reorders the place-markers
// of both report templates. Beside each entry stands a decoy with the same
// source text but no translator comment, or another context; a catalogue only
// tells such entries apart by the comment and the context, so the right one
// is found only when the program passes them exactly.
TEST(translations, a_catalogue_of_ones_own_is_followed_exactly) {
    scratch_dir scratch;
    const std::string root = make_installation(scratch);
    const std::string ts = scratch.file("markmend_fr.ts");
    write_file(ts, R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>MRVKIdent</name>
    <message><source>Morvik</source><translation>Zorvik</translation></message>
</context>
<context>
    <name>Display Message</name>
    <message><source>Morvik</source><translation>Wrong context</translation></message>
    <message>
        <source>%1 %2 - FATAL ERROR: %3
</source>
        <translation>no comment %1 %2 %3
</translation>
    </message>
    <message>
        <source>%1 %2 - INTERNAL ERROR: %3
</source>
        <translation>no comment %1 %2 %3
</translation>
    </message>
</context>
<context>
    <name>Display Message</name>
    <message>
        <source>%1 %2 - FATAL ERROR: %3
</source>
        <comment>Used for fatal error message
%1: product name
%2: executable name
%3: message to display</comment>
        <translation>%3 -- %2 (%1)
</translation>
    </message>
    <message>
        <source>%1 %2 - INTERNAL ERROR: %3
</source>
        <comment>Used for internal error message
%1: product name
%2: executable name
%3: message to display</comment>
        <translation>%2/%1 interne: %3
</translation>
    </message>
</context>
<context>
    <name>Error</name>
    <message>
        <source>Cannot open file %1</source>
        <comment>%1 is a file name</comment>
        <translation>Pas de %1</translation>
    </message>
    <message>
        <source>Cannot open file %1</source>
        <translation>no comment %1</translation>
    </message>
</context>
</TS>
)");
    const std::string command = std::string("'") + MARKMEND_LRELEASE + "' -silent '" + ts +
                                "' -qm '" + root + "/lib/locale/markmend_fr.qm'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    run_request base;
    base.env = {{"LANG", "fr_FR.UTF-8"}, {"MORVIKDIR", root}};
    base.cwd = scratch.path;
    struct report_case {
        const char* description;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<report_case> reports = {
        {"a message without an entry keeps its source text",
         {"one"},
         english.bad_arguments + " -- markmend (Zorvik)\n"},
        {"a file name holding place-markers",
         {"%1 %3.c", "out.i"},
         "Pas de %1 %3.c -- markmend (Zorvik)\n"},
    };
    for (const auto& c : reports) {
        SCOPED_TRACE(c.description);
        run_request request = base;
        request.args = c.args;
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 7);
    }

    run_request crash = base;
    crash.input = "x\n";
    crash.send_signal = SIGSEGV;
    const run_result r = run_markmend(crash);
    EXPECT_EQ(r.err, "markmend/Zorvik interne: Please, contact your support\n\n");
    EXPECT_EQ(r.status, 9);
}

// A catalogue changed in one byte may still load, and reading it is the
// toolkit's work, which may then crash; what markmend owes is an honest end.
// Seeded one-byte changes of each shipped catalogue, each through a run that
// filters and a run that fails with a report, in the catalogue's language: no
// run ends by a signal, a run with status 0 has the exact output, and a
// crash gives the internal report, in English when it came before the
// identity was set and in the catalogue's language after.
TEST(translations, corrupted_catalogues_end_honestly) {
    struct sweep_case {
        const char* catalogue;
        const char* lang;
        const language_texts& language;
    };
    const std::vector<sweep_case> sweeps = {
        {"markmend_de.qm", "de_DE.UTF-8", german},
        {"markmend_fr.qm", "fr_FR.UTF-8", french},
    };
    const int changes_per_catalogue = 200;
    const std::string input = "# 1 \"a.c\" 2\nint a;\n";
    const std::string filtered = "#line 1 \"a.c\"\nint a;\n";
    for (const auto& sweep : sweeps) {
        SCOPED_TRACE(sweep.catalogue);
        const std::string shipped =
            read_file(std::string(MARKMEND_STAGE_DIR "/lib/locale/") + sweep.catalogue);
        ASSERT_GT(shipped.size(), 16u);
        scratch_dir scratch;
        std::mt19937 random(10);
        std::vector<std::string> changes;
        std::vector<run_request> requests;
        for (int n = 0; n < changes_per_catalogue; ++n) {
            std::string changed = shipped;
            const std::size_t at = random() % changed.size();
            const char was = changed[at];
            changed[at] = static_cast<char>(random() % 255 + 1);
            if (changed[at] == was) {
                changed[at] = static_cast<char>(~was);
            }
            changes.push_back("byte " + std::to_string(at) + " changed to " +
                              std::to_string(static_cast<unsigned char>(changed[at])));
            const std::string root = make_installation(scratch, "install" + std::to_string(n));
            write_file(root + "/lib/locale/" + sweep.catalogue, changed);
            run_request filter;
            filter.env = {{"LANG", sweep.lang}, {"MORVIKDIR", root}};
            filter.input = input;
            requests.push_back(filter);
            run_request bad_arguments = filter;
            bad_arguments.args = {"one"};
            requests.push_back(bad_arguments);
        }
        const std::vector<run_result> results = run_markmend_all(requests, 16);
        const std::string english_crash = internal_report(english);
        const std::string translated_crash = internal_report(sweep.language);
        int crashes = 0;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const run_result& r = results[i];
            const bool filters = requests[i].args.empty();
            SCOPED_TRACE(changes[i / 2] + (filters ? ", filtering" : ", bad arguments"));
            EXPECT_EQ(r.signal, 0);
            if (r.status == 9) {
                ++crashes;
                EXPECT_TRUE(r.err == english_crash || r.err == translated_crash) << r.err;
                EXPECT_EQ(r.out, "");
            } else if (filters) {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, filtered);
                EXPECT_EQ(r.err, "");
            } else {
                // A report, in whatever text the changed catalogue gives.
                EXPECT_EQ(r.status, 7);
                EXPECT_FALSE(r.err.empty());
            }
        }
        std::cout << sweep.catalogue << ": " << crashes << " of " << results.size()
                  << " runs crashed and reported it\n";
    }
}
