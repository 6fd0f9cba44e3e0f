// WTF-8, the form in which the Windows build carries file names: UTF-16 in
// and out unchanged, unpaired surrogates included, and bytes that are no
// WTF-8 read as U+FFFD.

#include "filter/wtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct wtf8_case {
    const char* what;
    std::u16string utf16;
    std::string wtf8;
    bool both_ways; // false: wtf8 is no WTF-8, and only read
};

// Bytes that are no WTF-8 are read as U+FFFD, one for each byte from a lead
// byte whose sequence is cut short, overlong or beyond U+10FFFF.
TEST(wtf8, forms_of_utf16_text) {
    const std::vector<wtf8_case> cases = {
        {"empty", u"", "", true},
        {"ASCII", u"in.i", "in.i", true},
        {"two bytes", u"\u00e9\u07ff", "\xc3\xa9\xdf\xbf", true},
        {"three bytes", u"\u0800\u65e5\u672c\uffff",
         "\xe0\xa0\x80\xe6\x97\xa5\xe6\x9c\xac\xef\xbf\xbf", true},
        {"a pair is one point of four bytes", u"\U00010000\U0010ffff",
         "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true},
        {"a lone high surrogate", u"a\xd800z", "a\xed\xa0\x80z", true},
        {"a lone low surrogate", u"a\xdfffz", "a\xed\xbf\xbfz", true},
        {"a low surrogate before a high one", u"\xdc00\xd800", "\xed\xb0\x80\xed\xa0\x80", true},
        {"a high surrogate at the end", u"x\xdbff", "x\xed\xaf\xbf", true},
        {"a continuation byte alone", u"a\ufffd.", "a\x80.", false},
        {"a Latin-1 byte", u"in\ufffd.i", "in\xe9.i", false},
        {"overlong two bytes", u"\ufffd\ufffd", "\xc0\xaf", false},
        {"overlong three bytes", u"\ufffd\ufffd\ufffd", "\xe0\x80\xaf", false},
        {"overlong four bytes", u"\ufffd\ufffd\ufffd\ufffd", "\xf0\x8f\xbf\xbf", false},
        {"beyond U+10FFFF", u"\ufffd\ufffd\ufffd\ufffd", "\xf4\x90\x80\x80", false},
        {"a lead byte that no sequence has", u"\ufffdx", "\xf8x", false},
        {"a sequence cut short by an ASCII byte", u"\ufffd\ufffdx", "\xe6\x97x", false},
        {"a sequence cut short by the end", u"\ufffd\ufffd", "\xe6\x97", false},
    };
    for (const wtf8_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.both_ways) {
            EXPECT_EQ(wtf8_of_utf16(c.utf16.c_str()), c.wtf8);
        }
        EXPECT_EQ(utf16_of_wtf8(c.wtf8.c_str()), c.utf16);
    }
}

TEST(wtf8, every_code_unit_and_pair_comes_back) {
    for (char32_t unit = 1; unit <= 0xFFFF; ++unit) {
        const std::u16string text(1, static_cast<char16_t>(unit));
        ASSERT_EQ(utf16_of_wtf8(wtf8_of_utf16(text.c_str()).c_str()), text) << unit;
    }
    for (char32_t point = 0x10000; point <= 0x10FFFF; point += 0x3FF) {
        const std::u16string text = {static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)),
                                     static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF))};
        ASSERT_EQ(utf16_of_wtf8(wtf8_of_utf16(text.c_str()).c_str()), text) << point;
    }
}

} // namespace
