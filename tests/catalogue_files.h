// Message catalogues made by the tests, byte by byte.
#pragma once

#include <map>
#include <string>
#include <vector>

// A catalogue that depends on the catalogues `names`, in that order: the
// catalogue `base` (by default one with nothing else in it) with a block of
// dependencies after its own blocks, the names as a data stream of strings
// (a 32-bit big-endian byte count, then UTF-16 big-endian).
inline std::string catalogue_depending_on(
    const std::vector<std::string>& names,
    const std::string& base =
        std::string("\x3c\xb8\x64\x18\xca\xef\x9c\x95\xcd\x21\x1c\xbf\x60\xa1\xbd\xdd", 16)) {
    const auto big_endian_32 = [](std::size_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    std::string block;
    for (const std::string& name : names) {
        block += big_endian_32(name.size() * 2);
        for (const char c : name) {
            block += '\0';
            block += c;
        }
    }
    return base + '\x96' + big_endian_32(block.size()) + block;
}

// The files of a way of `length` catalogues, by name: `first` depends on
// c1.qm, c1 on c2 and so on, the last one on none.
inline std::map<std::string, std::string> catalogue_way(const std::string& first, int length) {
    std::map<std::string, std::string> files;
    for (int n = 0; n < length; ++n) {
        std::vector<std::string> next;
        if (n + 1 < length) {
            next.push_back("c" + std::to_string(n + 1));
        }
        files[n == 0 ? first : "c" + std::to_string(n) + ".qm"] = catalogue_depending_on(next);
    }
    return files;
}
