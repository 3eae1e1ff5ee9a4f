/*
 * Turns field values into canonical UTF-8 text, and reads simple values straight out of a record's
 * bytes. plainValue sends each kind of value to its formatter and reports whether JSON needs
 * quotes and whether the value was null. rawWayOf picks the route for a column once; rawNumber,
 * rawDate and rawLogical then read the bytes, and a false from them sends the caller back to the
 * field's value. The shortcut must give the same text as the value would, so a change to a
 * formatter has to be matched in the raw readers. The free functions keep no state.
 */
#include "tools/export/RecordText.h"

#include <charconv>
#include <cstdio>

namespace torvek::exporter {

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Writing i + 2 < size rather than i < size - 2 keeps an input shorter than two bytes from
    // wrapping the unsigned size. "Man" is 0x4D616E, whose four groups of six bits give "TWFu".
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One or two bytes may be left, padded to four characters: "M" alone gives "TQ==".
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

std::string isoDate(int64_t days) {
    int64_t y;
    unsigned m, d;
    torvek::civilFromDays(days, y, m, d);
    if (y >= 0 && y <= 9999) {
        // The usual case, without printf: exports write millions of these.
        const int yy = static_cast<int>(y);
        const char out[10] = {char('0' + yy / 1000),
                              char('0' + yy / 100 % 10),
                              char('0' + yy / 10 % 10),
                              char('0' + yy % 10),
                              '-',
                              char('0' + m / 10),
                              char('0' + m % 10),
                              '-',
                              char('0' + d / 10),
                              char('0' + d % 10)};
        // The array has no terminating NUL, so the length must be passed.
        return std::string(out, 10);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

std::string isoTime(int64_t ms) {
    char buf[32];
    // Hours are not wrapped at 24. 47109250 ms is 47109 s, which prints as 13:05:09 and then .250
    // for the rest.
    int64_t s = ms / 1000;
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
    std::string out = buf;
    if (ms % 1000) {
        std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ms % 1000));
        out += buf;
    }
    return out;
}

std::string isoDateTime(int64_t ms) {
    // Division rounds toward zero, so a moment before the epoch needs one day less to leave a time
    // of day that is not negative. For -1 ms the quotient 0 becomes day -1, and the time is
    // 86399999 ms, 23:59:59.999.
    int64_t days = ms / 86400000 - ((ms % 86400000) < 0 ? 1 : 0);
    return isoDate(days) + "T" + isoTime(ms - days * 86400000);
}

std::string number(double f) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
    return std::string(buf, p);
}

std::string decimalText(const Value& v) {
    std::string s = toUtf8(v.text);
    // JSON numbers have no leading '+', no bare '.5' and no '5.'.
    if (!s.empty() && s[0] == '.') s = "0" + s;
    // "-.5" becomes "-0.5".
    if (s.size() > 1 && s[0] == '-' && s[1] == '.') s.insert(1, "0");
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string textOf(const std::u16string& s, const Char_Xlat* letters) {
    return toUtf8(letters ? letters->xlate_str(s) : s);
}

ByteText::ByteText(const CodePage& cp, const Char_Xlat* letters) {
    for (int b = 0; b < 256; ++b) {
        // One UTF-16 unit takes at most three bytes of UTF-8, which fits the four of an entry;
        // `letters` must therefore keep one letter as one.
        const std::string u =
            textOf(std::u16string(1, cp.toUnicode(static_cast<uint8_t>(b))), letters);
        utf8_[b].len = static_cast<uint8_t>(u.size());
        std::memcpy(utf8_[b].bytes, u.data(), u.size());
    }
}

std::string plainValue(const Value& v, bool& quoted, bool& isNull, const Char_Xlat* letters) {
    quoted = false;
    isNull = v.isNull();
    switch (v.kind) {
        // A null and an empty text both give "", so callers tell them apart by isNull.
        case ValueKind::Null: return "";
        case ValueKind::Text: quoted = true; return textOf(v.text, letters);
        case ValueKind::Int: return std::to_string(v.i);
        case ValueKind::Float: return number(v.f);
        case ValueKind::Decimal: return decimalText(v);
        case ValueKind::Bool: return v.i ? "true" : "false";
        case ValueKind::Date: quoted = true; return isoDate(v.i);
        case ValueKind::Time: quoted = true; return isoTime(v.i);
        case ValueKind::DateTime: quoted = true; return isoDateTime(v.i);
        case ValueKind::Bytes: quoted = true; return base64(v.bytes);
    }
    return "";
}

RawWay rawWayOf(TTable& t, int field) {
    const std::string& format = t.Info().format;
    const bool dbase = format == "dBASE";
    // Bytes can be mapped one by one only when each is a whole character.
    const bool rawText = !t.File()->codePage().isMultiByte() && (dbase || format == "Paradox");
    const FieldDef& d = t.Fields(field)->Def();
    const bool inPlace = dbase && d.offset >= 0 && !d.nullable;
    // A text a null flag can blank (Visual FoxPro) goes through its value, which reads the
    // flag.
    if (rawText && d.type == ftString && !d.nullable) return RawWay::Text;
    if (inPlace && (d.nativeType == "N" || d.nativeType == "F")) return RawWay::Number;
    // rawDate reads eight bytes and rawLogical one without being told a width, so the width is
    // checked here.
    if (inPlace && d.nativeType == "D" && d.width == 8) return RawWay::Date;
    if (inPlace && d.nativeType == "L" && d.width == 1) return RawWay::Logical;
    return RawWay::Value;
}

namespace {
// '-'?, then 0 or digits without a leading zero, then optionally '.' and digits; not a
// negative zero. Such text is its own canonical form.
bool plainNumber(std::string_view s) {
    size_t i = 0;
    const bool negative = s[0] == '-';
    if (negative) ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    // Refuses "007" and anything negative that starts with 0. That takes "-0.5" along with
    // "-0.00", which costs only the slower way through the value.
    if (s[i] == '0' && (negative || (i + 1 < s.size() && s[i + 1] != '.'))) return false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == s.size()) return true;
    // A point needs a digit after it, so "5." is refused.
    if (s[i] != '.' || ++i == s.size()) return false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i == s.size();
}
}  // namespace

bool rawNumber(const char* p, uint32_t width, std::string_view& text, bool& blank) {
    size_t b = 0, e = width;
    while (b < e && p[b] == ' ') ++b;
    while (e > b && p[e - 1] == ' ') --e;
    blank = b == e;
    if (blank) return true;
    // A view into the record's own bytes, valid only while that buffer is unchanged. "  12.50"
    // gives "12.50", its trailing zero kept.
    text = std::string_view(p + b, e - b);
    return plainNumber(text);
}

bool rawDate(const char* p, int64_t& days, bool& blank) {
    bool digits = true;
    blank = true;
    for (int i = 0; i < 8; ++i) {
        // Spaces, zeros and NULs in any mix count as blank. This is tested before the digits,
        // since "00000000" passes as digits but is no date.
        blank &= p[i] == ' ' || p[i] == '0' || p[i] == '\0';
        digits &= p[i] >= '0' && p[i] <= '9';
    }
    if (blank) return true;
    if (!digits) return false;
    auto num = [&](int from, int n) {
        int v = 0;
        for (int i = from; i < from + n; ++i) v = v * 10 + (p[i] - '0');
        return v;
    };
    const int y = num(0, 4);
    const auto m = static_cast<unsigned>(num(4, 2));
    const auto d = static_cast<unsigned>(num(6, 2));
    // Eight digits can still name no day, such as 20240231; the value then decides.
    if (!validDate(y, m, d)) return false;
    days = daysFromCivil(y, m, d);
    return true;
}

bool rawLogical(const char* p, int64_t& value, bool& blank) {
    blank = false;
    switch (p[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y': value = 1; return true;
        case 'F':
        case 'f':
        case 'N':
        case 'n': value = 0; return true;
        default: blank = true; return true;
    }
}

}  // namespace torvek::exporter
