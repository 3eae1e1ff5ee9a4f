#pragma once
// Single-byte code pages <-> UTF-16 through full 256-entry tables built once from ICU, so
// that every byte decodes to one UTF-16 unit and encodes back to the same byte.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvek {

class CodePage {
  public:
    // The table for a Windows/DOS code page number (437, 850, 861, 1252, ...). Unknown or
    // multi-byte code pages throw EDatabaseError. Tables are built on first use and kept.
    static const CodePage& get(int number);
    static bool isSupported(int number);

    int number() const { return number_; }
    char16_t toUnicode(uint8_t b) const { return toU_[b]; }
    // The byte for `c`, or nothing when this code page cannot hold it.
    std::optional<uint8_t> fromUnicode(char16_t c) const;

    std::u16string decode(std::string_view bytes) const;
    // Encodes `text`; on a character the code page cannot hold, returns false and sets
    // `bad` to it.
    bool encode(std::u16string_view text, std::string& out, char16_t* bad = nullptr) const;

    // Simple case folding of the character a byte decodes to (for case-insensitive
    // comparison of raw bytes without decoding whole strings).
    char16_t foldedUnicode(uint8_t b) const { return fold_[b]; }

    bool isMultiByte() const { return multiByte_; }

  private:
    explicit CodePage(int number);
    std::u16string decodeMulti(std::string_view bytes) const;
    int number_;
    bool multiByte_ = false;
    std::string multiName_;
    std::array<char16_t, 256> toU_{};
    std::array<char16_t, 256> fold_{};
    std::array<uint8_t, 65536 / 8> hasByte_{};  // bitset of chars with a byte
    std::array<uint8_t, 65536> fromU_{};
};

// Stored text compared with a value without decoding it: `got` is stored bytes, `want`
// the value encoded in the same code page; with `prefix`, `got` need only begin with it.
bool bytesMatch(std::string_view got, std::string_view want, bool prefix);
// The same ignoring case: `wantFolded` is the value after foldCase(); single-byte code
// pages only.
bool bytesMatchFolded(const CodePage& cp, std::string_view got, std::u16string_view wantFolded,
                      bool prefix);

// UTF-16 <-> UTF-8 for the command line and messages.
std::string toUtf8(std::u16string_view s);
std::u16string fromUtf8(std::string_view s);

// Unicode simple case folding of one UTF-16 unit / a string.
char16_t foldCase(char16_t c);
std::u16string foldCase(std::u16string_view s);

}  // namespace torvek
