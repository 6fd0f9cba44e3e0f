// File names on Windows: the arguments from the UTF-16 command line, in
// WTF-8, and files opened by their UTF-16 names.
#include "filter/file_names.h"

#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace {

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The arguments' storage: made once, never freed.
std::vector<std::string>* typed_texts = nullptr;
std::vector<char*>* typed_vector = nullptr;

} // namespace

std::string wtf8_name(const wchar_t* wide) {
    std::string result;
    for (const wchar_t* at = wide; *at != L'\0'; ++at) {
        unsigned long point = static_cast<unsigned short>(*at);
        if (is_high_surrogate(point) && is_low_surrogate(static_cast<unsigned short>(at[1]))) {
            point =
                0x10000 + ((point - 0xD800) << 10) + (static_cast<unsigned short>(at[1]) - 0xDC00);
            ++at;
        }
        if (point < 0x80) {
            result += static_cast<char>(point);
        } else if (point < 0x800) {
            result += static_cast<char>(0xC0 | (point >> 6));
            result += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            result += static_cast<char>(0xE0 | (point >> 12));
            result += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (point >> 18));
            result += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return result;
}

std::wstring wide_name(const char* name) {
    std::wstring result;
    const auto* at = reinterpret_cast<const unsigned char*>(name);
    while (*at != 0) {
        // The length of the sequence that the lead byte begins, and the
        // smallest code point that needs that many bytes.
        int length = 1;
        unsigned long point = *at;
        unsigned long least = 0;
        if (*at >= 0xF0 && *at <= 0xF4) {
            length = 4;
            point = *at & 0x07;
            least = 0x10000;
        } else if (*at >= 0xE0 && *at <= 0xEF) {
            length = 3;
            point = *at & 0x0F;
            least = 0x800;
        } else if (*at >= 0xC2 && *at <= 0xDF) {
            length = 2;
            point = *at & 0x1F;
            least = 0x80;
        } else if (*at >= 0x80) {
            length = 0;
        }
        for (int i = 1; i < length; ++i) {
            if ((at[i] & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            point = (point << 6) | (at[i] & 0x3F);
        }
        if (length == 0 || point < least || point > 0x10FFFF) {
            result += L'\xFFFD';
            ++at;
            continue;
        }
        if (point >= 0x10000) {
            result += static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
            result += static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            result += static_cast<wchar_t>(point);
        }
        at += length;
    }
    return result;
}

char** arguments_as_typed(int& argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return argv;
    }
    typed_texts = new std::vector<std::string>();
    typed_vector = new std::vector<char*>();
    for (int i = 0; i < count; ++i) {
        typed_texts->push_back(wtf8_name(wide[i]));
    }
    LocalFree(wide);
    for (std::string& text : *typed_texts) {
        typed_vector->push_back(text.data());
    }
    typed_vector->push_back(nullptr);
    argc = count;
    return typed_vector->data();
}

std::FILE* open_named_file(const char* name, const char* mode) {
    return _wfopen(wide_name(name).c_str(), wide_name(mode).c_str());
}
