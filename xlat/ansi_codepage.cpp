/*
 * Converts text one unit at a time between bytes and UTF-16, with one 32-entry table serving both
 * directions: indexed when decoding, searched when encoding.
 */
#include "xlat/ansi_codepage.h"

#include <array>

namespace xlat_ansi {
namespace {

// Bytes 0x80 to 0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

char16_t to_utf16(uint8_t b) { return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : char16_t(b); }

uint8_t from_utf16(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return uint8_t(c);
    // The position found gives the byte: U+201A sits at index 2, so it becomes 0x82. U+0080 is not
    // in the table and ends as '?'.
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == c) return uint8_t(0x80 + i);
    }
    return '?';
}

std::u16string decode(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char b : bytes) out.push_back(to_utf16(uint8_t(b)));
    return out;
}

std::string encode(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(char(from_utf16(c)));
    return out;
}

}  // namespace xlat_ansi
