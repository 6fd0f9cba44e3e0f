// The search for a catalogue file, which markmend makes itself so that it
// can work through the bytes of its installation directory, against the
// search of QTranslator::load(name, directory) on the same files: every file
// present is a valid catalogue, so the file that Qt loads (its filePath())
// tells which one its search chose.

#include "filter/message_catalogue.h"
#include "run_markmend.h"

#include <QString>
#include <QTranslator>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Every name that cutting `name` at any of its '_' and '.' could give: more
// than the search tries, so that files it must pass over exist too.
std::vector<std::string> cuts_of(const std::string& name) {
    std::set<std::string> cuts = {name};
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '_' || name[i] == '.') {
            cuts.insert(name.substr(0, i));
        }
    }
    std::vector<std::string> files;
    for (const std::string& cut : cuts) {
        if (!cut.empty()) {
            files.push_back(cut);
            files.push_back(cut + ".qm");
        }
    }
    return files;
}

std::string qt_choice(const std::string& directory, const std::string& name) {
    QTranslator translator;
    if (!translator.load(QString::fromStdString(name), QString::fromStdString(directory), QString(),
                         QString())) {
        return std::string();
    }
    return translator.filePath().toStdString();
}

TEST(catalogue_search, follows_the_translator) {
    const std::string catalogue = read_file(MARKMEND_STAGE_DIR "/lib/locale/markmend_fr.qm");
    std::mt19937 random(15);
    int found = 0;
    int none = 0;
    for (const std::string name :
         {"markmend_fr_FR", "markmend_de.UTF-8", "markmend_C", "markmend_", "_fr", "a.b_c.d"}) {
        const std::vector<std::string> files = cuts_of(name);
        for (int layout = 0; layout < 150; ++layout) {
            scratch_dir dir;
            // Each name absent, a catalogue, or a directory, which the
            // search passes over.
            std::string shape;
            for (const std::string& file : files) {
                const unsigned kind = layout == 0 ? 0 : random() % 3;
                shape += "-cd"[kind];
                if (kind == 1) {
                    write_file(dir.file(file), catalogue);
                } else if (kind == 2) {
                    ASSERT_EQ(mkdir(dir.file(file).c_str(), 0755), 0);
                }
            }
            const std::string expected = qt_choice(dir.path, name);
            EXPECT_EQ(find_catalogue(dir.path, name), expected) << name << " " << shape;
            (expected.empty() ? none : found) += 1;
        }
    }
    // Both outcomes were met, over every name.
    EXPECT_GT(found, 300);
    EXPECT_GT(none, 6);
}

// A directory given with a final '/' gets no second one.
TEST(catalogue_search, directory_with_a_final_separator) {
    scratch_dir dir;
    write_file(dir.file("markmend_fr.qm"), "x");
    EXPECT_EQ(find_catalogue(dir.path + "/", "markmend_fr_FR"), dir.path + "/markmend_fr.qm");
    EXPECT_EQ(find_catalogue(dir.path, "markmend_de"), "");
}

} // namespace
