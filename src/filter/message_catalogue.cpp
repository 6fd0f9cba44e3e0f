#include "filter/message_catalogue.h"

#include "diagnostics/tool_identity.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

// As QFileInfo's isReadable() and isFile(): readable by this user, and a
// regular file once links are followed.
bool is_readable_file(const std::string& path) {
    struct stat info {};
#ifdef _WIN32
    const bool readable = _access(path.c_str(), 4) == 0;
#else
    const bool readable = access(path.c_str(), R_OK) == 0;
#endif
    return readable && stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

// The whole file, or false when it cannot be read to its end.
bool read_whole_file(const std::string& path, std::vector<char>& into) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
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

} // namespace

std::string find_catalogue(const std::string& directory, std::string name) {
    std::string prefix = directory;
    if (!prefix.empty() && prefix.back() != '/') {
        prefix += '/';
    }
    for (;;) {
        for (const char* suffix : {".qm", ""}) {
            const std::string candidate = prefix + name + suffix;
            if (is_readable_file(candidate)) {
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
    const char* installation = std::getenv("MORVIKDIR");
    if (installation == nullptr || *installation == '\0') {
        write_message("Fatal Error: please setup MORVIKDIR environment variable.\n");
        std::exit(1);
    }

    const std::string locale_directory =
        std::string(installation) + native_separator + "lib" + native_separator + "locale";
    if (!is_directory(locale_directory)) {
        write_message("Fatal Error: directory doesn't exist '" + locale_directory + "'\n");
        std::exit(1);
    }

    const std::string file =
        find_catalogue(locale_directory, "markmend_" + QLocale::system().name().toStdString());
    catalogue_bytes = new std::vector<char>();
    if (file.empty() || !read_whole_file(file, *catalogue_bytes) ||
        catalogue_bytes->size() > static_cast<std::size_t>(INT_MAX)) {
        return;
    }
    // The directory serves only a catalogue that names others to load.
    if (translator->load(reinterpret_cast<const uchar*>(catalogue_bytes->data()),
                         static_cast<int>(catalogue_bytes->size()),
                         QString::fromLocal8Bit(locale_directory.c_str()))) {
        QCoreApplication::installTranslator(translator);
    }
}
