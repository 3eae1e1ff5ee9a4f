#include "engine/dbase/DbaseValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseBytes.h"
#include "engine/table/Errors.h"

namespace torvek::dbase {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// Julian day number of 1970-01-01, as Visual FoxPro's DateTime counts days.
constexpr int64_t kJulianDayOf1970 = 2'440'588;
// Level-7 timestamps count days from 0001-01-01 = day 1; 1970-01-01 is day 719163.
constexpr int64_t kLevel7DayOf1970 = 719'163;

bool isPad(char c) { return c == ' ' || c == '\0'; }

std::string_view trimPad(std::string_view s) {
    while (!s.empty() && isPad(s.front())) s.remove_prefix(1);
    while (!s.empty() && isPad(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view fieldBytes(const DbaseField& f, const uint8_t* rec) {
    return {reinterpret_cast<const char*>(rec + f.offset), f.width};
}

// The number text of an N or F field, in the canonical form: optional '-', integer
// digits without leading zeros (at least one), then '.' and the decimals as stored, or an
// exponent. A ',' decimal separator (written by some tools) is read as '.'.
struct NumberText {
    enum Kind { Blank, Invalid, Integer, Fraction, Exponent } kind = Blank;
    char buf[272];
    size_t len = 0;
    std::string_view text() const { return {buf, len}; }
};

NumberText parseNumber(std::string_view raw) {
    NumberText n;
    std::string_view s = trimPad(raw);
    if (s.empty()) return n;
    if (s.find_first_not_of('*') == std::string_view::npos) return n;  // overflow mark: blank
    n.kind = NumberText::Invalid;
    if (s.size() > 256) return n;
    size_t i = 0;
    bool negative = false;
    if (s[i] == '-' || s[i] == '+') negative = s[i++] == '-';
    const size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::string_view intDigits = s.substr(intStart, i - intStart);
    std::string_view fracDigits;
    bool point = false;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        point = true;
        const size_t fracStart = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        fracDigits = s.substr(fracStart, i - fracStart);
    }
    if (intDigits.empty() && fracDigits.empty()) return n;
    std::string_view exponent;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        const size_t expStart = ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const size_t expDigits = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == expDigits) return n;
        exponent = s.substr(expStart, i - expStart);
    }
    if (i != s.size()) return n;

    auto put = [&n](std::string_view part) {
        for (char c : part) n.buf[n.len++] = c;
    };
    if (negative) n.buf[n.len++] = '-';
    while (intDigits.size() > 1 && intDigits.front() == '0') intDigits.remove_prefix(1);
    if (intDigits.empty()) n.buf[n.len++] = '0';
    put(intDigits);
    if (point && !fracDigits.empty()) {
        n.buf[n.len++] = '.';
        put(fracDigits);
    }
    if (!exponent.empty()) {
        n.buf[n.len++] = 'e';
        put(exponent);
        n.kind = NumberText::Exponent;
    } else {
        n.kind = (point && !fracDigits.empty()) ? NumberText::Fraction : NumberText::Integer;
    }
    return n;
}

double toDouble(std::string_view s) {
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

std::u16string asciiToU16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// dBASE's VAL: after leading spaces, a sign, digits and a decimal point with digits, up
// to the first byte that does not belong there. Empty when no digit leads.
std::string_view valPrefix(std::string_view raw) {
    size_t i = 0;
    while (i < raw.size() && isPad(raw[i])) ++i;
    const size_t start = i;
    if (i < raw.size() && (raw[i] == '-' || raw[i] == '+')) ++i;
    const size_t digits = i;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') ++i;
    if (i == digits) return {};
    if (i < raw.size() && (raw[i] == '.' || raw[i] == ',')) {
        const size_t point = i++;
        while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') ++i;
        if (i == point + 1) i = point;
    }
    return raw.substr(start, i - start);
}

Value decodeNumber(const DbaseField& f, std::string_view raw, bool* valRead) {
    NumberText n = parseNumber(raw);
    if (n.kind == NumberText::Invalid) {
        const std::string_view prefix = valPrefix(raw);
        if (!prefix.empty()) {
            n = parseNumber(prefix);
            if (valRead) *valRead = true;
        }
    }
    switch (n.kind) {
        case NumberText::Blank:
        case NumberText::Invalid: return Value::null();
        case NumberText::Exponent: return Value::ofFloat(toDouble(n.text()));
        case NumberText::Integer:
            if (f.def.type == ftInteger || f.def.type == ftLargeint) {
                int64_t v = 0;
                auto r = std::from_chars(n.buf, n.buf + n.len, v);
                if (r.ec == std::errc() && r.ptr == n.buf + n.len) return Value::ofInt(v);
            }
            [[fallthrough]];
        case NumberText::Fraction: break;
    }
    return Value::ofDecimal(asciiToU16(n.text()), toDouble(n.text()));
}

Value decodeDate(std::string_view s) {
    if (s.find_first_not_of(std::string_view(" 0\0", 3)) == std::string_view::npos)
        return Value::null();
    int v[8];
    for (size_t i = 0; i < 8; ++i) {
        if (s[i] < '0' || s[i] > '9') return Value::null();
        v[i] = s[i] - '0';
    }
    const int64_t y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    const unsigned m = static_cast<unsigned>(v[4] * 10 + v[5]);
    const unsigned d = static_cast<unsigned>(v[6] * 10 + v[7]);
    if (!validDate(y, m, d)) return Value::null();
    return Value::ofDate(daysFromCivil(y, m, d));
}

Value decodeLogical(char c) {
    switch (c) {
        case 'T':
        case 't':
        case 'Y':
        case 'y': return Value::ofBool(true);
        case 'F':
        case 'f':
        case 'N':
        case 'n': return Value::ofBool(false);
        default: return Value::null();  // ' ', '?' and anything else
    }
}

// Level 7 stores integers as Paradox does: big-endian with the sign bit inverted; all
// zero bytes are blank.
Value decodeLevel7Int(const uint8_t* p) {
    const uint32_t raw = be32(p);
    if (raw == 0) return Value::null();
    return Value::ofInt(static_cast<int32_t>(raw ^ 0x80000000u));
}

// Level-7 doubles: big-endian, positive values with the sign bit set, negative ones with
// every bit inverted (the Paradox encoding).
Value decodeLevel7Double(const uint8_t* p) {
    uint64_t raw = be64(p);
    if (raw == 0) return Value::null();
    raw = (raw & 0x8000000000000000ull) ? (raw & 0x7FFFFFFFFFFFFFFFull) : ~raw;
    return Value::ofFloat(doubleFromBits(raw));
}

Value decodeLevel7Timestamp(const uint8_t* p) {
    const uint64_t raw = be64(p);
    if (raw == 0) return Value::null();
    const double ms = doubleFromBits(raw);
    // Beyond the year 9999 either way is damage, not a date.
    if (!std::isfinite(ms) || ms < 0 || ms > 3.2e17) return Value::null();
    return Value::ofDateTime(std::llround(ms) - kLevel7DayOf1970 * kMsPerDay);
}

Value decodeFoxDateTime(const uint8_t* p) {
    const uint32_t day = le32(p);
    const uint32_t ms = le32(p + 4);
    if (day == 0 || day == 0x20202020u) return Value::null();
    return Value::ofDateTime((static_cast<int64_t>(day) - kJulianDayOf1970) * kMsPerDay + ms);
}

Value decodeCurrency(const uint8_t* p) {
    const auto v = static_cast<int64_t>(le64(p));
    const uint64_t mag = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "",
                  static_cast<unsigned long long>(mag / 10000),
                  static_cast<unsigned long long>(mag % 10000));
    return Value::ofDecimal(asciiToU16(buf), static_cast<double>(v) / 10000.0);
}

}  // namespace

bool nullFlagSet(const DbaseLayout& layout, const DbaseField& f, const uint8_t* rec) {
    if (f.nullBit < 0 || layout.nullFlagsField < 0) return false;
    const DbaseField& nf = layout.fields[static_cast<size_t>(layout.nullFlagsField)];
    return (rec[nf.offset + static_cast<uint32_t>(f.nullBit / 8)] >> (f.nullBit % 8)) & 1;
}

std::string_view storedText(const DbaseLayout& layout, const DbaseField& f, const uint8_t* rec) {
    std::string_view s = fieldBytes(f, rec);
    switch (f.type) {
        case 'C': {
            // Names and addresses end in long runs of spaces: drop them eight at a time.
            static constexpr char kSpaces[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            while (s.size() >= 8 && std::memcmp(s.data() + s.size() - 8, kSpaces, 8) == 0)
                s.remove_suffix(8);
            while (!s.empty() && isPad(s.back())) s.remove_suffix(1);
            return s;
        }
        case 'V':
        case 'Q':
            if (f.varLengthBit >= 0 && layout.nullFlagsField >= 0) {
                const DbaseField& nf = layout.fields[static_cast<size_t>(layout.nullFlagsField)];
                const bool partial = (rec[nf.offset + static_cast<uint32_t>(f.varLengthBit / 8)] >>
                                      (f.varLengthBit % 8)) &
                                     1;
                // A partly filled field keeps its length in its last byte.
                if (partial)
                    s = s.substr(0, std::min<size_t>(static_cast<uint8_t>(s.back()), s.size() - 1));
            }
            return s;
        case 'N':
        case 'F':
        case 'D':
        case 'L': return trimPad(s);
        default: return {};
    }
}

bool isMemoField(const DbaseLayout& layout, const DbaseField& f) {
    switch (f.type) {
        case 'M':
        case 'G':
        case 'P': return true;
        case 'B': return layout.family != Family::VisualFoxPro;
        case 'W': return layout.family == Family::VisualFoxPro;
        default: return false;
    }
}

uint64_t memoBlock(const DbaseField& f, const uint8_t* rec, const std::string& path) {
    const uint8_t* p = rec + f.offset;
    if (f.width == 4) return le32(p);
    std::string_view s = trimPad(fieldBytes(f, rec));
    uint64_t block = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            std::string shown;
            for (char k : fieldBytes(f, rec)) shown.push_back((k >= 0x20 && k < 0x7F) ? k : '?');
            throw CorruptTable(path + ": the memo pointer of field " + printable(f.rawName) +
                               " is not a number ('" + shown + "')");
        }
        block = block * 10 + static_cast<uint64_t>(c - '0');  // at most 10 digits
    }
    return block;
}

Value decodeField(const DbaseLayout& layout, const DbaseField& f, const uint8_t* rec,
                  const CodePage& cp, bool* valRead) {
    if (nullFlagSet(layout, f, rec)) return Value::null();
    const uint8_t* p = rec + f.offset;
    const bool level7 = layout.family == Family::Level7;
    switch (f.type) {
        case 'C':
        case 'V': {
            std::string_view s = storedText(layout, f, rec);
            if (s.empty()) return Value::null();
            return Value::ofText(cp.decode(s));
        }
        case 'Q': {
            std::string_view s = storedText(layout, f, rec);
            if (s.empty()) return Value::null();
            return Value::ofBytes(std::string(s));
        }
        case 'N':
        case 'F': return decodeNumber(f, fieldBytes(f, rec), valRead);
        case 'D': return decodeDate(fieldBytes(f, rec).substr(0, 8));
        case 'L': return decodeLogical(static_cast<char>(p[0]));
        case 'I':
        case '+':
            if (level7) return decodeLevel7Int(p);
            return Value::ofInt(static_cast<int32_t>(le32(p)));
        case 'O':
            if (level7) return decodeLevel7Double(p);
            return Value::ofFloat(doubleFromBits(le64(p)));
        case 'B':  // Visual FoxPro double; the memo kind never comes here
            return Value::ofFloat(doubleFromBits(le64(p)));
        case '@':
            // Level 7 keeps a double; the other writers of '@' two little-endian numbers,
            // day and milliseconds, as 'T' does.
            if (level7) return decodeLevel7Timestamp(p);
            return decodeFoxDateTime(p);
        case 'T':
        case '=': return decodeFoxDateTime(p);
        case '^': return Value::ofInt(static_cast<int64_t>(le64(p)));
        case 'Y': return decodeCurrency(p);
        case '0': return Value::ofBytes(std::string(fieldBytes(f, rec)));
        default:
            if (f.unknownType) return Value::ofBytes(std::string(fieldBytes(f, rec)));
            return Value::null();
    }
}

bool numberFromText(std::string_view text, double& out) {
    // The usual "   1234.56": digits into an integer, then one division by a power of
    // ten, which IEEE arithmetic rounds exactly as a full decimal conversion would, as
    // long as both fit a double exactly. Anything else takes the general parser.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::string_view s = trimPad(text);
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
    uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false, simple = i < s.size();
    for (; i < s.size() && simple; ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            decimals += point;
            simple = ++digits <= 15;
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else {
            simple = false;
        }
    }
    if (simple && digits > 0) {
        const double v = static_cast<double>(mantissa) / kPow10[decimals];
        out = negative ? -v : v;
        return true;
    }
    NumberText n = parseNumber(text);
    if (n.kind == NumberText::Invalid && !valPrefix(text).empty()) n = parseNumber(valPrefix(text));
    if (n.kind == NumberText::Blank || n.kind == NumberText::Invalid) return false;
    out = toDouble(n.text());
    return true;
}

void softReturnsToSpaces(std::string& memoBytes) {
    // A memo whose lines end in a bare LF was not written by such an editor: there a 0x8D
    // before a line end is the letter it is in the code page.
    for (size_t i = memoBytes.find('\n'); i != std::string::npos; i = memoBytes.find('\n', i + 1))
        if (i == 0 || (memoBytes[i - 1] != '\r' && memoBytes[i - 1] != '\x8D')) return;
    size_t out = 0;
    for (size_t i = 0; i < memoBytes.size(); ++i) {
        if (memoBytes[i] == '\x8D' && i + 1 < memoBytes.size() && memoBytes[i + 1] == '\x0A') {
            memoBytes[out++] = ' ';
            ++i;
        } else {
            memoBytes[out++] = memoBytes[i];
        }
    }
    memoBytes.resize(out);
}

}  // namespace torvek::dbase
