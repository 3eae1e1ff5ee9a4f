/*
 * Turns one value into the bytes of one record field. pxStoreValue picks the encoding by the
 * field's type, lets the helpers check and encode the value, and copies the finished bytes into
 * the record. Numbers, dates and times go through a zeroed scratch buffer in encodings whose order
 * under plain byte comparison is the order of the values. A value that is refused throws before
 * the record is touched, so the record keeps its earlier bytes.
 */
#include "engine/paradox/ParadoxEncode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/paradox/ParadoxValues.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

constexpr int64_t kMsPerDay = 86400000;

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw EDatabaseError("Field '" + name + "': " + why);
}

std::string codePointText(char16_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    std::string out = "'" + toUtf8(std::u16string(1, c)) + "' (" + buf + ")";
    return out;
}

// Widens whole, floating and decimal values to a double; other kinds give false. NaN and infinity
// also give false, although `out` has been set by then.
bool numberOf(const Value& v, double& out) {
    switch (v.kind) {
        case ValueKind::Int: out = static_cast<double>(v.i); return true;
        case ValueKind::Float:
        case ValueKind::Decimal: out = v.f; return std::isfinite(out);
        default: return false;
    }
}

// An Int is taken as it is, so it keeps full 64-bit precision; other numbers pass through a double
// and must have no fraction: 3.0 is stored as 3, 2.5 is refused.
void storeInteger(const PxField& f, const std::string& name, const Value& v, uint8_t* p) {
    int64_t x = 0;
    if (v.kind == ValueKind::Int) {
        x = v.i;
    } else {
        double d = 0;
        if (!numberOf(v, d) || d != std::floor(d)) refuse(name, "a whole number is required");
        // Must come before the cast, since converting a double outside the int64_t range is
        // undefined; 9.2e18 lies just below 2^63.
        if (std::fabs(d) > 9.2e18) refuse(name, "the value is out of range");
        x = static_cast<int64_t>(d);
    }
    // The smallest value of each width has the all-zero encoding, which means blank.
    const int64_t limit = f.width == 2 ? 32767 : 2147483647;
    if (x > limit || x < -limit)
        refuse(name, "the value " + std::to_string(x) + " is out of range (" +
                         std::to_string(-limit) + " to " + std::to_string(limit) + ")");
    pxPutSortableInt(x, p, static_cast<size_t>(f.width));
}

// The length is measured after encoding, in code page bytes. Only the bytes of the text are
// written, so the caller must pass a zeroed field for the padding. An empty text leaves the field
// all zero, the same bytes as a blank.
void storeAlpha(const PxField& f, const std::string& name, const Value& v, const CodePage& cp,
                uint8_t* p) {
    if (v.kind != ValueKind::Text) refuse(name, "text is required");
    std::string bytes;
    char16_t bad = 0;
    if (!cp.encode(v.text, bytes, &bad))
        refuse(name, "the character " + codePointText(bad) + " cannot be stored in code page " +
                         std::to_string(cp.number()));
    if (bytes.size() > static_cast<size_t>(f.width))
        refuse(name, "the text is " + std::to_string(bytes.size()) +
                         " characters long; the field holds " + std::to_string(f.width));
    // Zero bytes are the padding after a short text, so a NUL inside the text could not be told
    // from its end.
    if (bytes.find('\0') != std::string::npos) refuse(name, "the text holds a NUL character");
    std::memcpy(p, bytes.data(), bytes.size());
}

}  // namespace

// Writes the low `n` bytes, highest first, and flips the sign bit so that negatives sort below
// positives. In two bytes, 1 becomes 80 01 and -1 becomes 7F FF. Higher bytes are dropped
// silently, so callers check the range first.
void pxPutSortableInt(int64_t v, uint8_t* p, size_t n) {
    uint64_t u = static_cast<uint64_t>(v);
    for (size_t i = 0; i < n; ++i) p[n - 1 - i] = static_cast<uint8_t>(u >> (8 * i));
    p[0] ^= 0x80;
}

// A non-negative value gets its sign bit set; a negative one has all bits inverted, so that a
// larger magnitude sorts lower. 1.0 (3F F0 00 ...) becomes BF F0 00 ..., and -1.0 becomes 40 0F FF
// .... Zero gives 80 00 ..., distinct from the all-zero blank.
void pxPutSortableDouble(double v, uint8_t* p) {
    if (v == 0) v = 0;  // -0.0 sorts and reads as 0
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) p[7 - i] = static_cast<uint8_t>(u >> (8 * i));
    if (v >= 0) {
        p[0] |= 0x80;
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(~p[i]);
    }
}

// Accepts an optional sign, digits and an optional point with digits; anything left over, such as
// an exponent or a space, gives false. With two decimals "-12.5" becomes the digits 1250,
// left-padded to 32; the first byte is 42 and the last two, 12 50, are inverted to ED AF.
bool pxPutBcd(const std::u16string& text, int decimals, uint8_t* p) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    std::string whole, frac;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) whole += char(text[i]);
    if (i < text.size() && text[i] == u'.')
        for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) frac += char(text[i]);
    if (i != text.size() || (whole.empty() && frac.empty())) return false;
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    // Round half away from zero to the field's decimals.
    bool roundUp = frac.size() > static_cast<size_t>(decimals) && frac[decimals] >= '5';
    frac.resize(static_cast<size_t>(decimals), '0');
    std::string digits = whole + frac;
    // Carries the rounding leftwards through nines: 9.995 with two decimals starts as 999, turns
    // into 000 and gets a leading 1 below, giving 10.00.
    for (size_t k = digits.size(); roundUp && k-- > 0;) {
        if (digits[k] == '9') {
            digits[k] = '0';
        } else {
            ++digits[k];
            roundUp = false;
        }
    }
    if (roundUp) digits.insert(digits.begin(), '1');
    while (digits.size() > static_cast<size_t>(decimals) + 1 && digits[0] == '0')
        digits.erase(0, 1);
    if (digits.size() > 32) return false;
    digits.insert(0, 32 - digits.size(), '0');
    bool zero = digits.find_first_not_of('0') == std::string::npos;
    // A small negative can round to zero, as -0.001 does with two decimals; dropping the sign
    // keeps a single encoding for zero.
    if (zero) negative = false;
    std::memset(p, 0, kBcdWidth);
    p[0] = static_cast<uint8_t>((negative ? 0 : 0x80) | 0x40 | (decimals & 0x3F));
    for (int k = 0; k < 32; ++k) {
        const uint8_t nibble = static_cast<uint8_t>(digits[static_cast<size_t>(k)] - '0');
        p[1 + k / 2] |= k % 2 == 0 ? static_cast<uint8_t>(nibble << 4) : nibble;
    }
    if (negative)
        for (size_t k = 1; k < kBcdWidth; ++k) p[k] = static_cast<uint8_t>(~p[k]);
    return true;
}

void pxStoreValue(const PxField& f, const std::string& name, const Value& v, const CodePage& cp,
                  uint8_t* rec) {
    uint8_t* p = rec + f.offset;
    const size_t width = static_cast<size_t>(f.width);
    // Large enough for the 17 bytes of a BCD value, the widest encoding built here; text and byte
    // fields can be up to 255 wide and bypass it.
    uint8_t tmp[32] = {};
    if (v.isNull()) {
        if (f.type == pxBcd)
            pxPutBlankBcd(f, p);
        else
            std::memset(p, 0, width);
        return;
    }
    switch (f.type) {
        case pxAlpha: {
            std::vector<uint8_t> field(width, 0);
            storeAlpha(f, name, v, cp, field.data());
            std::memcpy(p, field.data(), width);
            return;
        }
        case pxShort:
        case pxLong:
        case pxAutoInc: storeInteger(f, name, v, tmp); break;
        case pxMoney:
        case pxNumber: {
            double d = 0;
            if (!numberOf(v, d)) refuse(name, "a number is required");
            pxPutSortableDouble(d, tmp);
            break;
        }
        case pxDate: {
            if (v.kind != ValueKind::Date) refuse(name, "a date is required");
            // The same day count as in the table's own numbering, shifted from 1970; day 1 is the
            // earliest accepted.
            const int64_t day = v.i + kPxDayOf1970;
            if (day < 1 || day > 2147483647) refuse(name, "the date is out of range");
            pxPutSortableInt(day, tmp, 4);
            break;
        }
        case pxTime:
            if (v.kind != ValueKind::Time) refuse(name, "a time is required");
            if (v.i < 0 || v.i >= kMsPerDay) refuse(name, "the time is out of range");
            // Midnight is stored as 80 00 00 00, so it stays distinct from a blank time.
            pxPutSortableInt(v.i, tmp, 4);
            break;
        case pxTimestamp: {
            int64_t ms = 0;
            if (v.kind == ValueKind::DateTime)
                ms = v.i;
            else if (v.kind == ValueKind::Date)
                ms = v.i * kMsPerDay;
            else
                refuse(name, "a date and time is required");
            // Milliseconds on the table's own day numbering, with a plain date counting as its
            // midnight. The check below is the date field's lower limit, day 1, in milliseconds.
            const int64_t stored = ms + kPxDayOf1970 * kMsPerDay;
            if (stored < kMsPerDay) refuse(name, "the date is out of range");
            pxPutSortableDouble(static_cast<double>(stored), tmp);
            break;
        }
        case pxLogical:
            if (v.kind != ValueKind::Bool) refuse(name, "true or false is required");
            // False is 80 and true is 81, leaving 00 for blank.
            tmp[0] = static_cast<uint8_t>(0x80 | (v.i ? 1 : 0));
            break;
        case pxBcd: {
            // A Decimal is encoded from its own text, without a detour through a double. Other
            // numbers are printed with the field's decimals; the 400 characters hold the longest
            // double, 309 integer digits, with sign, point and up to 32 decimals.
            std::u16string text = v.text;
            if (v.kind != ValueKind::Decimal) {
                double d = 0;
                if (!numberOf(v, d)) refuse(name, "a number is required");
                char buf[400];
                std::snprintf(buf, sizeof buf, "%.*f", f.sizeByte, d);
                text.assign(buf, buf + std::strlen(buf));
            }
            if (!pxPutBcd(text, f.sizeByte, tmp))
                refuse(name, "the value does not fit in " + std::to_string(32 - f.sizeByte) +
                                 " digits before the decimal point");
            break;
        }
        case pxBytes: {
            if (v.kind != ValueKind::Bytes) refuse(name, "bytes are required");
            if (v.bytes.size() > width)
                refuse(name, std::to_string(v.bytes.size()) + " bytes do not fit in " +
                                 std::to_string(width));
            std::memset(p, 0, width);
            std::memcpy(p, v.bytes.data(), v.bytes.size());
            return;
        }
        default: refuse(name, "values of this type cannot be stored");
    }
    std::memcpy(p, tmp, width);
}

}  // namespace torvek::paradox
