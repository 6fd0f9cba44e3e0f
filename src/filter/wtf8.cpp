/*
 * Converts text between UTF-16 and WTF-8, one code point at a time, in two passes that share no
 * state. Both directions work through a char32_t code point: the units or bytes are first joined
 * into it, and its size then decides how many units or bytes come out. Surrogates that stand alone
 * go through as ordinary three-byte code points in either direction, which is what lets ill-formed
 * names make the round trip.
 */
#include "filter/wtf8.h"

namespace {

bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::string wtf8_of_utf16(const char16_t* text) {
    std::string result;
    for (const char16_t* at = text; *at != u'\0'; ++at) {
        char32_t point = *at;
        // Reading at[1] stays inside the text: *at is not the terminator, so at[1] is at worst the
        // NUL, which is no low surrogate.
        if (is_high_surrogate(point) && is_low_surrogate(at[1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98
            // 80.
            point = 0x10000 + ((point - 0xD800) << 10) + (at[1] - 0xDC00);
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

std::u16string utf16_of_wtf8(const char* text) {
    std::u16string result;
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != 0) {
        // The length of the sequence that the lead byte begins, and the
        // smallest code point that needs that many bytes.
        int length = 1;
        char32_t point = *at;
        char32_t least = 0;
        if (*at >= 0xF0 && *at <= 0xF4) {
            length = 4;
            point = *at & 0x07;
            least = 0x10000;
        } else if (*at >= 0xE0 && *at <= 0xEF) {
            length = 3;
            point = *at & 0x0F;
            // Checked after decoding: E0 80 80 has valid continuation bytes but decodes to 0,
            // below 0x800, and so is refused as overlong.
            least = 0x800;
        } else if (*at >= 0xC2 && *at <= 0xDF) {
            length = 2;
            point = *at & 0x1F;
            least = 0x80;
        } else if (*at >= 0x80) {
            length = 0;
        }
        for (int i = 1; i < length; ++i) {
            // The terminating NUL fails this test too, so a sequence cut short by the end of the
            // text is never read past.
            if ((at[i] & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            point = (point << 6) | (at[i] & 0x3F);
        }
        if (length == 0 || point < least || point > 0x10FFFF) {
            result += u'\xFFFD';
            // Moves one byte, not `length`: E2 82 41 gives U+FFFD twice and then the letter A,
            // which is not swallowed.
            ++at;
            continue;
        }
        if (point >= 0x10000) {
            result += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            result += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            result += static_cast<char16_t>(point);
        }
        at += length;
    }
    return result;
}
