/*
 * Converts zero-terminated UTF-16 to UTF-8 by hand on every platform and, on Windows, wide strings
 * to and from UTF-8 through the system's functions.
 */
#include "text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace demo {
namespace {

// The first byte tells the length and each further byte carries six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string Utf16ToUtf8(const vtu_char16* line) {
    std::string out;
    if (!line) return out;
    for (const vtu_char16* p = line; *p; ++p) {
        const char32_t unit = char32_t(uint16_t(*p));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The current unit is not zero, so p[1] is at worst the terminator, which fails the
            // test below.
            const char32_t next = char32_t(uint16_t(p[1]));
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200
                // = 0x1F600.
                AppendUtf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++p;
                continue;
            }
            // An unpaired half becomes the replacement character; the unit after it still gets its
            // own turn.
            AppendUtf8(&out, 0xFFFD);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(&out, 0xFFFD);
        } else {
            AppendUtf8(&out, unit);
        }
    }
    return out;
}

#if defined(_WIN32)
std::string WideToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    // The first call only measures. With an explicit length no terminator is counted, so the
    // result has exactly the text's size.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    // A failed conversion gives an empty string, which callers cannot tell from empty input.
    if (units <= 0) return std::wstring();
    std::wstring out(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], units);
    return out;
}
#endif

}  // namespace demo
