/*
 * Turns field values into text and typed text back into values. valueText picks a formatter by
 * field type first and by value kind second; displayText goes through it too, except that a memo
 * held as text is cut to one line. parseValue goes the other way: it chooses a parser by field
 * type and gives nothing when that parser refuses the text. Dates travel as day counts and times
 * as milliseconds, so a date-time is days * 86400000 plus the time of day in both directions.
 */
#include "engine/cursor/Display.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/codepage/CodePage.h"

namespace torvek {

namespace {

// Widens each char to one UTF-16 unit without decoding, so it is right for 7-bit text alone; the
// callers here pass printed numbers.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string dateText(int64_t days) {
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld", d, m, static_cast<long long>(y));
    return ascii(buf);
}

// Milliseconds are dropped, not rounded: 3723999 becomes 3723 seconds and so 01:02:03. Hours are
// not wrapped at 24.
std::u16string timeText(int64_t ms) {
    int64_t s = ms / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
    return ascii(buf);
}

// Division that rounds down rather than toward zero, for times before day 0: -1 ms gives day -1,
// which leaves dateTimeText 86399999 ms, or 23:59:59. Plain division would give day 0 and a
// negative time.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::u16string dateTimeText(int64_t ms) {
    int64_t days = floorDiv(ms, 86400000);
    int64_t rest = ms - days * 86400000;
    return dateText(days) + u" " + timeText(rest);
}

// Decimal comma instead of the point.
std::u16string commaDecimal(std::u16string s) {
    for (auto& c : s)
        if (c == u'.') c = u',';
    return s;
}

std::u16string floatText(double f) {
    if (std::isnan(f)) return u"NaN";
    if (std::isinf(f)) return f < 0 ? u"-INF" : u"INF";
    char buf[64];
    // Fifteen significant digits hide binary rounding noise, so 0.1 + 0.2 shows as 0,3; very large
    // or small values come out with an exponent.
    std::snprintf(buf, sizeof buf, "%.15g", f);
    std::string s(buf);
    if (s == "-0") s = "0";
    return commaDecimal(ascii(s));
}

std::u16string fixedText(double f, int decimals) {
    // Room for the longest double: 309 digits before the point, plus the sign, the point and the
    // two decimals asked for here.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, f);
    std::string s(buf);
    // "-0,00" reads as a negative amount; it is zero.
    bool allZero = true;
    // A value such as -0.004 prints as "-0.00" at two decimals; with no digit from 1 to 9 in the
    // text, the sign is dropped.
    for (char c : s)
        if (c >= '1' && c <= '9') allZero = false;
    if (allZero && !s.empty() && s[0] == '-') s.erase(0, 1);
    return commaDecimal(ascii(s));
}

std::u16string numberText(const FieldDef& def, const Value& v) {
    switch (v.kind) {
        case ValueKind::Int: return ascii(std::to_string(v.i));
        // A decimal is shown from its own digits, not through a double, so nothing is rounded and
        // no currency decimals are added.
        case ValueKind::Decimal: return commaDecimal(v.text);
        case ValueKind::Float:
            if (def.type == ftCurrency) return fixedText(v.f, 2);
            return floatText(v.f);
        default: return {};
    }
}

std::u16string bytesText(const std::string& b) {
    static const char* hex = "0123456789ABCDEF";
    std::u16string out;
    // At most 32 bytes are shown, and a trailing ellipsis tells that more follow.
    size_t n = std::min<size_t>(b.size(), 32);
    for (size_t i = 0; i < n; ++i) {
        if (i) out.push_back(u' ');
        // The cast to uint8_t comes before the shift because a plain char may be negative, which
        // would index outside the digit table. Byte 0xAF gives "AF".
        out.push_back(static_cast<char16_t>(hex[static_cast<uint8_t>(b[i]) >> 4]));
        out.push_back(static_cast<char16_t>(hex[static_cast<uint8_t>(b[i]) & 15]));
    }
    if (b.size() > n) out += u" …";
    return out;
}

std::u16string blobLabel(const FieldDef& def, const Value& v) {
    if (v.isNull()) return {};
    size_t n = v.kind == ValueKind::Bytes ? v.bytes.size() : v.text.size();
    std::u16string kind;
    switch (def.type) {
        case ftGraphic: kind = u"Mynd"; break;
        case ftParadoxOle:
        case ftDBaseOle: kind = u"OLE"; break;
        default: kind = u"Gögn"; break;
    }
    return u"(" + kind + u", " + ascii(std::to_string(n)) + u" bæti)";
}

// A Paradox formatted memo holds the product's own rich-text format (font tables, then
// the text), not plain text: it is named with its size, like the other blobs.
std::u16string paradoxFmtMemoLabel(const Value& v) {
    return u"(Sniðinn texti, " + ascii(std::to_string(v.bytes.size())) + u" bæti)";
}

// First line of a memo that holds text, for a grid cell: leading blank lines and
// indentation are passed over, so that a memo beginning with them still shows its words.
std::u16string firstLine(const std::u16string& whole) {
    const size_t start = whole.find_first_not_of(u" \t\r\n");
    // A memo of nothing but blanks and line breaks has no start and gives an empty line.
    const std::u16string s = start == std::u16string::npos ? std::u16string() : whole.substr(start);
    size_t end = s.find_first_of(u"\r\n");
    std::u16string line = s.substr(0, end);
    for (char16_t& c : line)
        if (c == u'\t') c = u' ';
    const size_t limit = 200;
    // A cut line gets the ellipsis directly after its 200th unit. A whole line gets " …" when
    // something other than line breaks follows it: "Halló\r\nheimur" gives "Halló …", while
    // "Halló\r\n" gives just "Halló".
    if (line.size() > limit)
        line = line.substr(0, limit) + u"…";
    else if (end != std::u16string::npos &&
             s.find_first_not_of(u"\r\n", end) != std::u16string::npos)
        line += u" …";
    return line;
}

std::u16string trim(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
    return std::u16string(s.substr(b, e - b));
}

bool allDigits(std::u16string_view s) {
    // Empty counts as not digits, so a missing part, as in "1..2024" or "12:", is refused by the
    // date and time parsers.
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Expects digits alone and does not check for overflow; the callers test with allDigits and limit
// the length to four digits at most before using the result.
long long toInt(std::u16string_view s) {
    long long v = 0;
    for (char16_t c : s) v = v * 10 + (c - u'0');
    return v;
}

// dd.mm.yyyy, d.m.yyyy or yyyy-mm-dd.
std::optional<int64_t> parseDate(std::u16string_view s) {
    // Cuts the text at exactly two separators into three views of it, and succeeds when all are
    // digits of acceptable length. The caller then tells day from year by the sizes of the outer
    // parts.
    auto split = [&](char16_t sep, std::u16string_view parts[3]) {
        size_t a = s.find(sep);
        if (a == std::u16string_view::npos) return false;
        size_t b = s.find(sep, a + 1);
        if (b == std::u16string_view::npos || s.find(sep, b + 1) != std::u16string_view::npos)
            return false;
        parts[0] = s.substr(0, a);
        parts[1] = s.substr(a + 1, b - a - 1);
        parts[2] = s.substr(b + 1);
        return allDigits(parts[0]) && allDigits(parts[1]) && allDigits(parts[2]) &&
               parts[0].size() <= 4 && parts[1].size() <= 2 && parts[2].size() <= 4;
    };
    std::u16string_view p[3];
    long long y, m, d;
    if (split(u'.', p) && p[2].size() == 4 && p[0].size() <= 2) {
        d = toInt(p[0]);
        m = toInt(p[1]);
        y = toInt(p[2]);
    } else if (split(u'-', p) && p[0].size() == 4 && p[2].size() <= 2) {
        y = toInt(p[0]);
        m = toInt(p[1]);
        d = toInt(p[2]);
    } else {
        return std::nullopt;
    }
    // The digits are checked as a real calendar date before being turned into a day count, so text
    // like "31.02.2024" is not carried over into March.
    if (!validDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d))) return std::nullopt;
    return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// hh:mm or hh:mm:ss, optionally with milliseconds after a point or comma.
std::optional<int64_t> parseTime(std::u16string_view s) {
    std::u16string_view frac;
    size_t dot = s.find_first_of(u".,");
    // The fraction is taken off before the colons are looked for, so it may follow hh:mm as well
    // as hh:mm:ss.
    if (dot != std::u16string_view::npos) {
        frac = s.substr(dot + 1);
        s = s.substr(0, dot);
        if (!allDigits(frac) || frac.size() > 3) return std::nullopt;
    }
    size_t a = s.find(u':');
    if (a == std::u16string_view::npos) return std::nullopt;
    size_t b = s.find(u':', a + 1);
    std::u16string_view h = s.substr(0, a);
    std::u16string_view mi =
        s.substr(a + 1, b == std::u16string_view::npos ? std::u16string_view::npos : b - a - 1);
    std::u16string_view se = b == std::u16string_view::npos ? u"0" : s.substr(b + 1);
    // Minutes need exactly two digits, while hours and seconds may have one. A third colon ends up
    // in the seconds part and fails the digit test there.
    if (!allDigits(h) || !allDigits(mi) || !allDigits(se) || h.size() > 2 || mi.size() != 2 ||
        se.size() > 2)
        return std::nullopt;
    long long hh = toInt(h), mm = toInt(mi), ss = toInt(se);
    if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    long long ms = 0;
    if (!frac.empty()) {
        ms = toInt(frac);
        // The fraction is scaled by its length: "5" means 500 ms and "05" means 50 ms. Thus
        // "12:30,5" gives 45000500.
        for (size_t i = frac.size(); i < 3; ++i) ms *= 10;
    }
    return ((hh * 60 + mm) * 60 + ss) * 1000 + ms;
}

// A number with a decimal comma or point; with a comma present, points group thousands.
std::optional<std::u16string> parseNumber(std::u16string_view s) {
    // Builds a plain form with a point for the decimal sign, which strtoll and strtod can read:
    // "1.234,5" becomes "1234.5". Without a comma the point is the decimal sign, so "1.234" stays
    // 1.234 and "1.234.567" is refused for its second separator.
    std::u16string out;
    bool hasComma = s.find(u',') != std::u16string_view::npos;
    bool seenDigit = false, seenSep = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if ((c == u'-' || c == u'+') && i == 0) {
            if (c == u'-') out.push_back(u'-');
        } else if (c >= u'0' && c <= u'9') {
            out.push_back(c);
            seenDigit = true;
        } else if ((c == u',' && hasComma) || (c == u'.' && !hasComma)) {
            if (seenSep) return std::nullopt;
            seenSep = true;
            out.push_back(u'.');
        } else if (c == u'.' && hasComma && !seenSep) {
            continue;  // thousands separator
        } else {
            return std::nullopt;
        }
    }
    // Text without a digit, such as "", "-" or ",", is not a number.
    if (!seenDigit) return std::nullopt;
    return out;
}

}  // namespace

std::u16string valueText(const FieldDef& def, const Value& v) {
    if (v.isNull()) return {};
    // These tests by type come before the switch on kind, so that the content of a graphic or OLE
    // field is shown as a label and not as hex bytes.
    if (isBlobFieldType(def.type) && def.type != ftMemo && def.type != ftFmtMemo)
        return blobLabel(def, v);
    if (def.type == ftFmtMemo && v.kind == ValueKind::Bytes) return paradoxFmtMemoLabel(v);
    // Field i serves several kinds: the number itself, true or false, days for a date, and
    // milliseconds for a time or date-time.
    switch (v.kind) {
        case ValueKind::Null: return {};
        case ValueKind::Text: return v.text;
        case ValueKind::Int:
        case ValueKind::Float:
        case ValueKind::Decimal: return numberText(def, v);
        case ValueKind::Bool: return v.i ? u"Já" : u"Nei";
        case ValueKind::Date: return dateText(v.i);
        case ValueKind::Time: return timeText(v.i);
        case ValueKind::DateTime: return dateTimeText(v.i);
        case ValueKind::Bytes:
            if (def.type == ftMemo || def.type == ftFmtMemo) return fromUtf8(v.bytes);
            return bytesText(v.bytes);
    }
    return {};
}

std::u16string displayText(const FieldDef& def, const Value& v) {
    if ((def.type == ftMemo || def.type == ftFmtMemo) && v.kind == ValueKind::Text)
        return firstLine(v.text);
    return valueText(def, v);
}

std::optional<Value> parseValue(const FieldDef& def, std::u16string_view raw) {
    std::u16string s = trim(raw);
    switch (def.type) {
        case ftString:
        case ftMemo:
        // Text fields take the input untrimmed, since blanks at either end may be part of the
        // value; the other types use the trimmed copy.
        case ftFmtMemo: return Value::ofText(std::u16string(raw));
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
        case ftLargeint: {
            auto n = parseNumber(s);
            // A decimal sign makes the text unfit for a whole-number field even when the fraction
            // is zero: "5,0" is refused, and so is "1.000", where the point counts as decimal.
            if (!n || n->find(u'.') != std::u16string::npos) return std::nullopt;
            std::string a(n->begin(), n->end());
            // strtoll reports overflow through errno but does not clear it on success, so an old
            // error would otherwise reject a good number.
            errno = 0;
            char* end = nullptr;
            long long x = std::strtoll(a.c_str(), &end, 10);
            if (errno != 0 || *end != 0) return std::nullopt;
            return Value::ofInt(x);
        }
        case ftFloat:
        case ftCurrency:
        case ftBCD: {
            auto n = parseNumber(s);
            if (!n) return std::nullopt;
            std::string a(n->begin(), n->end());
            // The digits as typed are passed along with their nearest double, so the text form
            // loses no precision.
            return Value::ofDecimal(*n, std::strtod(a.c_str(), nullptr));
        }
        case ftDate: {
            auto d = parseDate(s);
            if (!d) return std::nullopt;
            return Value::ofDate(*d);
        }
        case ftTime: {
            auto t = parseTime(s);
            if (!t) return std::nullopt;
            return Value::ofTime(*t);
        }
        case ftDateTime: {
            size_t sep = s.find_first_of(u" T");
            // With no separator, sep is npos and the whole text is taken as the date, at midnight.
            auto d = parseDate(std::u16string_view(s).substr(0, sep));
            if (!d) return std::nullopt;
            int64_t ms = 0;
            if (sep != std::u16string::npos) {
                // Trimming again allows extra blanks between date and time. The trimmed string is
                // a temporary that lives until parseTime has returned a plain number.
                auto t = parseTime(trim(std::u16string_view(s).substr(sep + 1)));
                if (!t) return std::nullopt;
                ms = *t;
            }
            return Value::ofDateTime(*d * 86400000 + ms);
        }
        case ftBoolean: {
            // Folding lets the "Já" and "Nei" that valueText writes be read back, in upper or
            // lower case.
            std::u16string f = foldCase(s);
            if (f == u"t" || f == u"true" || f == u"já" || f == u"j" || f == u"y" || f == u"yes" ||
                f == u"1")
                return Value::ofBool(true);
            if (f == u"f" || f == u"false" || f == u"nei" || f == u"n" || f == u"no" || f == u"0")
                return Value::ofBool(false);
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

}  // namespace torvek
