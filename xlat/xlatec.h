#pragma once
// Char_Xlat: a named byte-to-byte translation table. 256 entries, one per 8-bit code, each
// holding the code its index translates to; a new table is the identity. The DOS 861 mode
// of the program builds two of these on first use and translates the text of the user
// interface with xlate_str; the presets and the translation files are for other users of
// the class.
//
// 8-bit text (names, translation files, the way back from an entry to a character) is
// converted through the "ANSI code page", which is Windows-1252 on every platform; its
// five undefined bytes stand for the C1 control characters of the same value, so every
// byte round-trips (xlat/ansi_codepage.h).
//
// A UTF-16 character above U+00FF has no entry in a table: xlate_str passes it through
// unchanged, so callers get their text back translated character by character.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

// A counted 8-bit string of at most 255 bytes. Building one from longer text throws
// std::length_error rather than cutting it: a file name cut short names another file.
class ShortString {
  public:
    static constexpr std::size_t max_length = 255;

    ShortString() = default;
    ShortString(std::string_view s);  // NOLINT: implicit, as a string literal is one
    ShortString(const char* s) : ShortString(std::string_view(s)) {}
    ShortString(const std::string& s) : ShortString(std::string_view(s)) {}

    const std::string& str() const { return s_; }
    std::string_view view() const { return s_; }
    operator std::string_view() const { return s_; }
    std::size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }

    friend bool operator==(const ShortString& a, const ShortString& b) = default;
    friend bool operator==(const ShortString& a, std::string_view b) { return a.s_ == b; }
    friend bool operator==(const ShortString& a, const std::string& b) { return a.s_ == b; }
    friend bool operator==(const ShortString& a, const char* b) { return a.s_ == b; }

  private:
    std::string s_;
};

// The writing styles of a translation file.
enum class ctt_type : int { ASCII = 0, HEX = 1, DECIMAL = 2 };

// An input/output failure of a translation file that exists (or of the header lines of one
// being written), carrying the system's error code (errno) in code().
class EInOutError : public std::system_error {
  public:
    EInOutError(int errno_value, const std::string& what)
        : std::system_error(errno_value, std::generic_category(), what) {}
};

class Char_Xlat {
  public:
    // The five members, in this order, all public.
    ShortString xlcname;             // the table's name; set_name keeps 64 characters
    ShortString fname;               // the file the table was last read from, or empty
    int32_t nel = 0;                 // running pair count, 0 to 255 (see add, remove)
    std::array<uint8_t, 256> xlc{};  // entry i is the code that i translates to
    int32_t err = 0;                 // outcome of the last file operation, 0 = none

    // Init: the identity table, no name. Init_name: the same, then set_name(nam).
    Char_Xlat();
    explicit Char_Xlat(std::u16string_view nam);
    // Done.
    ~Char_Xlat() = default;

    // Contents.
    void clear();
    // Entry `old_code` becomes `new_code`; the count rises (up to 255) when they differ.
    // The count is a running count: nothing recomputes it from the entries.
    void add(uint8_t old_code, uint8_t new_code);
    // The count falls (down to 0) when entry `c` differs from `c`; entry `c` becomes `c`.
    void remove(uint8_t c);
    int32_t size() const { return nel; }
    bool xl_needed() const { return nel > 0; }

    // Name, file name and error.
    void set_name(std::u16string_view nam);  // the first 64 UTF-16 units, as ANSI text
    ShortString name() const { return xlcname; }
    void set_filename(const ShortString& nam) { fname = nam; }
    ShortString filename() const { return fname; }
    void set_err(int32_t n) { err = n; }
    bool is_error() const { return err != 0; }

    // Translation. xlate and xlate_char use the entry whatever the count; the others do
    // nothing (or return their input) while the table holds no pairs.
    uint8_t xlate(uint8_t c) const { return xlc[c]; }
    void xlate_char(uint8_t& c) const { c = xlc[c]; }
    std::u16string xlate_str(std::u16string_view st) const;
    // `st` decoded from ANSI, translated by xlate_str and encoded back, so a byte that
    // decodes above U+00FF (most of 0x80 to 0x9F) stays as it is.
    void xlate_string(std::string& st) const;
    // In place, positions counting from 1: the bytes from `from` to `upto`, both
    // included (`upto` cut to the length).
    void xlate_field(std::string& st, uint16_t from, uint16_t upto) const;
    // In place: the `len` bytes from position `start` on (cut at the end of `st`).
    void xlate_substr(std::string& st, uint16_t start, uint16_t len) const;
    // In place: the first `len` bytes of `p`, which must hold at least that many.
    void xlate_buffer(void* p, uint16_t len) const;

    // Presets: the whole table becomes a ready-made translation between two code pages,
    // with its name; err becomes 0 and the file name empty.
    void set_win_861();
    void set_861_win();
    void set_850_win();
    void set_850_861();
    void set_861_850();
    void set_rom_861();
    void set_861_rom();
    void set_861_mac();
    void set_mac_861();
    void set_mac_win();
    void set_ebc_win();
    void set_win_ebc();

    // Translation files. An empty `flabel` means the table's own file name (fname).
    // Reading replaces the table with the file's content and leaves the outcome in err:
    // 1 no such file, 2 no "XLC" header, 3 a code outside 0 to 255 or an unfinished pair,
    // 4 no pair. Once the file is known to exist, a failure to open, read or close it
    // throws EInOutError. Writing sets err to 1 when the file cannot be created and to 2
    // when a pair line or the close fails; a failure on the two header lines throws.
    void read_from_file(const ShortString& flabel);
    void write_to_file(const ShortString& flabel, ctt_type ctt);
};
