#pragma once
// The "ANSI code page" of the translation tables: the single-byte code page through which
// table names, translation files and the way back from a table entry to a character are
// converted. It is Windows-1252 on every platform, whatever the system's own setting, so
// that a table behaves the same everywhere and its Windows codes mean what they say.
// Windows-1252 leaves five bytes undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D); here they
// decode to the C1 control characters of the same value, so that every byte decodes to
// exactly one UTF-16 unit and encodes back to the same byte.
#include <cstdint>
#include <string>
#include <string_view>

namespace xlat_ansi {

// The character a byte stands for.
char16_t to_utf16(uint8_t b);

// The byte for `c`, or '?' when the code page has none (as Windows' conversion does
// without a best-fit table).
uint8_t from_utf16(char16_t c);

std::u16string decode(std::string_view bytes);
std::string encode(std::u16string_view text);

}  // namespace xlat_ansi
