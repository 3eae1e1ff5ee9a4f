#include "engine/dbase/DbaseEncode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseAutoFields.h"
#include "engine/dbase/DbaseBytes.h"
#include "engine/dbase/DbaseValues.h"
#include "engine/table/Errors.h"

namespace torvek::dbase {

namespace {

std::string fieldName(const DbaseField& f) { return toUtf8(f.def.name); }

[[noreturn]] void refuse(const std::string& message) { throw EDatabaseError(message); }

std::string describe(const Value& v) {
    switch (v.kind) {
        case ValueKind::Int: return std::to_string(v.i);
        case ValueKind::Decimal:
        case ValueKind::Text: return toUtf8(v.text);
        case ValueKind::Float: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", v.f);
            return buf;
        }
        default: return "the value";
    }
}

// A decimal number as digits: sign, integer digits, fraction digits.
struct Digits {
    bool negative = false;
    std::string whole;
    std::string fraction;
};

bool parseDigits(std::string_view s, Digits& d) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.negative = s[i++] == '-';
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') d.whole.push_back(s[i++]);
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') d.fraction.push_back(s[i++]);
    }
    return i == s.size() && !(d.whole.empty() && d.fraction.empty());
}

// Rounds to `decimals` places, half away from zero, exactly on the digits.
void roundDigits(Digits& d, int decimals) {
    const auto keep = static_cast<size_t>(decimals);
    if (d.fraction.size() <= keep) {
        d.fraction.append(keep - d.fraction.size(), '0');
        return;
    }
    const bool up = d.fraction[keep] >= '5';
    d.fraction.resize(keep);
    if (!up) return;
    std::string all = d.whole + d.fraction;
    int k = static_cast<int>(all.size()) - 1;
    for (; k >= 0; --k) {
        if (all[static_cast<size_t>(k)] == '9') {
            all[static_cast<size_t>(k)] = '0';
        } else {
            ++all[static_cast<size_t>(k)];
            break;
        }
    }
    if (k < 0) all.insert(all.begin(), '1');
    d.whole = all.substr(0, all.size() - keep);
    d.fraction = all.substr(all.size() - keep);
}

std::string joinDigits(Digits d) {
    while (d.whole.size() > 1 && d.whole.front() == '0') d.whole.erase(d.whole.begin());
    if (d.whole.empty()) d.whole = "0";
    const bool zero = d.whole.find_first_not_of('0') == std::string::npos &&
                      d.fraction.find_first_not_of('0') == std::string::npos;
    std::string out = (d.negative && !zero) ? "-" : "";  // no negative zero
    out += d.whole;
    if (!d.fraction.empty()) out += "." + d.fraction;
    return out;
}

void putPadded(uint8_t* dst, size_t width, std::string_view text, bool rightAligned) {
    std::memset(dst, ' ', width);
    std::memcpy(dst + (rightAligned ? width - text.size() : 0), text.data(), text.size());
}

void encodeNumber(const DbaseField& f, const Value& v, uint8_t* dst) {
    std::string text;
    if (v.kind != ValueKind::Int && v.kind != ValueKind::Decimal && v.kind != ValueKind::Float)
        refuse("Field " + fieldName(f) + " holds numbers; this value is not a number");
    if (!formatNumber(v, static_cast<int>(f.width), f.decimals, text))
        refuse("The number " + describe(v) + " does not fit field " + fieldName(f) + " (" +
               std::to_string(f.width) + " characters with " + std::to_string(f.decimals) +
               " decimals)");
    putPadded(dst, f.width, text, true);
}

void encodeDate(const DbaseField& f, const Value& v, uint8_t* dst) {
    int64_t days;
    if (v.kind == ValueKind::Date)
        days = v.i;
    else if (v.kind == ValueKind::DateTime)
        days = (v.i >= 0 ? v.i : v.i - 86'399'999) / 86'400'000;
    else
        refuse("Field " + fieldName(f) + " holds dates; this value is not a date");
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    if (y < 1 || y > 9999)
        refuse("The date does not fit field " + fieldName(f) + ": years run from 1 to 9999");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(y), m, d);
    std::memcpy(dst, buf, 8);
}

void encodeLogical(const DbaseField& f, const Value& v, uint8_t* dst) {
    if (v.kind != ValueKind::Bool)
        refuse("Field " + fieldName(f) + " holds true or false; this value is neither");
    *dst = v.i ? 'T' : 'F';
}

void encodeCharacter(const DbaseField& f, const Value& v, const CodePage& cp, uint8_t* dst) {
    std::string bytes;
    if (v.kind == ValueKind::Text)
        bytes = encodeText(v.text, cp);
    else if (v.kind == ValueKind::Bytes)
        bytes = v.bytes;
    else
        bytes = encodeText(fromUtf8(describe(v)), cp);
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    if (bytes.size() > f.width)
        refuse("The text is too long for field " + fieldName(f) + ": it takes " +
               std::to_string(bytes.size()) + " characters and the field holds " +
               std::to_string(f.width));
    putPadded(dst, f.width, bytes, false);
}

// --- binary fields ------------------------------------------------------------------------

constexpr int64_t kMsPerDay = 86'400'000;
// Visual FoxPro and Harbour count days as Julian day numbers (1970-01-01 is 2440588); level 7
// timestamps count milliseconds from 0001-01-01 as day 1 (1970-01-01 is day 719163).
constexpr int64_t kJulianDayOf1970 = 2'440'588;
constexpr int64_t kLevel7DayOf1970 = 719'163;

void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
void putBe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
}
uint64_t bitsOf(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// A whole number out of any numeric value; false when it has a fraction or is too large.
bool wholeNumber(const Value& v, int64_t& out) {
    switch (v.kind) {
        case ValueKind::Int: out = v.i; return true;
        case ValueKind::Decimal: {
            Digits d;
            if (!parseDigits(toUtf8(v.text), d)) return false;
            if (d.fraction.find_first_not_of('0') != std::string::npos) return false;
            const std::string text = joinDigits(Digits{d.negative, d.whole, {}});
            auto r = std::from_chars(text.data(), text.data() + text.size(), out);
            return r.ec == std::errc() && r.ptr == text.data() + text.size();
        }
        case ValueKind::Float:
            if (!std::isfinite(v.f) || std::floor(v.f) != v.f || std::fabs(v.f) > 9.2e18)
                return false;
            out = static_cast<int64_t>(v.f);
            return true;
        default: return false;
    }
}

bool realNumber(const Value& v, double& out) {
    switch (v.kind) {
        case ValueKind::Int: out = static_cast<double>(v.i); return true;
        case ValueKind::Decimal:
        case ValueKind::Float: out = v.f; return std::isfinite(v.f);
        default: return false;
    }
}

void encodeInteger(const DbaseLayout& layout, const DbaseField& f, const Value& v, uint8_t* dst) {
    int64_t n;
    if (!wholeNumber(v, n))
        refuse("Field " + fieldName(f) + " holds whole numbers; " + describe(v) + " is not one");
    // Level 7 keeps integers big-endian with the sign bit inverted, so that the bytes sort
    // as the numbers do; the smallest one would be all zeros, which is blank.
    const bool level7 = layout.family == Family::Level7;
    const int64_t lowest = level7 ? -2147483647 : std::numeric_limits<int32_t>::min();
    if (n < lowest || n > std::numeric_limits<int32_t>::max())
        refuse("The number " + describe(v) + " does not fit field " + fieldName(f) + " (from " +
               std::to_string(lowest) + " to 2147483647)");
    const auto raw = static_cast<uint32_t>(static_cast<int32_t>(n));
    if (level7)
        putBe32(dst, raw ^ 0x80000000u);
    else
        putLe32(dst, raw);
}

void encodeDouble(const DbaseLayout& layout, const DbaseField& f, const Value& v, uint8_t* dst) {
    double d;
    if (!realNumber(v, d))
        refuse("Field " + fieldName(f) + " holds numbers; this value is not one");
    uint64_t bits = bitsOf(d);
    if (layout.family != Family::Level7) {
        io::putLe64(dst, bits);
        return;
    }
    // Level 7 doubles sort as their bytes: positive ones with the sign bit set, negative ones
    // with every bit inverted, big-endian.
    bits = (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
    putBe64(dst, bits);
}

void encodeCurrency(const DbaseField& f, const Value& v, uint8_t* dst) {
    std::string text;
    if (v.kind != ValueKind::Int && v.kind != ValueKind::Decimal && v.kind != ValueKind::Float)
        refuse("Field " + fieldName(f) + " holds amounts of money; this value is not a number");
    int64_t units = 0;
    bool fits = formatNumber(v, 64, 4, text);
    if (fits) {
        text.erase(text.find('.'), 1);  // ten-thousandths
        auto r = std::from_chars(text.data(), text.data() + text.size(), units);
        fits = r.ec == std::errc() && r.ptr == text.data() + text.size();
    }
    if (!fits) refuse("The amount " + describe(v) + " does not fit field " + fieldName(f));
    io::putLe64(dst, static_cast<uint64_t>(units));
}

// Day and milliseconds of a date or timestamp value, refused outside the years 1 to 9999.
void dayAndTime(const DbaseField& f, const Value& v, int64_t& days, int64_t& ms) {
    int64_t total;
    if (v.kind == ValueKind::DateTime)
        total = v.i;
    else if (v.kind == ValueKind::Date)
        total = v.i * kMsPerDay;
    else
        refuse("Field " + fieldName(f) + " holds a date and time; this value is not one");
    days = total >= 0 ? total / kMsPerDay : -((-total + kMsPerDay - 1) / kMsPerDay);
    ms = total - days * kMsPerDay;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    if (y < 1 || y > 9999)
        refuse("The date does not fit field " + fieldName(f) + ": years run from 1 to 9999");
}

void encodeTimestamp(const DbaseLayout& layout, const DbaseField& f, const Value& v, uint8_t* dst) {
    int64_t days, ms;
    dayAndTime(f, v, days, ms);
    if (layout.family == Family::Level7 && f.type == '@') {
        // Milliseconds since the start of day 1 as a big-endian double, sign bit untouched.
        putBe64(dst, bitsOf(static_cast<double>((days + kLevel7DayOf1970) * kMsPerDay + ms)));
        return;
    }
    putLe32(dst, static_cast<uint32_t>(days + kJulianDayOf1970));
    putLe32(dst + 4, static_cast<uint32_t>(ms));
}

void setBit(const DbaseLayout& layout, int bit, bool on, uint8_t* rec) {
    if (bit < 0 || layout.nullFlagsField < 0) return;
    const DbaseField& nf = layout.fields[static_cast<size_t>(layout.nullFlagsField)];
    uint8_t& b = rec[nf.offset + static_cast<uint32_t>(bit / 8)];
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    b = on ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

// Varchar and Varbinary: the bytes, then padding; when they are shorter than the field its
// last byte holds their length and the field's length bit in _NullFlags is set.
void encodeVariable(const DbaseLayout& layout, const DbaseField& f, const Value& v,
                    const CodePage& cp, uint8_t* dst, uint8_t* rec) {
    std::string bytes;
    if (f.type == 'Q') {
        if (v.kind != ValueKind::Bytes) refuse("Field " + fieldName(f) + " holds bytes, not text");
        bytes = v.bytes;
    } else if (v.kind == ValueKind::Text) {
        bytes = encodeText(v.text, cp);
    } else if (v.kind == ValueKind::Bytes) {
        bytes = v.bytes;
    } else {
        bytes = encodeText(fromUtf8(describe(v)), cp);
    }
    if (bytes.size() > f.width)
        refuse("The value is too long for field " + fieldName(f) + ": it takes " +
               std::to_string(bytes.size()) + " bytes and the field holds " +
               std::to_string(f.width));
    std::memset(dst, f.type == 'Q' ? 0 : ' ', f.width);
    std::memcpy(dst, bytes.data(), bytes.size());
    if (f.varLengthBit < 0) return;
    const bool partial = bytes.size() < f.width;
    if (partial) dst[f.width - 1] = static_cast<uint8_t>(bytes.size());
    setBit(layout, f.varLengthBit, partial, rec);
}

uint8_t blankByte(const DbaseLayout& layout, const DbaseField& f) {
    switch (f.type) {
        case 'I':
        case 'Y':
        case 'T':
        case 'O':
        case '@':
        case '=':
        case '^':
        case '+':
        case 'Q':
        case '0':
        case 'W': return 0;
        case 'B': return (layout.family == Family::VisualFoxPro || f.width == 4) ? 0 : ' ';
        case 'M':
        case 'G':
        case 'P': return f.width == 4 ? 0 : ' ';
        default: return ' ';
    }
}

// The blank bytes of one field; an empty Varchar/Varbinary says so in its length byte.
void blankField(const DbaseLayout& layout, const DbaseField& f, uint8_t* rec) {
    std::memset(rec + f.offset, blankByte(layout, f), f.width);
    if (f.varLengthBit >= 0) {
        rec[f.offset + f.width - 1] = 0;
        setBit(layout, f.varLengthBit, true, rec);
    }
}

std::string keptMessage(const DbaseField& f, KeptBy k) {
    switch (k) {
        case KeptBy::Counter: return "Field " + fieldName(f) + " is numbered by the table itself";
        case KeptBy::ModTime:
            return "Field " + fieldName(f) + " holds the time of the record's last change";
        case KeptBy::RowVersion:
            return "Field " + fieldName(f) + " holds the record's version, counted by the table";
        case KeptBy::User: break;
    }
    return {};
}

}  // namespace

std::string encodeText(std::u16string_view text, const CodePage& cp) {
    std::string out;
    char16_t bad = 0;
    if (!cp.encode(text, out, &bad)) {
        std::u16string shown(1, bad);
        throw EDatabaseError("The character '" + toUtf8(shown) +
                             "' cannot be stored in this table (code page " +
                             std::to_string(cp.number()) + ")");
    }
    return out;
}

bool formatNumber(const Value& v, int width, int decimals, std::string& out) {
    Digits d;
    switch (v.kind) {
        case ValueKind::Int: {
            d.negative = v.i < 0;
            const uint64_t mag =
                d.negative ? uint64_t(0) - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
            d.whole = std::to_string(mag);
            break;
        }
        case ValueKind::Decimal: {
            const std::string ascii = toUtf8(v.text);
            if (!parseDigits(ascii, d)) return false;
            break;
        }
        case ValueKind::Float: {
            if (!std::isfinite(v.f)) return false;
            char buf[640];
            std::snprintf(buf, sizeof buf, "%.*f", decimals, v.f);
            if (!parseDigits(buf, d)) return false;
            break;
        }
        default: return false;
    }
    roundDigits(d, decimals);
    out = joinDigits(d);
    return out.size() <= static_cast<size_t>(width);
}

void encodeField(const DbaseField& f, const Value& v, const CodePage& cp, uint8_t* rec) {
    uint8_t* dst = rec + f.offset;
    if (v.isNull()) {
        std::memset(dst, ' ', f.width);
        return;
    }
    switch (f.type) {
        case 'C': encodeCharacter(f, v, cp, dst); return;
        case 'N':
        case 'F': encodeNumber(f, v, dst); return;
        case 'D': encodeDate(f, v, dst); return;
        case 'L': encodeLogical(f, v, dst); return;
        default:
            refuse("Field " + fieldName(f) + " of type " + std::string(1, f.type) +
                   " cannot be changed in this table");
    }
}

void encodeValue(const DbaseLayout& layout, const DbaseField& f, const Value& v, const CodePage& cp,
                 uint8_t* rec) {
    const KeptBy kept = keptBy(layout, f);
    if (kept != KeptBy::User) refuse(keptMessage(f, kept) + " and cannot be changed");
    if (f.hidden) refuse("Field " + fieldName(f) + " is kept by the table and cannot be changed");
    if (v.isNull()) {
        blankField(layout, f, rec);
        setNullFlag(layout, f, true, rec);
        return;
    }
    uint8_t* dst = rec + f.offset;
    const bool vfp = layout.family == Family::VisualFoxPro;
    const bool level7 = layout.family == Family::Level7;
    switch (f.type) {
        case 'C':
        case 'N':
        case 'F':
        case 'D':
        case 'L': encodeField(f, v, cp, rec); break;
        case 'V':
        case 'Q':
            if (!vfp) refuse("Field " + fieldName(f) + " cannot be changed in this table");
            encodeVariable(layout, f, v, cp, dst, rec);
            break;
        case 'I': encodeInteger(layout, f, v, dst); break;
        case 'B':
            if (!vfp) refuse("Field " + fieldName(f) + " cannot be changed in this table");
            encodeDouble(layout, f, v, dst);
            break;
        case 'O':
            if (!level7) refuse("Field " + fieldName(f) + " cannot be changed in this table");
            encodeDouble(layout, f, v, dst);
            break;
        case 'Y': encodeCurrency(f, v, dst); break;
        case 'T':
        case '@': encodeTimestamp(layout, f, v, dst); break;
        default:
            refuse("Field " + fieldName(f) + " of type " + std::string(1, f.type) +
                   " cannot be changed in this table");
    }
    setNullFlag(layout, f, false, rec);
}

void blankRecordBytes(const DbaseLayout& layout, std::vector<uint8_t>& rec) {
    rec.assign(layout.recordLength, ' ');
    if (layout.nullFlagsField >= 0) {
        const DbaseField& nf = layout.fields[static_cast<size_t>(layout.nullFlagsField)];
        std::memset(rec.data() + nf.offset, 0, nf.width);
    }
    for (const DbaseField& f : layout.fields) {
        if (f.hidden) continue;
        blankField(layout, f, rec.data());
        setNullFlag(layout, f, true, rec.data());
    }
}

void setNullFlag(const DbaseLayout& layout, const DbaseField& f, bool isNull, uint8_t* rec) {
    setBit(layout, f.nullBit, isNull, rec);
}

std::string memoBytes(const DbaseField& f, const Value& v, const CodePage& cp) {
    if (v.isNull()) return {};
    if (v.kind == ValueKind::Bytes) return v.bytes;
    if (v.kind == ValueKind::Text) {
        if (f.def.type != ftMemo) refuse("Field " + fieldName(f) + " holds binary data, not text");
        return encodeText(v.text, cp);
    }
    refuse("Field " + fieldName(f) + " holds a memo; this value is not text");
}

void memoPointer(const DbaseField& f, uint64_t block, uint8_t* rec) {
    uint8_t* dst = rec + f.offset;
    if (f.width == 4) {
        for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(block >> (8 * i));
        return;
    }
    if (block == 0) {
        std::memset(dst, ' ', f.width);
        return;
    }
    putPadded(dst, f.width, std::to_string(block), true);
}

}  // namespace torvek::dbase
