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
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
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
        return std::string(out, 10);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

std::string isoTime(int64_t ms) {
    char buf[32];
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
    if (s.size() > 1 && s[0] == '-' && s[1] == '.') s.insert(1, "0");
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string textOf(const std::u16string& s, const Char_Xlat* letters) {
    return toUtf8(letters ? letters->xlate_str(s) : s);
}

ByteText::ByteText(const CodePage& cp, const Char_Xlat* letters) {
    for (int b = 0; b < 256; ++b) {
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

}  // namespace torvek::exporter
