/*
 * Compares encoded keys field by field and tells whether one goes before another under the text
 * orders its language driver may have. Building a key order picks candidate collations from the
 * table header; each is a set of 256-entry weight tables, made on first use and then shared.
 * Comparisons only look up weights, so they need neither ICU nor the code page again.
 */
#include "engine/paradox/KeyOrder.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/codepage/CodePage.h"

namespace torvek::paradox {

namespace {

// The letter a character is written with, without its accents, or the character itself.
char16_t baseLetter(char16_t c) {
    // Canonical decomposition puts the letter before its marks, so é gives e. A letter without a
    // decomposition, such as Ø, comes back as it is and counts as unaccented.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !nfd) return c;
    icu::UnicodeString s(static_cast<UChar>(c));
    icu::UnicodeString d = nfd->normalize(s, status);
    if (U_FAILURE(status) || d.length() == 0) return c;
    return static_cast<char16_t>(d.charAt(0));
}

const TextCollation& collation(TextCollation::Kind kind, const CodePage& cp) {
    // KeyOrder keeps bare pointers to these tables, so entries are never erased or replaced. The
    // lock covers both lookup and building.
    static std::mutex lock;
    static std::map<std::pair<int, int>, std::unique_ptr<TextCollation>> made;
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = made[{static_cast<int>(kind), cp.number()}];
    if (!slot) slot = std::make_unique<TextCollation>(kind, cp);
    return *slot;
}

}  // namespace

TextCollation::TextCollation(Kind kind, const CodePage& cp) : kind_(kind) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        primary_[b] = byte;
        accent_[b] = 0;
        capital_[b] = 0;
        // Byte 0 keeps weight 0 on every level, so text that ends early in zero bytes sorts before
        // longer text with the same beginning.
        if (kind == Kind::Bytes || b == 0) continue;
        const char16_t c = cp.toUnicode(byte);
        const auto upper = static_cast<char16_t>(u_toupper(c));
        const char16_t base = baseLetter(upper);
        const bool accented = base != upper;
        // The letter's weight: an ASCII letter without accent is its capital; an accented
        // one joins it (Dictionary) or stays apart at its capital's byte; any other
        // character keeps its capital's byte, or its own.
        uint16_t w = byte;
        // In Windows-1252, é (E9) has the capital É (C9) and the base E (45): Dictionary gives it
        // primary 45 and accent C9, the accents-apart kind primary C9 and accent 0.
        if (base >= u'A' && base <= u'Z' && (!accented || kind == Kind::Dictionary)) {
            w = static_cast<uint16_t>(base);
        } else if (auto up = cp.fromUnicode(upper)) {
            w = *up;
        }
        primary_[b] = w;
        if (accented && kind == Kind::Dictionary) {
            if (auto up = cp.fromUnicode(upper)) accent_[b] = *up;
        }
        capital_[b] = (upper == c && u_tolower(c) != c) ? 1 : 0;
    }
}

// Letters first (the whole key), then accents, then case with small letters first, then
// the bytes: two different keys never compare equal.
int TextCollation::compare(const uint8_t* a, const uint8_t* b, size_t n) const {
    if (kind_ == Kind::Bytes) return std::memcmp(a, b, n);
    // Each level runs over all n bytes before the next is asked: "ab" sorts after "Aa" because B
    // is above A, though its small a would win on case.
    for (size_t i = 0; i < n; ++i)
        if (primary_[a[i]] != primary_[b[i]]) return primary_[a[i]] < primary_[b[i]] ? -1 : 1;
    for (size_t i = 0; i < n; ++i)
        if (accent_[a[i]] != accent_[b[i]]) return accent_[a[i]] < accent_[b[i]] ? -1 : 1;
    for (size_t i = 0; i < n; ++i)
        if (capital_[a[i]] != capital_[b[i]]) return capital_[a[i]] < capital_[b[i]] ? -1 : 1;
    return std::memcmp(a, b, n);
}

namespace {

// The name a driver is known by in messages: its stored name, or its code.
std::string driverName(const PxHeader& h) {
    if (h.hasExtension() && !h.sortOrderName.empty()) return h.sortOrderName;
    char code[8];
    std::snprintf(code, sizeof code, "%02X", h.sortOrder);
    if (h.hasExtension()) return "(none, code " + std::string(code) + ")";
    return "level-3 code " + std::string(code);
}

}  // namespace

KeyOrder::KeyOrder(std::vector<KeyField> fields, const PxHeader& driverHeader, const CodePage& cp)
    : fields_(std::move(fields)), driver_(driverName(driverHeader)) {
    bool text = false;
    for (const auto& f : fields_) text |= f.type == pxAlpha;
    // With no candidates, confirmed() holds and compareBy() uses the bytes of every field.
    if (!text) return;
    using K = TextCollation::Kind;
    const std::string& name = driverHeader.sortOrderName;
    const bool level3 = !driverHeader.hasExtension();
    if ((level3 && driverHeader.sortOrder == 0x00) || (!level3 && name == "ascii") ||
        (!level3 && name == "DBWINUS0")) {
        candidates_ = {&collation(K::Bytes, cp)};
    } else if ((level3 && driverHeader.sortOrder == 0xB7) ||
               (!level3 && (name == "ANSIINTL" || name == "intl"))) {
        // The first entry is the one compare() follows, so the order of this list matters.
        candidates_ = {&collation(K::Dictionary, cp), &collation(K::DictionaryAccentsApart, cp)};
    } else {
        candidates_ = {&collation(K::Bytes, cp), &collation(K::Dictionary, cp),
                       &collation(K::DictionaryAccentsApart, cp)};
    }
}

int KeyOrder::compareBy(size_t candidate, const uint8_t* a, const uint8_t* b) const {
    for (const auto& f : fields_) {
        const auto n = static_cast<size_t>(f.width);
        const uint8_t* x = a + f.offset;
        const uint8_t* y = b + f.offset;
        int c = 0;
        if (f.type == pxAlpha && !candidates_.empty())
            c = candidates_[candidate]->compare(x, y, n);
        else
            c = std::memcmp(x, y, n);
        if (c != 0) return f.descending ? -c : c;
    }
    return 0;
}

// False does not mean that b goes first: with "a" and "B", bytes compare 61 to 42 but Dictionary
// 41 to 42, so where both are candidates the answer is false either way round. Equal keys give
// false too.
bool KeyOrder::surelyBefore(const uint8_t* a, const uint8_t* b) const {
    // A key without text has no candidates but still needs one round; an empty loop would answer
    // true for any pair.
    const size_t n = std::max<size_t>(candidates_.size(), 1);
    for (size_t i = 0; i < n; ++i)
        if (compareBy(i, a, b) >= 0) return false;
    return true;
}

std::string KeyOrder::ambiguity() const {
    return "the key holds text, and its place among the keys that are there differs between "
           "the orders language driver '" +
           driver_ +
           "' may have (this program knows that driver's order of plain letters, digits and "
           "spaces, not yet of every character)";
}

}  // namespace torvek::paradox
