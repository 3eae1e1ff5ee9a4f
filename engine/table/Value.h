#pragma once
// One field value as the engine delivers it, independent of the file format.
#include <cstdint>
#include <string>

namespace torvek {

enum class ValueKind {
    Null,     // blank: distinct from zero and from an empty string where the format allows
    Text,     // text: `text` (already decoded to UTF-16)
    Int,      // integer: `i`
    Float,    // binary floating point: `f`
    Decimal,  // exact decimal as stored: `text` holds ASCII like "-12.50", `f` the same as a double
    Bool,     // `i` is 0 or 1
    Date,     // `i` = days since 1970-01-01 (proleptic Gregorian; negative before)
    Time,     // `i` = milliseconds since midnight
    DateTime,  // `i` = milliseconds since 1970-01-01 00:00:00
    Bytes,     // raw bytes: `bytes`
};

struct Value {
    ValueKind kind = ValueKind::Null;
    int64_t i = 0;
    double f = 0;
    std::u16string text;
    std::string bytes;

    bool isNull() const { return kind == ValueKind::Null; }
    static Value null() { return {}; }
    static Value ofText(std::u16string s) {
        Value v;
        v.kind = ValueKind::Text;
        v.text = std::move(s);
        return v;
    }
    static Value ofInt(int64_t x) {
        Value v;
        v.kind = ValueKind::Int;
        v.i = x;
        return v;
    }
    static Value ofFloat(double x) {
        Value v;
        v.kind = ValueKind::Float;
        v.f = x;
        return v;
    }
    static Value ofBool(bool b) {
        Value v;
        v.kind = ValueKind::Bool;
        v.i = b ? 1 : 0;
        return v;
    }
    static Value ofDate(int64_t days) {
        Value v;
        v.kind = ValueKind::Date;
        v.i = days;
        return v;
    }
    static Value ofTime(int64_t ms) {
        Value v;
        v.kind = ValueKind::Time;
        v.i = ms;
        return v;
    }
    static Value ofDateTime(int64_t ms) {
        Value v;
        v.kind = ValueKind::DateTime;
        v.i = ms;
        return v;
    }
    static Value ofBytes(std::string b) {
        Value v;
        v.kind = ValueKind::Bytes;
        v.bytes = std::move(b);
        return v;
    }
    // `digits` is ASCII: optional '-', digits, optional '.' and decimals.
    static Value ofDecimal(std::u16string digits, double asDouble) {
        Value v;
        v.kind = ValueKind::Decimal;
        v.text = std::move(digits);
        v.f = asDouble;
        return v;
    }
};

// Calendar helpers (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d);
bool validDate(int64_t y, unsigned m, unsigned d);

}  // namespace torvek
