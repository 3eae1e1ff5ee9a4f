#include "engine/dbase/DbaseEncode.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/codepage/CodePage.h"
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
