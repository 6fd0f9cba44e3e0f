// The catalogue sources against the code: lupdate compares every .ts file
// with the translatable messages it finds in src/, and an entry that it marks
// unfinished (a message the file lacks) or vanished (a message the code no
// longer has), an empty translation or a translation whose place-markers
// differ from its source text makes the suite fail. So a message cannot be
// added to the code and ship untranslated.

#include "run_markmend.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One message of a .ts file as read back. The type is the attribute of its translation element,
// left empty when the attribute is absent, as for a finished translation.
struct entry {
    QString context, source, comment, translation, type;
};

// Walks the file once and returns its messages in file order. A file that cannot be opened or
// parsed throws, so it cannot pass for a catalogue with no problems.
std::vector<entry> read_entries(const std::string& ts_path) {
    QFile file(QString::fromStdString(ts_path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + ts_path);
    }
    std::vector<entry> entries;
    QString context;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        // A context gives its name ahead of its messages, so the last name read holds for each
        // message until the next context starts.
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // readNextStartElement() answers false at the end of the message, which works only if
            // every child is consumed whole: readElementText() does that for the three kept here,
            // skipCurrentElement() for the rest.
            entry e{context, {}, {}, {}, {}};
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("source")) {
                    e.source = xml.readElementText();
                } else if (xml.name() == QLatin1String("comment")) {
                    e.comment = xml.readElementText();
                } else if (xml.name() == QLatin1String("translation")) {
                    // The attributes belong to the start element, and readElementText() moves the
                    // reader on to the end element, so the type has to be taken first.
                    e.type = xml.attributes().value(QLatin1String("type")).toString();
                    e.translation = xml.readElementText();
                } else {
                    xml.skipCurrentElement();
                }
            }
            entries.push_back(e);
        }
    }
    // atEnd() also turns true on a parse error, so the loop ending does not yet mean that the
    // whole file was read.
    if (xml.hasError()) {
        throw std::runtime_error(ts_path + ": " + xml.errorString().toStdString());
    }
    return entries;
}

// Collects the markers %1 to %9 as a set, so that a translation may reorder or repeat them: "%1 in
// %2" and "%2: %1, %1" both give {%1, %2}.
std::set<QString> place_markers(const QString& text) {
    std::set<QString> markers;
    static const QRegularExpression marker(QStringLiteral("%[1-9]"));
    for (auto it = marker.globalMatch(text); it.hasNext();) {
        markers.insert(it.next().captured());
    }
    return markers;
}

// What is wrong with the catalogue source `ts_path` for the code in
// `sources`, one line per entry; lupdate works on a copy in `scratch`.
std::vector<std::string> catalogue_problems(const std::string& sources, const std::string& ts_path,
                                            const scratch_dir& scratch) {
    // lupdate writes its result into the .ts file it is given, hence the copy. The prefix keeps
    // the copy apart from a source that already lies in the same scratch directory, as in the
    // fault test.
    const std::string copy = scratch.file("compared_" + fs::path(ts_path).filename().string());
    fs::copy_file(ts_path, copy, fs::copy_options::overwrite_existing);
    const std::string command = std::string("'") + MARKMEND_LUPDATE +
                                "' -silent -locations none '" + sources + "' -ts '" + copy + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    std::vector<std::string> problems;
    for (const entry& e : read_entries(copy)) {
        const std::string where = "[" + e.context.toStdString() + "] \"" + e.source.toStdString() +
                                  "\" (" + e.comment.toStdString() + ")";
        // The type is looked at before the text: a message that lupdate has just added is
        // unfinished and also has an empty translation, and should be reported as untranslated.
        // Each entry gives one problem at most, the first that applies.
        if (e.type == QLatin1String("unfinished")) {
            problems.push_back("untranslated " + where);
        } else if (e.type == QLatin1String("vanished") || e.type == QLatin1String("obsolete")) {
            problems.push_back("no longer in the code " + where);
        } else if (e.translation.isEmpty()) {
            problems.push_back("empty translation " + where);
        } else if (place_markers(e.source) != place_markers(e.translation)) {
            problems.push_back("place-markers differ " + where);
        }
    }
    return problems;
}

// No lines give an empty string, which is what the test of the real catalogues compares with;
// otherwise gtest prints the whole list in its failure message.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The paths are joined as adjacent literals, so MARKMEND_SOURCE_DIR must be defined as a quoted
// string.
const std::string source_dir = MARKMEND_SOURCE_DIR "/src";
const std::string french_ts = MARKMEND_SOURCE_DIR "/translations/markmend_fr.ts";
const std::string german_ts = MARKMEND_SOURCE_DIR "/translations/markmend_de.ts";

// Replaces the first `from` in the file by `to`; false when `from` is absent.
bool edit_file(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = read_file(path);
    const auto at = text.find(from);
    if (at == std::string::npos) {
        // The file stays as it was, and the false reaches the ASSERT_TRUE of the fault test. A
        // text that has since been reworded thus shows as a fault not made, not as one that went
        // unnoticed.
        return false;
    }
    text.replace(at, from.size(), to);
    write_file(path, text);
    return true;
}

} // namespace

TEST(catalogue_sources, translate_every_message_of_the_code) {
    for (const std::string& ts : {french_ts, german_ts}) {
        SCOPED_TRACE(ts);
        scratch_dir scratch;
        EXPECT_EQ(joined(catalogue_problems(source_dir, ts, scratch)), "")
            << "refresh the sources with: cmake --build build --target markmend_lupdate, "
               "then translate what is unfinished";
    }
}

// Each fault, made in a copy of the code or of the French source, is found.
TEST(catalogue_sources, a_fault_is_reported) {
    struct fault_case {
        const char* description;
        // Makes the fault in the copied code and catalogue source.
        std::function<bool(const std::string& code, const std::string& ts)> make;
        // A part of the expected report, searched for as a substring, so it may stop in the middle
        // of a line.
        std::string problem;
    };
    const std::vector<fault_case> cases = {
        {"a message added to the code",
         [](const std::string& code, const std::string&) {
             write_file(code + "/filter/added.cpp",
                        "#include <QCoreApplication>\n"
                        "QString added() {\n"
                        "    return QCoreApplication::translate(\"Error\", \"Nobody translated "
                        "me\");\n"
                        "}\n");
             return true;
         },
         "untranslated [Error] \"Nobody translated me\" ()"},
        {"a translator comment changed in the code",
         [](const std::string& code, const std::string&) {
             // The edit works on the source text, where the line break is still a backslash and an
             // n. The comment is part of what identifies a message, so the changed one counts as
             // new and untranslated.
             return edit_file(code + "/diagnostics/tool_identity.cpp",
                              "\"Used for internal error message\\n\"",
                              "\"Used for an internal error message\\n\"");
         },
         "untranslated [Display Message] \"%1 %2 - INTERNAL ERROR: %3\n\" (Used for an "
         "internal error message"},
        {"a message taken out of the code",
         [](const std::string& code, const std::string&) {
             // fs::remove() answers false for a file that does not exist, which again counts as a
             // fault not made.
             return fs::remove(code + "/diagnostics/tool_identity.cpp");
         },
         "no longer in the code [Internal Error] \"Please, contact your support\" ()"},
        {"a translation that lost its place-marker",
         [](const std::string&, const std::string& ts) {
             // The edit sees the raw XML, so the apostrophe has to be written as its entity.
             // Afterwards the source has {%1} and the translation the empty set.
             return edit_file(ts, "Impossible d&apos;ouvrir le fichier %1",
                              "Impossible d&apos;ouvrir le fichier");
         },
         "place-markers differ [Error] \"Cannot open file %1\" (%1 is a file name)"},
        {"an emptied translation",
         [](const std::string&, const std::string& ts) {
             return edit_file(ts, "<translation>Morvik</translation>",
                              "<translation></translation>");
         },
         "empty translation [MRVKIdent] \"Morvik\" ()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        scratch_dir scratch;
        const std::string code = scratch.file("src");
        const std::string ts = scratch.file("markmend_fr.ts");
        // Fresh copies for each case keep the faults from adding up and leave the real sources
        // untouched.
        fs::copy(source_dir, code, fs::copy_options::recursive);
        fs::copy_file(french_ts, ts);
        ASSERT_TRUE(c.make(code, ts)) << "the fault could not be made";
        const std::string problems = joined(catalogue_problems(code, ts, scratch));
        // Only the expected problem has to be there; one fault may bring others along.
        EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
    }
}
