/*
 * Converts the text of a field to a typed value, giving nullopt when it does not read as that
 * type. parseTextValue picks the conversion by field type and builds on the date, time and number
 * parsers; a date with its time is split and passed to two of them. The small helpers check for
 * digits and length first, which is what lets toInt go without checks of its own.
 */
#include "engine/text/TextValues.h"
#include "engine/io/Path.h"

#include <charconv>
#include <cmath>
#include <string>

namespace torvek::text {

namespace {

bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Precondition: digits only and few of them. The callers allow at most four, so the sum cannot
// overflow.
int toInt(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Needs exactly two separators and three runs of digits. `out` is meaningful only when the result
// is true.
bool split3(std::string_view s, char sep, std::string_view out[3]) {
    const size_t a = s.find(sep);
    if (a == std::string_view::npos) return false;
    const size_t b = s.find(sep, a + 1);
    if (b == std::string_view::npos || s.find(sep, b + 1) != std::string_view::npos) return false;
    out[0] = s.substr(0, a);
    out[1] = s.substr(a + 1, b - a - 1);
    out[2] = s.substr(b + 1);
    return digits(out[0]) && digits(out[1]) && digits(out[2]) && out[0].size() <= 4 &&
           out[1].size() <= 2 && out[2].size() <= 4;
}

// Two-digit years as the old programs meant them: 00-49 this century, 50-99 the last.
int fullYear(std::string_view y) {
    const int v = toInt(y);
    // Four digits are taken as written: "0049" is the year 49, while "49" is 2049 and "50" is
    // 1950.
    if (y.size() > 2) return v;
    return v < 50 ? 2000 + v : 1900 + v;
}

std::optional<double> toDouble(std::string_view s) {
    std::string t(s);
    // from_chars does not accept a leading '+'.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    // A comma is a decimal mark, not a thousands mark: "12,5" is 12.5. In "1,234.5" the comma
    // stays, parsing stops at it and the text is refused.
    if (t.find('.') == std::string::npos)
        for (char& c : t)
            if (c == ',') c = '.';
    double d = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return std::nullopt;
    return d;
}

}  // namespace

// The separator decides the order of the parts: "03/04/99" is 4 March 1999, "03.04.99" is 3 April
// 1999, and with '-' a four-digit year comes first. Three-digit years are refused in the first two
// forms.
std::optional<int64_t> parseTextDate(std::string_view s) {
    std::string_view p[3];
    int y, m, d;
    if (split3(s, '/', p) && p[2].size() != 3 && p[0].size() <= 2) {
        m = toInt(p[0]);
        d = toInt(p[1]);
        y = fullYear(p[2]);
    } else if (split3(s, '.', p) && p[2].size() != 3 && p[0].size() <= 2) {
        d = toInt(p[0]);
        m = toInt(p[1]);
        y = fullYear(p[2]);
    } else if (split3(s, '-', p) && p[0].size() == 4) {
        y = toInt(p[0]);
        m = toInt(p[1]);
        d = toInt(p[2]);
    } else {
        return std::nullopt;
    }
    // The range of month and day is checked only here, so this must come before the conversion to
    // days.
    if (!validDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d))) return std::nullopt;
    return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::optional<int64_t> parseTextTime(std::string_view s) {
    int shift = -1;  // -1: 24-hour clock; 0 AM; 12 PM
    const std::string u = io::upperAscii(s);
    if (u.size() > 2 && (u.ends_with("AM") || u.ends_with("PM"))) {
        shift = u.ends_with("PM") ? 12 : 0;
        s = s.substr(0, s.size() - 2);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    }
    // The fraction is cut off after the AM/PM mark and before the colons are looked for, so that
    // the last part is digits alone.
    std::string_view frac;
    const size_t dot = s.find_first_of(".,");
    if (dot != std::string_view::npos) {
        frac = s.substr(dot + 1);
        s = s.substr(0, dot);
        if (!digits(frac) || frac.size() > 3) return std::nullopt;
    }
    const size_t a = s.find(':');
    if (a == std::string_view::npos) return std::nullopt;
    const size_t b = s.find(':', a + 1);
    const std::string_view h = s.substr(0, a);
    const std::string_view mi =
        s.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    // Seconds may be left out and count as 0. A third colon would end up in this part and fail the
    // digit check.
    const std::string_view se =
        b == std::string_view::npos ? std::string_view("0") : s.substr(b + 1);
    if (!digits(h) || !digits(mi) || !digits(se) || h.size() > 2 || mi.size() != 2 || se.size() > 2)
        return std::nullopt;
    int hh = toInt(h);
    const int mm = toInt(mi), ss = toInt(se);
    if (shift >= 0) {
        if (hh < 1 || hh > 12) return std::nullopt;
        // The remainder turns 12 into 0 first: 12 AM is hour 0, 12 PM is 12, and "2:30 PM" becomes
        // 14:30, or 52200000 ms.
        hh = hh % 12 + shift;
    }
    if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    int ms = 0;
    if (!frac.empty()) {
        ms = toInt(frac);
        // Scales by the number of digits: ".5" is 500 ms and ".05" is 50 ms.
        for (size_t i = frac.size(); i < 3; ++i) ms *= 10;
    }
    return ((hh * 60 + mm) * 60 + ss) * 1000LL + ms;
}

std::optional<Value> parseTextValue(TFieldType type, std::string_view s) {
    switch (type) {
        case ftSmallint:
        case ftInteger:
        case ftAutoInc: {
            int64_t v = 0;
            // The exact integer parse goes first, because a double cannot hold every integer
            // beyond 2^53.
            std::string_view t = (!s.empty() && s[0] == '+') ? s.substr(1) : s;
            auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            if (ec == std::errc() && p == t.data() + t.size() && !t.empty()) return Value::ofInt(v);
            // "12.0000" in an integer column: whole numbers written as decimals.
            // Beyond the range of 64-bit integers it is no whole number we can hold.
            auto d = toDouble(s);
            // The bound keeps the cast defined, as converting a double outside the 64-bit range is
            // not. "12.5" fails the last test and gives nullopt.
            if (d && std::fabs(*d) < 9.2e18 && *d == std::trunc(*d))
                return Value::ofInt(static_cast<int64_t>(*d));
            return std::nullopt;
        }
        case ftFloat:
        case ftCurrency: {
            auto d = toDouble(s);
            if (!d) return std::nullopt;
            return Value::ofFloat(*d);
        }
        case ftBCD: {
            auto d = toDouble(s);
            if (!d) return std::nullopt;
            // Built from the text, not from the double, so the digits stay as written: "+12,50"
            // becomes "12.50" beside the double 12.5.
            std::u16string text;
            for (char c : s)
                if (c != '+') text.push_back(c == ',' ? u'.' : static_cast<char16_t>(c));
            return Value::ofDecimal(text, *d);
        }
        case ftBoolean: {
            const std::string u = io::upperAscii(s);
            if (u == "T" || u == "TRUE" || u == "Y" || u == "YES" || u == "J" || u == "1")
                return Value::ofBool(true);
            if (u == "F" || u == "FALSE" || u == "N" || u == "NO" || u == "0")
                return Value::ofBool(false);
            return std::nullopt;
        }
        case ftDate: {
            auto d = parseTextDate(s);
            if (!d) return std::nullopt;
            return Value::ofDate(*d);
        }
        case ftTime: {
            auto t = parseTextTime(s);
            if (!t) return std::nullopt;
            return Value::ofTime(*t);
        }
        case ftDateTime: {
            // With no separator the whole text is the date and the time is midnight. A separator
            // with nothing after it is refused by the time parser.
            const size_t sep = s.find_first_of(" T");
            auto d = parseTextDate(s.substr(0, sep));
            if (!d) return std::nullopt;
            int64_t ms = 0;
            if (sep != std::string_view::npos) {
                std::string_view rest = s.substr(sep + 1);
                while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
                auto t = parseTextTime(rest);
                if (!t) return std::nullopt;
                ms = *t;
            }
            // The time is added for days before 1970 as well: "1969-12-31 23:00" is -86400000 +
            // 82800000 = -3600000.
            return Value::ofDateTime(*d * 86400000 + ms);
        }
        default: return std::nullopt;
    }
}

}  // namespace torvek::text
