// WTF-8: UTF-8 that also holds unpaired surrogates, each as the three bytes
// that UTF-8 would give its code point. Windows names are UTF-16 in which a
// surrogate may stand alone; in WTF-8 such a name survives the way from the
// command line to the file (file_names.h).
#pragma once

#include <string>

// The WTF-8 form of the NUL-terminated UTF-16 text `text`: a high surrogate
// followed by a low one is one code point of four bytes, every other unit
// (an unpaired surrogate too) its own code point.
std::string wtf8_of_utf16(const char16_t* text);

// The UTF-16 form of the NUL-terminated WTF-8 text `text`, the inverse of
// wtf8_of_utf16. Where the bytes from a lead byte on are no sequence in the
// shortest form of a code point up to U+10FFFF (cut short, overlong, too
// large) or the byte leads none, that byte becomes U+FFFD and the next one
// is read anew.
std::u16string utf16_of_wtf8(const char* text);
