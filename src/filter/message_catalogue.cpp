#include "filter/message_catalogue.h"

#include "diagnostics/standard_error.h"
#include "diagnostics/tool_identity.h"
#include "filter/file_names.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

#ifdef _WIN32
constexpr char native_separator = '\\';
#else
constexpr char native_separator = '/';
#endif

// Never destroyed: the translator reads the catalogue where it lies, and
// both serve until the process ends.
QTranslator* translator = nullptr;
std::vector<char>* catalogue_bytes = nullptr;

// A name as the file functions of file_names.h take it, and back: the
// locale's bytes, on Windows WTF-8.
std::string file_name_of(const QString& text) {
#ifdef _WIN32
    return text.toUtf8().toStdString();
#else
    return text.toLocal8Bit().toStdString();
#endif
}

QString text_of_file_name(const std::string& name) {
#ifdef _WIN32
    return QString::fromUtf8(name.c_str());
#else
    return QString::fromLocal8Bit(name.c_str());
#endif
}

// The whole file, or false when it cannot be read to its end.
bool read_whole_file(const std::string& path, std::vector<char>& into) {
    std::FILE* file = open_named_file(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char block[8192];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        into.insert(into.end(), block, block + got);
    }
    const bool whole = !std::ferror(file);
    std::fclose(file);
    return whole;
}

// What every catalogue file begins with.
constexpr unsigned char catalogue_magic[16] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                               0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
constexpr unsigned char dependencies_tag = 0x96;

std::uint32_t big_endian_32(const unsigned char* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           std::uint32_t{at[3]};
}

} // namespace

std::vector<QString> catalogue_dependencies(const std::vector<char>& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < sizeof catalogue_magic ||
        std::memcmp(data, catalogue_magic, sizeof catalogue_magic) != 0) {
        return {};
    }
    // The translator's walk over the blocks: while more than a block's head
    // remains, a tag or a length of 0 ends it, and a block that overruns
    // the end fails the load before any dependency is loaded.
    std::vector<QString> names;
    for (std::size_t at = sizeof catalogue_magic; size > 5 && at < size - 5;) {
        const unsigned char tag = data[at];
        const std::uint32_t length = big_endian_32(data + at + 1);
        at += 5;
        if (tag == 0 || length == 0) {
            break;
        }
        if (size - at < length) {
            return {};
        }
        if (tag == dependencies_tag) {
            QDataStream stream(QByteArray::fromRawData(reinterpret_cast<const char*>(data + at),
                                                       static_cast<qsizetype>(length)));
            while (!stream.atEnd()) {
                QString name;
                stream >> name;
                names.push_back(name);
            }
        }
        at += length;
    }
    return names;
}

bool dependencies_lead_back(const std::string& path, const std::vector<char>& bytes,
                            const std::string& directory) {
    // A depth-first walk, kept on a list of its own rather than on the
    // stack: the way from the first catalogue to the one being read, each
    // catalogue with its dependencies and the next one to follow.
    struct step {
        std::string path;
        std::vector<QString> dependencies;
        std::size_t next;
    };
    std::vector<step> way = {{path, catalogue_dependencies(bytes), 0}};
    std::set<std::string> on_the_way = {path};
    // Catalogues whose every way has been followed to its end.
    std::set<std::string> followed;
    while (!way.empty()) {
        step& last = way.back();
        if (last.next == last.dependencies.size()) {
            on_the_way.erase(last.path);
            followed.insert(last.path);
            way.pop_back();
            continue;
        }
        // As the translator loads it: a relative name in the directory.
        const QString& name = last.dependencies[last.next++];
        const std::string file =
            find_catalogue(QFileInfo(name).isRelative() ? directory : "", file_name_of(name));
        if (file.empty() || followed.count(file) != 0) {
            continue;
        }
        if (on_the_way.count(file) != 0) {
            return true;
        }
        std::vector<char> dependency;
        if (!read_whole_file(file, dependency)) {
            continue;
        }
        on_the_way.insert(file);
        way.push_back({file, catalogue_dependencies(dependency), 0});
    }
    return false;
}

std::string find_catalogue(const std::string& directory, std::string name) {
    std::string prefix = directory;
    if (!prefix.empty() && prefix.back() != '/') {
        prefix += '/';
    }
    for (;;) {
        for (const char* suffix : {".qm", ""}) {
            const std::string candidate = prefix + name + suffix;
            if (names_readable_file(candidate.c_str())) {
                return candidate;
            }
        }
        // The rightmost delimiter; one at the very start cuts nothing.
        std::size_t cut = 0;
        for (const char delimiter : {'_', '.'}) {
            const std::size_t at = name.rfind(delimiter);
            if (at != std::string::npos && at > cut) {
                cut = at;
            }
        }
        if (cut == 0) {
            return std::string();
        }
        name.resize(cut);
    }
}

void install_message_catalogue(QCoreApplication&) {
    translator = new QTranslator();

    // Taken as it is: no trimming, no removal of a trailing separator, and
    // no conversion, which would turn bytes that are not text in the
    // locale's encoding into replacement characters.
    const char* installation = environment_file_name("MORVIKDIR");
    if (installation == nullptr || *installation == '\0') {
        write_message("Fatal Error: please setup MORVIKDIR environment variable.\n");
        std::exit(1);
    }

    const std::string locale_directory =
        std::string(installation) + native_separator + "lib" + native_separator + "locale";
    if (!names_directory(locale_directory.c_str())) {
        const std::string message =
            "Fatal Error: directory doesn't exist '" + locale_directory + "'\n";
#ifdef _WIN32
        // The name is text there, whatever the code page can hold of it.
        write_error_text(QString::fromUtf8(message.c_str()));
#else
        write_message(message);
#endif
        std::exit(1);
    }

    const std::string file =
        find_catalogue(locale_directory, "markmend_" + QLocale::system().name().toStdString());
    catalogue_bytes = new std::vector<char>();
    if (file.empty() || !read_whole_file(file, *catalogue_bytes) ||
        catalogue_bytes->size() > static_cast<std::size_t>(INT_MAX)) {
        return;
    }
    // The directory serves only a catalogue that names others to load; one
    // that leads back to itself would be loaded without end.
    if (dependencies_lead_back(file, *catalogue_bytes, locale_directory)) {
        return;
    }
    if (translator->load(reinterpret_cast<const uchar*>(catalogue_bytes->data()),
                         static_cast<int>(catalogue_bytes->size()),
                         text_of_file_name(locale_directory))) {
        QCoreApplication::installTranslator(translator);
    }
}
