/*
 * Turns the raw bytes of one record field into engine values, and describes each field to the
 * layers above. A type table maps stored type codes to engine types. Decoding sorts out blanks
 * first, because a blank is a byte pattern of its own and would otherwise come out as a number,
 * then picks a decoder by type code. BCD goes through exact decimal text, which also yields the
 * approximate double. Nothing here keeps state, and callers pass a whole record that the field's
 * offset points into.
 */
#include "engine/paradox/ParadoxValues.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/codepage/CodePage.h"
#include "engine/paradox/ParadoxBytes.h"

namespace torvek::paradox {

namespace {

struct TypeInfo {
    uint8_t code;
    TFieldType type;
    const char* letter;
};

// A code without a row is still described, as ftUnknown with the letter "?", and pxFixedValue
// reads its data as null.
constexpr TypeInfo kTypes[] = {
    {pxAlpha, ftString, "A"},    {pxDate, ftDate, "D"},          {pxShort, ftSmallint, "S"},
    {pxLong, ftInteger, "I"},    {pxMoney, ftCurrency, "$"},     {pxNumber, ftFloat, "N"},
    {pxLogical, ftBoolean, "L"}, {pxMemo, ftMemo, "M"},          {pxBlob, ftBlob, "B"},
    {pxFmtMemo, ftFmtMemo, "F"}, {pxOle, ftParadoxOle, "O"},     {pxGraphic, ftGraphic, "G"},
    {pxTime, ftTime, "T"},       {pxTimestamp, ftDateTime, "@"}, {pxAutoInc, ftAutoInc, "+"},
    {pxBcd, ftBCD, "#"},         {pxBytes, ftBytes, "Y"},
};

const TypeInfo* typeInfo(uint8_t code) {
    for (const auto& t : kTypes)
        if (t.code == code) return &t;
    return nullptr;
}

constexpr int64_t kMsPerDay = 86400000;

Value timestampValue(const uint8_t* p) {
    const double v = sortableDouble(p);
    // Anything beyond a few hundred thousand years is damage, not a moment in time.
    if (!std::isfinite(v) || std::fabs(v) > 1e16) return Value::null();
    // The stored count is in milliseconds from the Paradox calendar's start, so 62135683200000
    // (719163 * 86400000) becomes 0, midnight of 1970-01-01. The bound above also keeps llround
    // within int64_t.
    return Value::ofDateTime(static_cast<int64_t>(std::llround(v)) - kPxDayOf1970 * kMsPerDay);
}

Value bcdValue(const PxField& f, const uint8_t* p) {
    const int stored = p[0] & 0x3F;
    // The low six bits can hold up to 63, but there are only 32 digits to split. A count above 32
    // gives way to the field's declared one.
    const int decimals = stored <= 32 ? stored : f.sizeByte;
    std::string text = pxBcdText(p, decimals);
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    // The text carries the exact value; d is only the nearest double. Widening char by char works
    // because the text is plain ASCII.
    return Value::ofDecimal(std::u16string(text.begin(), text.end()), d);
}

}  // namespace

bool pxIsBlobType(uint8_t type) {
    return type == pxMemo || type == pxBlob || type == pxFmtMemo || type == pxOle ||
           type == pxGraphic;
}

FieldDef pxFieldDef(const PxField& f, const CodePage& cp) {
    FieldDef d;
    d.name = cp.decode(f.name);
    const TypeInfo* t = typeInfo(f.type);
    d.type = t ? t->type : ftUnknown;
    d.nativeType = t ? t->letter : "?";
    d.width = f.width;
    d.nullable = true;
    switch (f.type) {
        case pxAlpha:
        case pxBytes: d.size = f.sizeByte; break;
        case pxBcd:
            d.size = 32;
            d.decimals = f.sizeByte;
            break;
        default:
            // Blob fields: the part of the value kept in the record, as the user declared it.
            if (pxIsBlobType(f.type)) d.size = f.width - static_cast<int>(kBlobDescriptorSize);
            break;
    }
    return d;
}

bool pxBcdIsBlank(const uint8_t* p) {
    // Every stored value, 0 included, has bit 0x40 in its first byte. Tables written by
    // other programs mark a blank with the digit count alone (06 00 .. 00), not all zeros.
    return (p[0] & 0xC0) == 0 && allZero(p + 1, kBcdWidth - 1);
}

void pxPutBlankBcd(const PxField& f, uint8_t* p) {
    std::memset(p, 0, kBcdWidth);
    p[0] = static_cast<uint8_t>(f.sizeByte & 0x3F);
}

bool pxIsBlank(const PxField& f, const uint8_t* rec) {
    const uint8_t* p = rec + f.offset;
    // Only the length counts here: a blob with length 0 is blank whatever its other bytes hold.
    if (pxIsBlobType(f.type)) return le32(p + f.width - 6) == 0;
    if (f.type == pxAlpha) return p[0] == 0;
    if (f.type == pxBcd) return pxBcdIsBlank(p);
    return allZero(p, static_cast<size_t>(f.width));
}

// The view points into rec and lives no longer than that buffer. A value that fills the whole
// width has no NUL, so the width ends the scan.
std::string_view pxAlphaBytes(const PxField& f, const uint8_t* rec) {
    const char* p = reinterpret_cast<const char*>(rec + f.offset);
    size_t n = 0;
    while (n < static_cast<size_t>(f.width) && p[n] != 0) ++n;
    return {p, n};
}

// Bit 0x80 clear means negative, with every digit byte complemented. With decimals 2, a first byte
// 42, then FF bytes and a final ED AF give the digits 0..01250 and the text "-12.50". decimals
// must lie in 0..32.
std::string pxBcdText(const uint8_t* p, int decimals) {
    const bool negative = (p[0] & 0x80) == 0;
    char digits[32];
    bool valid = true;
    for (int i = 0; i < 32; ++i) {
        uint8_t byte = p[1 + i / 2];
        if (negative) byte = static_cast<uint8_t>(~byte);
        const int nibble = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
        if (nibble > 9) valid = false;
        digits[i] = valid ? static_cast<char>('0' + nibble) : '0';
    }
    const int intDigits = 32 - decimals;
    // Stops one short of the point, so a value below one keeps a single zero, as in "0.50".
    int firstInt = 0;
    while (firstInt < intDigits - 1 && digits[firstInt] == '0') ++firstInt;
    std::string out;
    bool nonZero = false;
    for (char c : digits) nonZero |= c != '0';
    // Zero never gets a minus sign, even when the sign bit says negative.
    if (negative && nonZero) out += '-';
    if (intDigits > 0)
        out.append(digits + firstInt, digits + intDigits);
    else
        out += '0';
    if (decimals > 0) {
        out += '.';
        out.append(digits + intDigits, digits + 32);
    }
    return out;
}

Value pxFixedValue(const PxField& f, const uint8_t* rec, const CodePage& cp) {
    const uint8_t* p = rec + f.offset;
    if (f.type == pxAlpha) {
        std::string_view bytes = pxAlphaBytes(f, rec);
        return bytes.empty() ? Value::null() : Value::ofText(cp.decode(bytes));
    }
    if (allZero(p, static_cast<size_t>(f.width))) return Value::null();
    // The blank form 06 00 .. 00 passes the all-zero test above, and bcdValue would turn it into
    // "0.000000" instead of null.
    if (f.type == pxBcd && pxBcdIsBlank(p)) return Value::null();
    switch (f.type) {
        case pxShort:
        case pxLong:
        case pxAutoInc: return Value::ofInt(sortableInt(p, static_cast<size_t>(f.width)));
        case pxDate: return Value::ofDate(sortableInt(p, 4) - kPxDayOf1970);
        case pxTime: return Value::ofTime(sortableInt(p, 4));
        case pxMoney:
        case pxNumber: {
            const double d = sortableDouble(p);
            return std::isnan(d) ? Value::null() : Value::ofFloat(d);
        }
        case pxTimestamp: return timestampValue(p);
        // A stored 80 is false and 81 is true; 00 was already taken as null.
        case pxLogical: return Value::ofBool((p[0] & 0x7F) != 0);
        case pxBcd: return bcdValue(f, p);
        case pxBytes:
            return Value::ofBytes(
                std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(f.width)));
        default: return Value::null();
    }
}

}  // namespace torvek::paradox
