// The launcher's texts on Windows: WTF-8 inside (UTF-8 that keeps the
// unpaired surrogates a Windows name may hold, filter/wtf8.h), UTF-16 for
// the system's calls, the ANSI code page for response files, as MinGW-w64's
// compilers read them.
#pragma once

#include <string>

std::string utf8_of(const std::wstring& text);
std::wstring wide_of(const std::string& text);
