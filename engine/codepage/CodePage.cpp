/*
 * Converts text between the code pages of table files, UTF-16 and UTF-8, and compares stored bytes
 * with search text. A CodePage is built once per number through get, which fills lookup tables
 * from an ICU converter; single-byte decoding and encoding then need only those tables. Multi-byte
 * code pages keep the converter's name instead and open a new converter for each call. The tables
 * give every byte a character of its own, so single-byte data that is decoded and encoded again
 * comes back unchanged.
 */
#include "engine/codepage/CodePage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/table/Errors.h"

namespace torvek {

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU knows most code pages under one of these spellings.
Converter openConverter(int number) {
    // Spellings are tried in order and the first that ICU opens wins. For 28605 the only name is
    // "iso-8859-15", while 1252 tries "cp1252", then "ibm-1252", then "windows-1252".
    std::vector<std::string> names;
    switch (number) {
        case 10000: names = {"macintosh"}; break;
        case 10006: names = {"x-mac-greek"}; break;
        case 10007: names = {"x-mac-cyrillic"}; break;
        case 10029: names = {"x-mac-centraleurroman"}; break;
        case 10079: names = {"x-mac-icelandic"}; break;
        case 932: names = {"windows-932", "ibm-943_P15A-2003"}; break;
        case 874: names = {"windows-874"}; break;
        default:
            // Windows numbers the ISO 8859 parts 28591 (part 1) and up.
            if (number > 28590 && number <= 28606)
                names = {"iso-8859-" + std::to_string(number - 28590)};
            else
                names = {"cp" + std::to_string(number), "ibm-" + std::to_string(number),
                         "windows-" + std::to_string(number)};
    }
    for (const auto& n : names) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(n.c_str(), &err);
        if (U_SUCCESS(err) && c) {
            // Stop on unmapped bytes instead of substituting, so that we see them.
            err = U_ZERO_ERROR;
            ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
            err = U_ZERO_ERROR;
            ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
            return Converter(c);
        }
        if (c) ucnv_close(c);
    }
    // A null result means ICU opened none of the names; the constructor turns that into an
    // exception.
    return nullptr;
}

bool isMultiByteNumber(int number) {
    return number == 932 || number == 936 || number == 949 || number == 950;
}

}  // namespace

// Builds the tables in three steps whose order matters: ASCII first, then the real characters of
// the upper half, then substitutes for what is left. Throws EDatabaseError when ICU has no
// converter for the number.
CodePage::CodePage(int number) : number_(number) {
    Converter conv = openConverter(number);
    if (!conv) throw EDatabaseError("Code page " + std::to_string(number) + " is not supported");
    multiByte_ = isMultiByteNumber(number) || ucnv_getMaxCharSize(conv.get()) > 1;
    if (multiByte_) {
        UErrorCode err = U_ZERO_ERROR;
        // The name belongs to the converter, which closes when the constructor ends, so it is
        // copied into the string.
        const char* n = ucnv_getName(conv.get(), &err);
        multiName_ = U_SUCCESS(err) && n ? n : "";
    }

    // Bytes below 0x80 are ASCII in every code page we read; control bytes stay controls
    // (some DOS tables of ICU swap 0x1A/0x1C/0x7F for graphics, which would alter data).
    std::array<bool, 65536> used{};
    // Marking the ASCII characters as used here keeps an upper byte from claiming one of them
    // later, which would make encoding ambiguous.
    for (int b = 0; b < 0x80; ++b) {
        toU_[b] = static_cast<char16_t>(b);
        used[b] = true;
    }
    // ICU's DOS tables are IBM's; the tables written on PCs follow Microsoft's, which
    // differ in a few places (the micro sign, for one).
    auto microsoft = [number](int b) -> char16_t {
        if (b == 0xE6 &&
            (number == 437 || number == 860 || number == 861 || number == 863 || number == 865))
            return u'\u00B5';
        if (b == 0xAA && number == 852) return u'\u00AC';
        return 0;
    };
    // Records which upper bytes got a real character, so that the substitutes are handed out only
    // after all real ones are known.
    std::array<bool, 256> mapped{};
    for (int b = 0x80; b < 0x100; ++b) {
        char16_t u = microsoft(b);
        // Bytes of a multi-byte code page are not looked up one at a time, since a lead byte has
        // no character alone; they all fall through to the substitutes.
        if (u == 0 && !multiByte_) {
            char in = static_cast<char>(b);
            UChar out[4];
            UErrorCode err = U_ZERO_ERROR;
            // The converter serves all 128 bytes, so state left by a byte that failed must not
            // reach the next one.
            ucnv_resetToUnicode(conv.get());
            int32_t n = ucnv_toUChars(conv.get(), out, 4, &in, 1, &err);
            // A byte that yields several UTF-16 units counts as unmapped, because toU_ holds one
            // unit per byte.
            if (U_SUCCESS(err) && n == 1) u = out[0];
        }
        // When two bytes decode to the same character, the lower byte keeps it and the later one
        // gets a substitute.
        if (u != 0 && !used[u]) {
            toU_[b] = u;
            used[u] = true;
            mapped[b] = true;
        }
    }
    // Unmapped bytes (and lead bytes of multi-byte code pages) decode to the character of
    // the same value where that is free (the C1 controls for 0x80-0x9F), so that they
    // still round-trip.
    for (int b = 0x80; b < 0x100; ++b) {
        if (mapped[b]) continue;
        // If 0xA0 is unmapped and U+00A0 is already taken, the byte becomes U+F7A0, in the private
        // use area; if U+00A0 is free, the byte takes that.
        char16_t u = used[b] ? static_cast<char16_t>(0xF700 + b) : static_cast<char16_t>(b);
        toU_[b] = u;
        used[u] = true;
    }
    for (int b = 0; b < 0x100; ++b) {
        char16_t u = toU_[b];
        fromU_[u] = static_cast<uint8_t>(b);
        // One bit per UTF-16 unit tells whether it has a byte, because 0 in fromU_ is also the
        // valid byte for U+0000. U+0041 is bit 1 of hasByte_[8].
        hasByte_[u >> 3] |= static_cast<uint8_t>(1u << (u & 7));
        fold_[b] = static_cast<char16_t>(u_foldCase(u, U_FOLD_CASE_DEFAULT));
    }
}

// The lock is held while a table is built, so two threads asking for the same number cannot build
// it twice. Entries are never removed, which keeps the returned references valid, and a
// constructor that throws leaves no entry behind.
const CodePage& CodePage::get(int number) {
    static std::mutex mu;
    static std::map<int, std::unique_ptr<CodePage>> tables;
    std::lock_guard<std::mutex> lock(mu);
    auto it = tables.find(number);
    if (it != tables.end()) return *it->second;
    auto cp = std::unique_ptr<CodePage>(new CodePage(number));
    return *tables.emplace(number, std::move(cp)).first->second;
}

bool CodePage::isSupported(int number) {
    try {
        get(number);
        return true;
    } catch (const io::Error&) {
        return false;
    }
}

std::optional<uint8_t> CodePage::fromUnicode(char16_t c) const {
    if (hasByte_[c >> 3] & (1u << (c & 7))) return fromU_[c];
    return std::nullopt;
}

// A single-byte code page gives exactly one UTF-16 unit per byte, so positions in the text equal
// positions in the bytes.
std::u16string CodePage::decode(std::string_view bytes) const {
    if (multiByte_) return decodeMulti(bytes);
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = toU_[static_cast<uint8_t>(bytes[i])];
    return out;
}

std::u16string CodePage::decodeMulti(std::string_view bytes) const {
    // An ICU converter carries state and must not be used by two threads at once, while a CodePage
    // is shared through get; each call therefore has its own. No stop callback is set, so ICU's
    // default puts replacement characters for invalid bytes.
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(multiName_.c_str(), &err);
    if (U_FAILURE(err) || !c) {
        if (c) ucnv_close(c);
        std::u16string out(bytes.size(), u'\0');
        for (size_t i = 0; i < bytes.size(); ++i) out[i] = toU_[static_cast<uint8_t>(bytes[i])];
        return out;
    }
    std::u16string out(bytes.size() * 2 + 4, u'\0');
    err = U_ZERO_ERROR;
    int32_t n =
        ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                      bytes.data(), static_cast<int32_t>(bytes.size()), &err);
    ucnv_close(c);
    // A failed conversion gives an empty string, not a partial one.
    if (U_FAILURE(err)) n = 0;
    out.resize(static_cast<size_t>(n));
    return out;
}

// All or nothing: when a character has no byte in the code page, the result is false and out is
// left empty.
bool CodePage::encode(std::u16string_view text, std::string& out, char16_t* bad) const {
    out.clear();
    if (multiByte_) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(multiName_.c_str(), &err);
        if (U_FAILURE(err) || !c) {
            if (c) ucnv_close(c);
            return false;
        }
        // Without this, ICU would write its substitution character for unmappable text and report
        // success, and the loss would go unnoticed.
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        err = U_ZERO_ERROR;
        out.resize(text.size() * 4 + 4);
        int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(text.data()),
                                    static_cast<int32_t>(text.size()), &err);
        ucnv_close(c);
        if (U_FAILURE(err)) {
            out.clear();
            if (bad) *bad = text.empty() ? u'?' : text[0];
            return false;
        }
        out.resize(static_cast<size_t>(n));
        return true;
    }
    out.reserve(text.size());
    for (char16_t ch : text) {
        auto b = fromUnicode(ch);
        if (!b) {
            if (bad) *bad = ch;
            out.clear();
            return false;
        }
        out.push_back(static_cast<char>(*b));
    }
    return true;
}

bool bytesMatch(std::string_view got, std::string_view want, bool prefix) {
    return prefix ? got.size() >= want.size() && got.compare(0, want.size(), want) == 0
                  : got == want;
}

// Compares one byte with one folded character, so the lengths can be checked before any byte is
// read. wantFolded must already be folded, since only the stored side is folded here.
bool bytesMatchFolded(const CodePage& cp, std::string_view got, std::u16string_view wantFolded,
                      bool prefix) {
    if (prefix ? got.size() < wantFolded.size() : got.size() != wantFolded.size()) return false;
    for (size_t i = 0; i < wantFolded.size(); ++i)
        if (cp.foldedUnicode(static_cast<uint8_t>(got[i])) != wantFolded[i]) return false;
    return true;
}

std::string toUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as
            // F0 9F 98 80. The extra increment skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Half a pair on its own has no UTF-8 form and becomes U+FFFD.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        uint32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Only the lead byte is dropped, so what follows is read afresh: C3 41 gives U+FFFD
            // and then "A".
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

char16_t foldCase(char16_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
    return static_cast<char16_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
}

// Folds unit by unit, so the length stays the same and positions still match the original text.
std::u16string foldCase(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = foldCase(c);
    return out;
}

}  // namespace torvek
