// File names on Windows: the arguments from the UTF-16 command line, in
// WTF-8, and files opened by their UTF-16 names.
#include "filter/file_names.h"

#include "filter/wtf8.h"

#include <cstdlib>
#include <vector>

#include <io.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace {

// The arguments' storage: made once, never freed.
std::vector<std::string>* typed_texts = nullptr;
// Pointers into the strings of typed_texts, valid only while that vector and its strings stay
// unchanged.
std::vector<char*>* typed_vector = nullptr;
// The last value that environment_file_name gave.
std::string* environment_value = nullptr;

bool stat_named_file(const char* name, struct _stat64& info) {
    return _wstat64(wide_name(name).c_str(), &info) == 0;
}

} // namespace

std::string wtf8_name(const wchar_t* wide) {
    // The cast holds because wchar_t is a 16-bit UTF-16 unit on Windows.
    return wtf8_of_utf16(reinterpret_cast<const char16_t*>(wide));
}

std::wstring wide_name(const char* name) {
    const std::u16string wide = utf16_of_wtf8(name);
    return std::wstring(wide.begin(), wide.end());
}

char** arguments_as_typed(int& argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        // argc is still untouched here, so it goes on matching argv.
        return argv;
    }
    typed_texts = new std::vector<std::string>();
    typed_vector = new std::vector<char*>();
    for (int i = 0; i < count; ++i) {
        typed_texts->push_back(wtf8_name(wide[i]));
    }
    // The array and its strings are one block, which can go once every argument has been copied.
    LocalFree(wide);
    // A second loop, since push_back may move the strings as the vector grows, and a short string
    // can keep its characters inside the object: pointers taken in the first loop could dangle.
    for (std::string& text : *typed_texts) {
        typed_vector->push_back(text.data());
    }
    // The null that ends an argv is not counted in argc: three arguments make four entries.
    typed_vector->push_back(nullptr);
    argc = count;
    return typed_vector->data();
}

std::FILE* open_named_file(const char* name, const char* mode) {
    return _wfopen(wide_name(name).c_str(), wide_name(mode).c_str());
}

bool names_directory(const char* name) {
    struct _stat64 info {};
    return stat_named_file(name, info) && (info.st_mode & _S_IFMT) == _S_IFDIR;
}

bool names_readable_file(const char* name) {
    struct _stat64 info {};
    // Mode 4 asks for read access. A directory can pass that test too, hence the check of the file
    // type.
    return _waccess(wide_name(name).c_str(), 4) == 0 && stat_named_file(name, info) &&
           (info.st_mode & _S_IFMT) == _S_IFREG;
}

const char* environment_file_name(const char* variable) {
    const wchar_t* value = _wgetenv(wide_name(variable).c_str());
    if (value == nullptr) {
        // The stored value is left alone, so a pointer from an earlier call still holds.
        return nullptr;
    }
    if (environment_value == nullptr) {
        environment_value = new std::string();
    }
    *environment_value = wtf8_name(value);
    return environment_value->c_str();
}
