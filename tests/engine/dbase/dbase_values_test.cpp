// Field values of hand-built tables: one fault or one rule per case, so that a failure
// points at the byte pattern that broke.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cursor/Display.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"
#include "tests/engine/support/dbase_test_util.h"
#include "tests/support/IsoDate.h"

using namespace dbasetest;
using torvek::Value;
using torvek::ValueKind;

namespace {

// One record per case: the case's bytes in its field, the other fields blank.
std::unique_ptr<torvek::TableFile> tableOfCases(
    const TempDir& dir, const std::vector<DbfField>& fields,
    const std::vector<std::pair<int, std::string>>& cases, uint8_t ldid = 0,
    const torvek::OpenOptions& options = {}) {
    // Record i of the file holds case i, so a caller can index its cases and the records it reads
    // back with the same number. The bytes of a case must be exactly as wide as its field: nothing
    // here pads or cuts them, and a shorter string would shift the fields behind it.
    std::vector<std::string> records;
    for (const auto& [field, bytes] : cases) {
        // The first byte of a dBASE record is its deletion flag. A space means the record is live;
        // an asterisk would mark it deleted.
        std::string r = " ";
        for (size_t f = 0; f < fields.size(); ++f)
            r += (static_cast<int>(f) == field)
                     ? bytes
                     : std::string(static_cast<size_t>(fields[f].width), ' ');
        records.push_back(r);
    }
    const std::string path = dir.file("cases.dbf");
    // Version byte 0x03 is a plain dBASE table without a memo file. The ldid byte is the language
    // driver the opener derives the code page from; 0 records none.
    writeBytes(path, buildDbf(0x03, ldid, fields, records));
    return torvek::openDbaseTable(path, options);
}

// Text values are held as UTF-16. Converting to UTF-8 lets them be compared with the plain string
// literals of the cases, and lets gtest print both sides readably.
std::string text(const Value& v) { return torvek::toUtf8(v.text); }

// One stored number and what it must read as. The kind decides how the expected string is
// compared: as exact digits for Decimal, through std::to_string for Int, and as a parsed double
// for Float.
struct NumberCase {
    int field;
    std::string stored;
    ValueKind kind;
    std::string expected;  // digits (Decimal), integer (Int), number (Float); "" for Null
};

// Each case is read twice, through value() and through fastNumber(), and the two must agree. The
// kind of a value follows the bytes that are stored and not only the declared field, so one column
// can yield Int, Decimal and Null.
TEST(DbaseValues, NumbersAsStored) {
    // The widths are chosen to reach each numeric field type. Five digits fit 32 bits; twelve need
    // 64; nineteen can exceed even 64 bits (the largest signed value is 9223372036854775807), so
    // HUGE is ftFloat and its values come back as decimal digits. FLOAT is an 'F' field without
    // decimals, and its ten digits make it ftLargeint like an 'N' field.
    const std::vector<DbfField> fields = {{"SMALL", 'N', 5},
                                          {"MONEY", 'N', 10, 2},
                                          {"BIG", 'N', 12},
                                          {"HUGE", 'N', 19},
                                          {"FLOAT", 'F', 10}};
    // Reading stops at the first byte that cannot continue the number and keeps what came before:
    // " 12a " gives 12 and "1 2  " gives 1. If no digit has been found by then the value is Null,
    // as for " abc", for a lone point, and for "- 3.50", where a space parts the sign from its
    // digits. An exponent turns the value into a Float, so "1e3" is 1000.
    const std::vector<NumberCase> cases = {
        {0, "   12", ValueKind::Int, "12"},
        {0, "  -12", ValueKind::Int, "-12"},
        {0, "  +7 ", ValueKind::Int, "7"},
        {0, "00012", ValueKind::Int, "12"},
        {0, "     ", ValueKind::Null, ""},
        {0, "*****", ValueKind::Null, ""},        // overflow mark
        {0, "  1.5", ValueKind::Decimal, "1.5"},  // more than the field declares: kept
        {0, " 12a ", ValueKind::Int, "12"},       // dBASE's VAL: up to the first non-digit
        {0, "1 2  ", ValueKind::Int, "1"},
        {1, "0   .     ", ValueKind::Decimal, "0"},        // spaces among the digits
        {1, "  0.00\x0B   ", ValueKind::Decimal, "0.00"},  // a stray control byte
        {1, "  -1.5x   ", ValueKind::Decimal, "-1.5"},
        {1, " abc      ", ValueKind::Null, ""},  // no leading digit: not a number
        {0, "    .", ValueKind::Null, ""},
        {0, std::string(5, '\0'), ValueKind::Null, ""},
        {1, "     -3.50", ValueKind::Decimal, "-3.50"},
        {1, "      1,25", ValueKind::Decimal, "1.25"},  // decimal comma from some writers
        {1, "      -.5 ", ValueKind::Decimal, "-0.5"},
        {1, "     1e3  ", ValueKind::Float, "1000"},
        {1, "   12.00  ", ValueKind::Decimal, "12.00"},
        {1, "- 3.50    ", ValueKind::Null, ""},
        {2, "123456789012", ValueKind::Int, "123456789012"},
        {2, "-12345678901", ValueKind::Int, "-12345678901"},
        {3, "1234567890123456789", ValueKind::Decimal, "1234567890123456789"},
        {4, "       250", ValueKind::Int, "250"},
    };
    TempDir dir;
    std::vector<std::pair<int, std::string>> raw;
    for (const auto& c : cases) raw.emplace_back(c.field, c.stored);
    auto t = tableOfCases(dir, fields, raw);

    // The declared types come from the header alone and hold whatever the records contain: SMALL
    // stays ftInteger although one of its cases reads as the Decimal 1.5.
    const auto& defs = t->fields();
    EXPECT_EQ(defs[0].type, ftInteger);
    EXPECT_EQ(defs[1].type, ftFloat);
    EXPECT_EQ(defs[1].decimals, 2);
    EXPECT_EQ(defs[2].type, ftLargeint);
    EXPECT_EQ(defs[3].type, ftFloat);
    EXPECT_EQ(defs[4].type, ftLargeint);

    const auto recs = allRecords(*t);
    // The assertion has to be fatal, because the loop below indexes recs by case number.
    ASSERT_EQ(recs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("case '" + c.stored + "'");
        const Value v = t->value(recs[i].data(), c.field);
        ASSERT_EQ(v.kind, c.kind);
        // isBlank() must give the same answer as value() for unreadable content too: asterisks,
        // NUL bytes and letters count as blank just as spaces do.
        EXPECT_EQ(t->isBlank(recs[i].data(), c.field), v.isNull());
        // Int values carry no trace of how they were written: "00012" and "  +7 " compare as "12"
        // and "7".
        if (c.kind == ValueKind::Int) {
            EXPECT_EQ(std::to_string(v.i), c.expected);
        }
        // A Decimal carries both its digits as text and a double. The text keeps the stored scale,
        // so "12.00" does not shrink to "12", while a missing leading zero is supplied and a comma
        // becomes a point: "-.5" reads "-0.5" and "1,25" reads "1.25".
        if (c.kind == ValueKind::Decimal) {
            EXPECT_EQ(text(v), c.expected);
            EXPECT_DOUBLE_EQ(v.f, std::stod(c.expected));
        }
        if (c.kind == ValueKind::Float) {
            EXPECT_DOUBLE_EQ(v.f, std::stod(c.expected));
        }
        // fastNumber() returns true for Null as well and reports it through isNull, so its return
        // value says that the field can be read this way, not that a number was found. The -1 is
        // only a starting value; fast is compared solely when isNull is false.
        double fast = -1;
        bool isNull = false;
        ASSERT_TRUE(t->fastNumber(recs[i].data(), c.field, fast, isNull));
        EXPECT_EQ(isNull, v.isNull());
        if (!isNull) {
            // An Int keeps its number in v.i and the other numeric kinds keep theirs in v.f,
            // whereas fastNumber() hands back a double for both.
            EXPECT_DOUBLE_EQ(fast, v.kind == ValueKind::Int ? static_cast<double>(v.i) : v.f);
        }
    }
}

// Dates and logicals are read strictly, unlike numbers: there is no partial result, and a value
// that does not match as a whole is Null.
TEST(DbaseValues, DatesLogicalsAndText) {
    const std::vector<DbfField> fields = {{"D", 'D', 8}, {"L", 'L', 1}, {"C", 'C', 6}};
    struct Case {
        int field;
        std::string stored;
        std::string expected;  // ISO date, "true"/"false", text; "" for Null
    };
    // A date needs eight digits that name a real day, so 20240229 is accepted and 20230229 is
    // Null, as are a month 13 and a day padded with a space. Text loses its trailing spaces and
    // NULs but keeps the leading ones, and a field with nothing but padding is Null rather than an
    // empty string.
    const std::vector<Case> cases = {
        {0, "20240131", "2024-01-31"},
        {0, "20240229", "2024-02-29"},
        {0, "99991231", "9999-12-31"},
        {0, "00010101", "0001-01-01"},
        {0, "        ", ""},
        {0, "00000000", ""},
        {0, "20241399", ""},
        {0, "20230229", ""},
        {0, "2024 1 5", ""},
        {0, "2024013x", ""},
        {1, "T", "true"},
        {1, "t", "true"},
        {1, "Y", "true"},
        {1, "y", "true"},
        {1, "F", "false"},
        {1, "f", "false"},
        {1, "N", "false"},
        {1, "n", "false"},
        {1, " ", ""},
        {1, "?", ""},
        {1, "X", ""},
        {2, "ab    ", "ab"},
        {2, std::string("ab\0\0\0\0", 6), "ab"},
        {2, "  ab  ", "  ab"},
        {2, "      ", ""},
        {2, "\xD0\xD1\xE7   ", "ðÐþ"},
    };
    TempDir dir;
    std::vector<std::pair<int, std::string>> raw;
    for (const auto& c : cases) raw.emplace_back(c.field, c.stored);
    // Language driver 0x02 matters for the last text case: in code page 850 the bytes D0 D1 E7 are
    // ð, Ð and þ, and another page would decode them to other characters.
    auto t = tableOfCases(dir, fields, raw, 0x02);  // code page 850
    const auto recs = allRecords(*t);
    ASSERT_EQ(recs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("case '" + c.stored + "'");
        const uint8_t* rec = recs[i].data();
        const Value v = t->value(rec, c.field);
        EXPECT_EQ(t->isBlank(rec, c.field), v.isNull());
        // An empty expectation stands for Null, so these cases end here and the switch sees only
        // values that exist.
        if (c.expected.empty()) {
            EXPECT_TRUE(v.isNull());
            continue;
        }
        switch (c.field) {
            case 0: {
                ASSERT_EQ(v.kind, ValueKind::Date);
                EXPECT_EQ(testsupport::isoDate(v.i), c.expected);
                break;
            }
            case 1:
                ASSERT_EQ(v.kind, ValueKind::Bool);
                // Bool values use the same integer member as Int and Date: nonzero for T, t, Y and
                // y, zero for F, f, N and n.
                EXPECT_EQ(v.i ? "true" : "false", c.expected);
                break;
            case 2:
                ASSERT_EQ(v.kind, ValueKind::Text);
                EXPECT_EQ(text(v), c.expected);
                // The stored bytes without padding, in the table's code page.
                EXPECT_EQ(t->codePage().decode(t->rawText(rec, 2)), v.text);
                break;
        }
    }
}

// FoxPro and Clipper store the high byte of a long character field's width in the
// decimal count.
TEST(DbaseValues, CharacterFieldLongerThan255) {
    // A width of 300 is 1 * 256 + 44, so by this scheme the width byte is 44 and the decimal count
    // 1. A reader that took the width byte alone would see 44 characters and look for the next
    // field in the middle of the text.
    TempDir dir;
    // The final y differs from the rest so that a value cut one character short, or read one
    // character too far to the left, does not compare equal.
    const std::string value = std::string(299, 'x') + "y";
    const std::string path = dir.file("long.dbf");
    writeBytes(path, buildDbf(0xF5, 0, {{"NOTE", 'C', 300}, {"N", 'N', 3}}, {" " + value + "  7"}));
    auto t = torvek::openDbaseTable(path, {});
    ASSERT_EQ(t->fields().size(), 2u);
    EXPECT_EQ(t->fields()[0].size, 300);
    // One deletion flag, 300 characters and 3 digits make 304. The 7 read from N below confirms
    // that the second field starts right after the long one.
    EXPECT_EQ(t->recordSize(), 304u);
    const auto recs = allRecords(*t);
    EXPECT_EQ(text(t->value(recs[0].data(), 0)), value);
    EXPECT_EQ(t->value(recs[0].data(), 1).i, 7);
}

// The low half goes first, which makes the whole eight bytes little-endian.
std::string le64s(uint64_t v) {
    return le32s(static_cast<uint32_t>(v)) + le32s(static_cast<uint32_t>(v >> 32));
}
// Copying through memcpy takes the bit pattern of the double as it is. Reading it through a cast
// pointer would break the aliasing rules of the language, and a plain conversion would change the
// bits.
std::string doubleBytes(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return le64s(bits);
}

// Visual FoxPro: binary integers, currency, datetimes and doubles; Varchar and Varbinary
// with their length bits; nullable fields; the hidden _NullFlags column.
TEST(DbaseValues, VisualFoxProTypesAndNullFlags) {
    // The last number is the field's flag byte: 0x01 marks a system column, 0x02 a nullable field
    // and 0x04 binary content. _NullFlags carries 0x05, system and binary. V takes two bits in it
    // because it is both variable in length and nullable; Q takes one.
    const std::vector<DbfField> fields = {
        {"I", 'I', 4, 0, 0x02},
        {"Y", 'Y', 8, 4},
        {"T", 'T', 8},
        {"B", 'B', 8, 2},
        {"V", 'V', 10, 0, 0x02},
        {"Q", 'Q', 6},
        {"_NullFlags", '0', 1, 0, 0x05},
    };
    // Bits: I null = 0; V length = 1, V null = 2; Q length = 3.
    const int64_t day = 2'460'341;  // 2024-01-31
    const std::vector<std::string> records = {
        " " + le32s(static_cast<uint32_t>(-5)) + le64s(123456) + le32s(day) + le32s(37'230'123) +
            doubleBytes(2.5) + std::string("abc") + std::string(6, '\0') + "\x03" +
            std::string("\x01\x02\0\0\0\x02", 6) + "\x0A",
        " " + le32s(99) + le64s(static_cast<uint64_t>(-1)) + std::string(8, '\0') +
            doubleBytes(-0.25) + "0123456789" + "abcdef" + "\x05",
    };
    TempDir dir;
    const std::string path = dir.file("vfp.dbf");
    writeBytes(path, buildDbf(0x32, 0x03, fields, records, true));
    auto t = torvek::openDbaseTable(path, {});
    const auto& defs = t->fields();
    // Seven fields are in the header and six are shown. The hidden one comes last here, so the
    // field indexes used below match the order of the header.
    ASSERT_EQ(defs.size(), 6u) << "_NullFlags is hidden";
    EXPECT_EQ(defs[0].type, ftInteger);
    EXPECT_TRUE(defs[0].nullable);
    EXPECT_EQ(defs[1].type, ftCurrency);
    EXPECT_EQ(defs[2].type, ftDateTime);
    EXPECT_EQ(defs[3].type, ftFloat);
    EXPECT_EQ(defs[4].type, ftString);
    EXPECT_TRUE(defs[4].nullable);
    EXPECT_EQ(defs[5].type, ftVarBytes);
    EXPECT_FALSE(defs[5].nullable);
    EXPECT_FALSE(t->info().readOnly) << t->info().readOnlyReason;

    const auto recs = allRecords(*t);
    ASSERT_EQ(recs.size(), 2u);
    const uint8_t* r0 = recs[0].data();
    EXPECT_EQ(t->value(r0, 0).i, -5);
    // Currency is a 64-bit integer counting ten-thousandths: 123456 is 12.3456, and the -1 of the
    // second record is -0.0001. It is compared as text, where a binary fraction cannot round it.
    EXPECT_EQ(text(t->value(r0, 1)), "12.3456");
    const Value ts = t->value(r0, 2);
    ASSERT_EQ(ts.kind, ValueKind::DateTime);
    // A DateTime counts milliseconds from 1970-01-01, while the file holds a Julian day number.
    // Day 2460341 is 19753 days after day 2440588, the Julian day of 1970-01-01.
    EXPECT_EQ(ts.i, torvek::daysFromCivil(2024, 1, 31) * 86'400'000 + 37'230'123);
    EXPECT_DOUBLE_EQ(t->value(r0, 3).f, 2.5);
    EXPECT_EQ(text(t->value(r0, 4)), "abc");
    EXPECT_EQ(t->rawText(r0, 4), "abc");
    // The three zero bytes and the length byte are not part of the value. Both ends are compared
    // as sized strings, since the content may itself contain NULs.
    EXPECT_EQ(t->value(r0, 5).bytes, std::string("\x01\x02", 2));

    const uint8_t* r1 = recs[1].data();
    // The field still holds 99. The bit in _NullFlags outranks the stored bytes, so a reader that
    // skipped the bit would show an old number.
    EXPECT_TRUE(t->value(r1, 0).isNull()) << "null bit 0";
    EXPECT_TRUE(t->isBlank(r1, 0));
    EXPECT_EQ(text(t->value(r1, 1)), "-0.0001");
    // T is not declared nullable and has no bit of its own; a day number of zero is what makes it
    // Null.
    EXPECT_TRUE(t->value(r1, 2).isNull()) << "day 0";
    EXPECT_DOUBLE_EQ(t->value(r1, 3).f, -0.25);
    EXPECT_TRUE(t->value(r1, 4).isNull()) << "null bit 2";
    EXPECT_EQ(t->value(r1, 5).bytes, "abcdef") << "length bit clear: the whole field";
}

TEST(DbaseValues, HarbourStampsAndUnknownTypes) {
    // Harbour's '=' (modification time) and '@' keep day and milliseconds as 'T' does, '^'
    // (row version) a little-endian 64-bit count; 'X' is a type nobody here knows: its
    // bytes are shown, and the table opens read-only, with a note naming the field: the only
    // reason, since the stamps are kept as Harbour keeps them.
    TempDir dir;
    const std::string path = dir.file("hb.dbf");
    auto stamp = [](uint32_t day, uint32_t ms) { return le32s(day) + le32s(ms); };
    const std::string zero8(8, '\0');
    // In the first record the count is written as its low half 42 and its high half 1, which makes
    // 4294967338, so a reader taking only 32 bits would show 42. The first stamp is 01:02:03.004
    // on 2025-01-01 and the other is midnight 713 days later. The second record is zeros and
    // spaces, to show which types treat that as Null.
    writeBytes(path, buildDbf(0x03, 0x00,
                              {{"NAFN", 'C', 4},
                               {"BREYTT", '=', 8},
                               {"UTGAFA", '^', 8},
                               {"STIMPILL", '@', 8},
                               {"SKRYTID", 'X', 3}},
                              {" Anna" + stamp(2460677, 3723004) + le32s(42) + le32s(1) +
                                   stamp(2461390, 0) + "\x01\xAB\xFF",
                               " Bubi" + zero8 + zero8 + zero8 + "   "}));
    auto t = torvek::openDbaseTable(path, {});
    struct FieldCase {
        TFieldType type;
        const char* native;
    } defs[] = {
        {ftString, "C"}, {ftDateTime, "="}, {ftLargeint, "^"}, {ftDateTime, "@"}, {ftBytes, "X"}};
    ASSERT_EQ(t->fields().size(), 5u);
    for (size_t f = 0; f < 5; ++f) {
        EXPECT_EQ(t->fields()[f].type, defs[f].type) << f;
        EXPECT_EQ(t->fields()[f].nativeType, defs[f].native) << f;
    }
    const auto r = allRecords(*t);
    ASSERT_EQ(r.size(), 2u);
    const int64_t day2025 = 20089;  // 2025-01-01 from 1970-01-01
    EXPECT_EQ(t->value(r[0].data(), 1).i, day2025 * 86400000 + 3723004);
    // The 1 must be 64 bits wide before it is shifted; shifting a 32-bit int by 32 is undefined.
    EXPECT_EQ(t->value(r[0].data(), 2).i, (int64_t{1} << 32) + 42);
    EXPECT_EQ(t->value(r[0].data(), 3).i, (day2025 + 713) * 86400000);
    // An unknown type still yields its bytes unchanged, and only displayText() turns them into
    // hexadecimal pairs.
    const Value raw = t->value(r[0].data(), 4);
    ASSERT_EQ(raw.kind, ValueKind::Bytes);
    EXPECT_EQ(raw.bytes, "\x01\xAB\xFF");
    EXPECT_EQ(torvek::toUtf8(torvek::displayText(t->fields()[4], raw)), "01 AB FF");
    EXPECT_TRUE(t->value(r[1].data(), 1).isNull());
    // Zero bytes mean different things by type: a stamp without a day is Null, a row version of
    // zero is the number 0. The unknown field's three spaces are returned as bytes, since nothing
    // says that they stand for an empty value.
    EXPECT_EQ(t->value(r[1].data(), 2).i, 0);
    EXPECT_TRUE(t->value(r[1].data(), 3).isNull());
    EXPECT_EQ(t->value(r[1].data(), 4).bytes, "   ");

    EXPECT_TRUE(t->info().readOnly);
    EXPECT_EQ(t->info().readOnlyReason, "field SKRYTID has an unknown type 'X'");
    // Exactly one note is expected, so a note about any of the three stamp fields would fail here.
    // The field number in the text counts from 1, while the index used above for the same field is
    // 4.
    ASSERT_EQ(t->info().notes.size(), 1u);
    EXPECT_EQ(t->info().notes[0],
              "Field 5 (SKRYTID) has a type this program does not know ('X'); its values are "
              "shown as their bytes");
}

// --- memo files ---------------------------------------------------------------------

std::string block(const std::string& bytes, size_t size) {
    // Rounds the length up to a whole number of blocks and fills with NULs, so that concatenated
    // blocks start where their numbers say: 1508 bytes with blocks of 1024 become 2048. Bytes that
    // already fill their blocks get no extra one, and an empty string stays empty.
    std::string b = bytes;
    b.resize(((b.size() + size - 1) / size) * size, '\0');
    return b;
}

std::string memoPointer(uint32_t blockNo) {
    // A dBASE memo field holds the block number as ten characters of right-aligned digits, and all
    // spaces means no memo. The largest 32-bit number has ten digits, so the padding count cannot
    // go below zero.
    const std::string digits = blockNo ? std::to_string(blockNo) : "";
    return std::string(10 - digits.size(), ' ') + digits;
}

TEST(DbaseMemo, DbaseIIITextEndsAtEndMarkOrEndOfFile) {
    TempDir dir;
    const std::string path = dir.file("m3.dbf");
    std::vector<std::string> recs;
    // The first three records point at blocks 1 to 3 and the fourth at none. Block 0 is the memo
    // file's header and can never be a memo's start.
    for (uint32_t b : {1u, 2u, 3u, 0u}) recs.push_back(" " + memoPointer(b));
    writeBytes(path, buildDbf(0x83, 0x02, {{"M", 'M', 10}}, recs));
    // The header's first four bytes give the next free block, 4, since blocks 1 to 3 are taken.
    // The blocks of this format are 512 bytes.
    std::string dbt = block(le32s(4), 512);
    dbt += block("Hello\r\nworld\x1a\x1a", 512);
    // A single 0x1A is enough to end the text. What follows it in the block is left over and must
    // not show.
    dbt += block(std::string("one mark\x1a") + "junk", 512);
    dbt += "\x8D\xD0 to the end";  // no end mark: the file's end ends it
    writeBytes(dir.file("m3.dbt"), dbt);

    auto t = torvek::openDbaseTable(path, {});
    EXPECT_EQ(fs::path(t->info().memoFile).filename(), "m3.dbt");
    const auto r = allRecords(*t);
    EXPECT_EQ(text(t->value(r[0].data(), 0)), "Hello\r\nworld");
    EXPECT_EQ(text(t->value(r[1].data(), 0)), "one mark");
    EXPECT_EQ(text(t->value(r[2].data(), 0)), "ìð to the end");
    EXPECT_TRUE(t->value(r[3].data(), 0).isNull());
    EXPECT_TRUE(t->isBlank(r[3].data(), 0));
    EXPECT_FALSE(t->isBlank(r[0].data(), 0));
}

// Whether 0x8D 0x0A is a soft return depends on the rest of the memo: in the cases here, a line
// feed with neither 0x0D nor 0x8D before it makes every 0x8D a letter. Each case is read through a
// cursor, then another field is posted and the memo file is compared byte for byte.
TEST(DbaseMemo, SoftReturnsReadAsSpacesAndStayInTheFile) {
    // A memo editor's soft return (0x8D 0x0A) is a space; the byte 0x8D alone is a letter
    // (ì in 850, Þ in 861), and a hard return stays a line break.
    struct Case {
        uint8_t ldid;
        // Some literals are split right after an escape because a hex escape swallows every hex
        // digit that follows: "\x0A" directly followed by b, a, C or E would become one longer
        // escape.
        std::string memo, shown;
    } cases[] = {
        {0x02, "Kaupandi greiddi\x8D\x0Areikninginn", "Kaupandi greiddi reikninginn"},
        {0x02,
         "a\x8D\x0A\x8D\x0A"
         "b\r\nc",
         "a  b\r\nc"},
        {0x02, "enda\x8D", "endaì"},
        {0x67, "\x8D\xA2ra\x8D\x0A\x8D\xA2r", "Þóra Þór"},
        // Lines ended by a bare LF: 0x8D before one is the letter (Н in 866, Ќ in 1251).
        {0x26,
         "\x8D\x0A\x8D\x0A"
         "x\x0A",
         "Н\nН\nx\n"},
        {0xC9,
         "AB\x8D\x0A"
         "CD\x0A"
         "E",
         "ABЌ\nCD\nE"},
        {0x67,
         "\x8D\xA2r\x8D\x0A"
         "a\x0A",
         "ÞórÞ\na\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        TempDir dir;
        const std::string path = dir.file("soft.dbf");
        writeBytes(path, buildDbf(0x83, c.ldid, {{"M", 'M', 10}, {"C", 'C', 4}},
                                  {" " + memoPointer(1) + "abcd"}));
        const std::string dbt = block(le32s(2), 512) + block(c.memo + "\x1a\x1a", 512);
        writeBytes(dir.file("soft.dbt"), dbt);
        {
            // The cursor lives in an inner scope, so it is destroyed, and with it whatever closing
            // the table writes, before the files are compared.
            TTable t("Table1");
            t.SetTableName(path);
            t.Open();
            EXPECT_EQ(torvek::toUtf8(t.Fields(0)->AsValue().text), c.shown);
            // Changing another field of the record leaves the memo's bytes as they were.
            ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
            t.Edit();
            t.Fields(1)->SetText(u"wxyz");
            t.Post();
        }
        // The memo must keep its 0x8D 0x0A pairs although the cursor showed them as spaces. The
        // check after this one proves that the post really wrote to the table; without it, an edit
        // that did nothing would pass too.
        EXPECT_EQ(readBytes(dir.file("soft.dbt")), dbt);
        EXPECT_NE(readBytes(path).find("wxyz"), std::string::npos);
    }
}

// The dBASE IV memo header gives the block size; a block's length counts its 8-byte
// header.
TEST(DbaseMemo, DbaseIVUsesTheHeadersBlockSize) {
    TempDir dir;
    const std::string path = dir.file("M4.DBF");
    writeBytes(path, buildDbf(0x8B, 0x02, {{"M", 'M', 10}, {"G", 'G', 10}},
                              {" " + memoPointer(1) + memoPointer(2),
                               " " + memoPointer(3) + memoPointer(0)}));
    // The header fills one block of the size it declares, which puts block 1 at byte 1024. The
    // block size is the 16-bit number at offset 20, and a reader assuming 512 would look for block
    // 1 inside the header.
    std::string head(1024, '\0');
    head.replace(0, 4, le32s(5));
    head.replace(20, 2, le16s(1024));
    const std::string longText(1500, 'z');  // spans blocks 3 and 4
    std::string dbt = head;
    // The length 14 is the 8-byte block header plus six bytes of text, Þ being one byte in code
    // page 850. The three 0x1F bytes lie beyond that length and are not read.
    dbt += block(std::string("\xFF\xFF\x08\x00", 4) + le32s(8 + 6) + "\xE8grein\x1f\x1f\x1f", 1024);
    // The stored length alone ends the data. The content has a NUL and a 0x1A in it, and either
    // would cut it short if the dBASE III rule were applied.
    dbt += block(
        std::string("\xFF\xFF\x08\x00", 4) + le32s(8 + 4) + std::string("\x00\x01\x1a\xFF", 4),
        1024);
    // 8 + 1500 bytes need two blocks of 1024. Only the first of them has a header; the text runs
    // straight on into the next.
    dbt += block(std::string("\xFF\xFF\x08\x00", 4) + le32s(8 + 1500) + longText, 1024);
    writeBytes(dir.file("M4.DBT"), dbt);

    auto t = torvek::openDbaseTable(path, {});
    const auto r = allRecords(*t);
    EXPECT_EQ(text(t->value(r[0].data(), 0)), "Þgrein");
    const Value ole = t->value(r[0].data(), 1);
    ASSERT_EQ(ole.kind, ValueKind::Bytes);
    EXPECT_EQ(ole.bytes, std::string("\x00\x01\x1a\xFF", 4));
    EXPECT_EQ(text(t->value(r[1].data(), 0)), longText);
    EXPECT_TRUE(t->value(r[1].data(), 1).isNull());
}

TEST(DbaseMemo, FoxProBlocksTextBinaryAndVisualFoxProBinaryFlag) {
    TempDir dir;
    const std::string path = dir.file("fx.dbf");
    // Here the pointers are four binary bytes instead of ten digits, and zero means no memo. M and
    // MB are both type 'M'; only the flag 0x04 tells bytes from text.
    const std::vector<DbfField> fields = {{"M", 'M', 4}, {"P", 'P', 4}, {"MB", 'M', 4, 0, 0x04}};
    // Blocks of 64 bytes: the 512-byte header is blocks 0..7.
    writeBytes(path, buildDbf(0x30, 0x03, fields,
                              {" " + le32s(8) + le32s(9) + le32s(10),
                               " " + le32s(0) + le32s(0) + le32s(0)},
                              true));
    std::string fpt(512, '\0');
    // The FoxPro memo header is big-endian, unlike the table's own numbers: the next free block is
    // 11 and the block size, at offset 6, is 64. The strings are built with an explicit length
    // because they begin with NULs.
    fpt.replace(0, 4, std::string("\0\0\0\x0B", 4));
    fpt.replace(6, 2, std::string("\0\x40", 2));
    // Each block starts with two big-endian numbers, its kind (1 for text, 0 for a picture) and
    // its length. This length leaves out the 8-byte header, unlike in dBASE IV, so the six bytes
    // of text give 6.
    fpt += block(std::string("\0\0\0\x01\0\0\0\x06", 8) + "Caf\xE9!\n", 64);
    fpt += block(std::string("\0\0\0\0\0\0\0\x03", 8) + "\x89PN", 64);
    // The literal is appended as a C string and ends at its NUL, so only E9 is added; the zero
    // padding of the block supplies the second byte that the length 2 counts.
    fpt += block(std::string("\0\0\0\x01\0\0\0\x02", 8) + "\xE9\x00", 64);
    // The extension is in upper case while the table's is in lower case, so the opener has to find
    // the memo file without regard to case.
    writeBytes(dir.file("fx.FPT"), fpt);

    auto t = torvek::openDbaseTable(path, {});
    EXPECT_EQ(t->fields()[0].type, ftMemo);
    EXPECT_EQ(t->fields()[1].type, ftGraphic);
    EXPECT_EQ(t->fields()[2].type, ftBlob) << "a memo with the binary flag holds bytes";
    const auto r = allRecords(*t);
    EXPECT_EQ(text(t->value(r[0].data(), 0)), "Café!\n");
    EXPECT_EQ(t->value(r[0].data(), 1).bytes, "\x89PN");
    EXPECT_EQ(t->value(r[0].data(), 2).bytes, std::string("\xE9\x00", 2));
    for (int f = 0; f < 3; ++f) EXPECT_TRUE(t->value(r[1].data(), f).isNull());
}

// The opener decides the code page of tables that record none; an override beats
// everything the table says.
TEST(OpenerCodePages, DefaultAndOverride) {
    struct Case {
        uint8_t ldid;
        // An overrideCp of 0 means that no override is given.
        int defaultCp, overrideCp;
        int expectedCp;
        std::string source;
        std::string decoded;  // the bytes D0 8C
    };
    // The bytes D0 8C decode differently in each of the four pages used (437, 850, 861 and 1252),
    // so the decoded text shows which page was really applied and not just which one was reported.
    // The same default of 437 appears with and without a driver, to show that a known driver wins
    // over it.
    const std::vector<Case> cases = {
        {0x00, 437, 0, 437, "default: no language driver recorded", "╨î"},
        {0x00, 850, 0, 850, "default: no language driver recorded", "ðî"},
        {0x02, 437, 0, 850, "language driver 0x02", "ðî"},
        {0x67, 437, 0, 861, "language driver 0x67", "╨ð"},
        {0x57, 437, 0, 1252, "language driver 0x57", "ÐŒ"},
        {0xF0, 850, 0, 850, "default: unknown language driver 0xF0", "ðî"},
        {0x02, 437, 1252, 1252, "override: code page 1252", "ÐŒ"},
        {0x00, 437, 861, 861, "override: code page 861", "╨ð"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("LDID " + std::to_string(c.ldid));
        torvek::OpenOptions options;
        options.defaultCodePage = c.defaultCp;
        options.overrideCodePage = c.overrideCp;
        TempDir dir;
        auto t = tableOfCases(dir, {{"C", 'C', 2}}, {{0, "\xD0\x8C"}}, c.ldid, options);
        EXPECT_EQ(t->info().codePage, c.expectedCp);
        EXPECT_EQ(t->codePage().number(), c.expectedCp);
        EXPECT_EQ(t->info().codePageSource, c.source);
        const bool unknown = c.source.find("unknown") != std::string::npos;
        // A note is expected exactly when the driver is unknown. A table that simply records no
        // driver also falls back to the default, but quietly.
        EXPECT_EQ(!t->info().notes.empty(), unknown);
        const auto r = allRecords(*t);
        EXPECT_EQ(text(t->value(r[0].data(), 0)), c.decoded);
    }
}

TEST(OpenerCodePages, CodePageFileBesideATableWithoutDriver) {
    // A shapefile's .cpg names the code page of a table that records no language driver;
    // a driver in the table wins over it, and so does an override.
    struct Case {
        uint8_t ldid;
        std::string cpgName, cpg;
        int overrideCp;
        std::string bytes;
        int expectedCp;
        std::string source, decoded;
    };
    // The name in the file may carry a prefix such as "ANSI " or "CP" and a line end, and the
    // file's own name may be in upper case. "88591" stands for ISO 8859-1, page 28591. An unknown
    // name falls back to the default page, with a note, instead of failing the open.
    const std::vector<Case> cases = {
        {0x00, "t.cpg", "ANSI 1250\r\n", 0, "\x8A\xE8", 1250, "code page file t.cpg ('ANSI 1250')",
         "Šč"},
        {0x00, "T.CPG", "UTF-8", 0, "\xC3\xBE\xC3\xA6", 65001, "code page file T.CPG ('UTF-8')",
         "þæ"},
        {0x00, "t.cpg", "1251", 0, "\xC0\xFF", 1251, "code page file t.cpg ('1251')", "Ая"},
        {0x00, "t.cpg", "CP866", 0, "\x80\xEF", 866, "code page file t.cpg ('CP866')", "Ая"},
        {0x00, "t.cpg", "88591", 0, "\xFE\xD0", 28591, "code page file t.cpg ('88591')", "þÐ"},
        {0x00, "t.cpg", "Klingon", 0, "\xD0\x8C", 437,
         "default: unknown code page in code page file t.cpg ('Klingon')", "╨î"},
        {0x57, "t.cpg", "1251", 0, "\xD0\x8C", 1252, "language driver 0x57", "ÐŒ"},
        {0x00, "t.cpg", "1251", 861, "\xD0\x8C", 861, "override: code page 861", "╨ð"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpg);
        torvek::OpenOptions options;
        options.overrideCodePage = c.overrideCp;
        TempDir dir;
        const std::string path = dir.file("t.dbf");
        // The field's width counts bytes, not characters: the UTF-8 case stores two letters in
        // four bytes.
        writeBytes(path, buildDbf(0x03, c.ldid, {{"C", 'C', static_cast<int>(c.bytes.size())}},
                                  {" " + c.bytes}));
        writeBytes(dir.file(c.cpgName), c.cpg);
        auto t = torvek::openDbaseTable(path, options);
        EXPECT_EQ(t->info().codePage, c.expectedCp);
        EXPECT_EQ(t->info().codePageSource, c.source);
        const auto r = allRecords(*t);
        EXPECT_EQ(text(t->value(r[0].data(), 0)), c.decoded);
        const bool unknown = c.source.find("unknown") != std::string::npos;
        EXPECT_EQ(!t->info().notes.empty(), unknown);
    }
}

}  // namespace
