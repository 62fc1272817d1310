// Text conversions: the library's UTF-16 log lines, and on Windows the wide
// strings of the system, to and from UTF-8.
#ifndef VANTU_DEMO_TEXT_H
#define VANTU_DEMO_TEXT_H

#include <string>

#include "vantu.h"

namespace demo {

// A zero-terminated UTF-16 line as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const vtu_char16* line);

#if defined(_WIN32)
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
#endif

}  // namespace demo

#endif  // VANTU_DEMO_TEXT_H
