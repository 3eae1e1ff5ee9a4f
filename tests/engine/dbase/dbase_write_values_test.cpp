// How values and memos are stored: number formatting (width, decimals, rounding, no
// asterisks), dates, logicals, blanks, and the bytes of each kind of memo file, including
// a dBASE IV free list that new memos must not be put into by mistake; the binary types of
// Visual FoxPro, level 7 and Harbour with their null flags, autoincrement counters and
// stamps, checked against the real tables of those programs.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <ctime>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseAutoFields.h"
#include "engine/dbase/DbaseEncode.h"
#include "engine/dbase/DbaseValues.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/Bytes.h"
#include "engine/io/File.h"
#include "tests/engine/support/dbase_write_support.h"

using namespace dbasewrite;
using torvek::io::MemFileSystem;

namespace {

TEST(DbaseWriteValues, NumbersAreRightAlignedRoundedAndNeverCut) {
    struct Case {
        Value v;
        int width, decimals;
        const char* stored;  // nullptr: does not fit
    } cases[] = {
        {Value::ofInt(42), 5, 0, "   42"},
        {Value::ofInt(-42), 3, 0, "-42"},
        {Value::ofInt(-420), 3, 0, nullptr},
        {Value::ofInt(7), 6, 2, "  7.00"},
        {Value::ofDecimal(u"2.345", 2.345), 6, 2, "  2.35"},  // half away from zero, on the digits
        {Value::ofDecimal(u"-2.345", -2.345), 6, 2, " -2.35"},
        {Value::ofDecimal(u"2.344999", 2.344999), 6, 2, "  2.34"},
        {Value::ofDecimal(u"9.995", 9.995), 5, 2, "10.00"},
        {Value::ofDecimal(u"9.995", 9.995), 4, 2, nullptr},
        {Value::ofDecimal(u"-0.004", -0.004), 5, 2, " 0.00"},  // no negative zero
        {Value::ofDecimal(u".5", 0.5), 3, 0, "  1"},
        {Value::ofDecimal(u"007.10", 7.1), 5, 1, "  7.1"},
        {Value::ofFloat(0.1 + 0.2), 5, 2, " 0.30"},
        {Value::ofFloat(1e30), 20, 0, nullptr},
        {Value::ofInt(123456789012345678), 18, 0, "123456789012345678"},
    };
    for (const auto& c : cases) {
        std::string out;
        const bool fits = torvek::dbase::formatNumber(c.v, c.width, c.decimals, out);
        SCOPED_TRACE(valueText(c.v) + " in " + std::to_string(c.width) + "." +
                     std::to_string(c.decimals));
        EXPECT_EQ(fits, c.stored != nullptr) << out;
        if (fits && c.stored) {
            std::string padded = std::string(static_cast<size_t>(c.width) - out.size(), ' ') + out;
            EXPECT_EQ(padded, c.stored);
        }
    }
}

TEST(DbaseWriteValues, FieldsHoldWhatDbaseWrites) {
    TempDir dir;
    const std::string path = dir.file("v.dbf");
    writeBytes(path, buildDbf(0x03, 0x57,
                              {{"T", 'C', 6}, {"N", 'N', 6, 2}, {"D", 'D', 8}, {"L", 'L', 1}}, {}));
    auto t = torvek::openDbaseTable(path, {});
    ASSERT_EQ(t->writeRefusal(), "");
    struct Case {
        int field;
        Value v;
        const char* stored;   // the field's bytes
        const char* refusal;  // part of the message when refused
    } cases[] = {
        {0, Value::ofText(u"Þór"), "\xDE\xF3r   ", ""},  // code page 1252
        {0, Value::null(), "      ", ""},
        {0, Value::ofText(u"Þórður"), "\xDE\xF3r\xF0ur", ""},
        {0, Value::ofText(u"Þórðurs"), "",
         "too long for field T: it takes 7 characters and the field holds 6"},
        {0, Value::ofText(u"Ω"), "",
         "The character 'Ω' cannot be stored in this table (code page 1252)"},
        {1, Value::ofDecimal(u"-12.5", -12.5), "-12.50", ""},
        {1, Value::null(), "      ", ""},
        {1, Value::ofDecimal(u"1234.5", 1234.5), "",
         "The number 1234.5 does not fit field N (6 characters with 2 decimals)"},
        {1, Value::ofText(u"12"), "", "Field N holds numbers"},
        {2, Value::ofDate(torvek::daysFromCivil(2024, 2, 29)), "20240229", ""},
        {2, Value::ofDate(torvek::daysFromCivil(1, 1, 1)), "00010101", ""},
        {2, Value::ofDate(torvek::daysFromCivil(10000, 1, 1)), "", "years run from 1 to 9999"},
        {2, Value::null(), "        ", ""},
        {3, Value::ofBool(true), "T", ""},
        {3, Value::ofBool(false), "F", ""},
        {3, Value::null(), " ", ""},
    };
    torvek::RecordEdit e;
    t->blankRecord(e);
    ASSERT_EQ(std::string(e.rec.begin(), e.rec.end()), std::string(1 + 6 + 6 + 8 + 1, ' '));
    const int offsets[] = {1, 7, 13, 21};
    const int widths[] = {6, 6, 8, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + " " + valueText(c.v));
        try {
            t->setValue(e, c.field, c.v);
            EXPECT_STREQ(c.refusal, "");
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.rec.data()) + offsets[c.field],
                                  static_cast<size_t>(widths[c.field])),
                      c.stored);
        } catch (const EDatabaseError& err) {
            EXPECT_NE(std::string(c.refusal), "") << err.what();
            EXPECT_NE(std::string(err.what()).find(c.refusal), std::string::npos) << err.what();
        }
    }
}

// --- memo files -------------------------------------------------------------------------

struct MemoCase {
    const char* name;
    uint8_t version;
    const char* memoName;
    std::string memoFile;    // its bytes before the change
    uint64_t expectedBlock;  // where the new memo must go
    std::string expectedBlockStart;
    size_t linkOffset;  // where the next free block is kept afterwards
    std::string expectedLink;
};

std::string withSize(std::string s, size_t n) {
    s.resize(n, '\0');
    return s;
}

std::vector<MemoCase> memoCases() {
    // dBASE III: next free block 3 at 0; blocks of 512; the text ends with 1A 1A.
    std::string dbt3 = withSize(std::string("\x03\0\0\0", 4), 3 * 512 - 100);
    // dBASE IV: block size 512 at 20; a free run at block 2 (one block), whose link holds
    // the end of the used blocks (4): the new memo goes to block 4 and that link moves on.
    std::string dbt4 = withSize(std::string("\x02\0\0\0", 4), 4 * 512);
    dbt4[20] = 0, dbt4[21] = 2;
    dbt4[2 * 512] = 4, dbt4[2 * 512 + 4] = 1;
    // FoxPro: big-endian next free block 9 at 0, block size 64 at 6.
    std::string fpt = withSize(std::string("\0\0\0\x09\0\0\0\x40", 8), 9 * 64);
    // The same files with the next free block far past the end of the file (damage, or a
    // file cut short): the memo still goes right after the last block.
    std::string dbt3Far = dbt3, dbt4Far = dbt4, fptFar = fpt;
    dbt3Far[3] = 0x7F;
    dbt4Far[2 * 512 + 3] = 0x40;
    fptFar[0] = 0x10;
    return {
        {"dBASE III", 0x83, "m.dbt", dbt3, 3, "memo text\x1A\x1A", 0, std::string("\x04\0\0\0", 4)},
        {"dBASE III, next block past the end", 0x83, "m.dbt", dbt3Far, 3, "memo text\x1A\x1A", 0,
         std::string("\x04\0\0\0", 4)},
        {"dBASE IV, end link past the end", 0x8B, "m.dbt", dbt4Far, 4,
         std::string("\xFF\xFF\x08\0\x11\0\0\0memo text", 17), 2 * 512,
         std::string("\x05\0\0\0", 4)},
        {"FoxPro, next block past the end", 0xF5, "m.fpt", fptFar, 9,
         std::string("\0\0\0\x01\0\0\0\x09memo text", 17), 0, std::string("\0\0\0\x0A", 4)},
        {"dBASE IV", 0x8B, "m.dbt", dbt4, 4, std::string("\xFF\xFF\x08\0\x11\0\0\0memo text", 17),
         2 * 512, std::string("\x05\0\0\0", 4)},
        {"FoxPro", 0xF5, "m.fpt", fpt, 9, std::string("\0\0\0\x01\0\0\0\x09memo text", 17), 0,
         std::string("\0\0\0\x0A", 4)},
    };
}

TEST(DbaseWriteMemos, NewMemosGoAfterTheUsedBlocksAndTheFreePointerMovesOn) {
    for (const auto& c : memoCases()) {
        SCOPED_TRACE(c.name);
        MemFileSystem mem;
        const std::string dbf = buildDbf(c.version, 0x03, {{"T", 'C', 4}, {"M", 'M', 10}},
                                         {" abcd" + std::string(10, ' ')});
        mem.Put("/t/m.dbf", {dbf.begin(), dbf.end()});
        mem.Put(std::string("/t/") + c.memoName, {c.memoFile.begin(), c.memoFile.end()});
        mem.SyncDir("/t");
        const std::vector<uint8_t> before = mem.Contents(std::string("/t/") + c.memoName);
        {
            auto t = torvek::openDbaseTable("/t/m.dbf", onFs(mem));
            ASSERT_EQ(t->writeRefusal(), "");
            torvek::RecordEdit e;
            e.rec.resize(t->recordSize());
            t->readRecord(0, e.rec.data());
            t->setValue(e, 1, Value::ofText(u"memo text"));
            t->update(0, e);
            t->readRecord(0, e.rec.data());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.rec.data()) + 5, 10),
                      std::string(10 - std::to_string(c.expectedBlock).size(), ' ') +
                          std::to_string(c.expectedBlock));
            EXPECT_EQ(torvek::toUtf8(t->value(e.rec.data(), 1).text), "memo text");
        }
        const std::vector<uint8_t> after = mem.Contents(std::string("/t/") + c.memoName);
        const uint64_t blockSize = c.version == 0xF5 ? 64 : 512;
        ASSERT_GE(after.size(), c.expectedBlock * blockSize + c.expectedBlockStart.size());
        EXPECT_EQ(after.size() % blockSize, 0u) << "the last block is filled up";
        EXPECT_EQ(std::string(after.begin() + static_cast<ptrdiff_t>(c.expectedBlock * blockSize),
                              after.begin() + static_cast<ptrdiff_t>(c.expectedBlock * blockSize +
                                                                     c.expectedBlockStart.size())),
                  c.expectedBlockStart);
        EXPECT_EQ(std::string(after.begin() + static_cast<ptrdiff_t>(c.linkOffset),
                              after.begin() + static_cast<ptrdiff_t>(c.linkOffset + 4)),
                  c.expectedLink);
        // Nothing before the new memo changed but the pointer to the next free block.
        std::vector<uint8_t> head(after.begin(),
                                  after.begin() + static_cast<ptrdiff_t>(std::min(
                                                      before.size(), c.expectedBlock * blockSize)));
        std::vector<uint8_t> old(before.begin(),
                                 before.begin() + static_cast<ptrdiff_t>(head.size()));
        for (size_t k = 0; k < 4; ++k) head[c.linkOffset + k] = old[c.linkOffset + k];
        EXPECT_TRUE(head == old);
    }
}

TEST(DbaseWriteMemos, WhatAMemoFileCannotTakeIsRefused) {
    // A dBASE III memo ends at the first 0x1A: a memo holding one would be cut short.
    MemFileSystem mem;
    const std::string dbf = buildDbf(0x83, 0x03, {{"M", 'M', 10}}, {"           "});
    mem.Put("/t/m.dbf", {dbf.begin(), dbf.end()});
    const std::string dbt = withSize(std::string("\x01\0\0\0", 4), 512);
    mem.Put("/t/m.dbt", {dbt.begin(), dbt.end()});
    mem.SyncDir("/t");
    {
        auto t = torvek::openDbaseTable("/t/m.dbf", onFs(mem));
        torvek::RecordEdit e;
        t->blankRecord(e);
        EXPECT_THROW(t->setValue(e, 0,
                                 Value::ofText(u"a\x1A"
                                               u"b")),
                     EDatabaseError);
    }
    // A memo file whose header is cut short or whose free list loops leaves the table read-only.
    struct Case {
        uint8_t version;
        std::string memo;
        const char* reason;
    } cases[] = {
        {0x83, std::string("\x01", 1), "the header of the memo file m.dbt is cut short"},
        {0x8B,
         [] {
             std::string m = withSize(std::string("\x02\0\0\0", 4), 4 * 512);
             m[20] = 0, m[21] = 2;
             m[2 * 512] = 2;  // the free run at block 2 points at itself
             return m;
         }(),
         "the list of free blocks in the memo file m.dbt is damaged"},
    };
    for (const auto& c : cases) {
        MemFileSystem m2;
        const std::string d = buildDbf(c.version, 0x03, {{"M", 'M', 10}}, {"           "});
        m2.Put("/t/m.dbf", {d.begin(), d.end()});
        m2.Put("/t/m.dbt", {c.memo.begin(), c.memo.end()});
        auto t = torvek::openDbaseTable("/t/m.dbf", onFs(m2));
        EXPECT_EQ(t->writeRefusal(), c.reason);
    }
}

// Writers leave all sorts of bytes after the last record (none, 00, 00 1A): an append
// puts the record where the count says, one end-of-file mark after it, and nothing more.
TEST(DbaseWriteValues, AnAppendEndsTheFileWithOneEndMark) {
    for (const std::string& tail : {std::string(), std::string("\0", 1), std::string("\0\x1A", 2),
                                    std::string("\x1A\x1A\x1A")}) {
        SCOPED_TRACE(tail.size());
        TempDir dir;
        const std::string path = dir.file("e.dbf");
        std::string b = buildDbf(0x03, 0x03, {{"T", 'C', 3}}, {" abc"});
        b.pop_back();  // buildDbf ends the file with 1A
        writeBytes(path, b + tail);
        {
            auto t = torvek::openDbaseTable(path, {});
            ASSERT_EQ(t->writeRefusal(), "");
            torvek::RecordEdit e;
            t->blankRecord(e);
            t->setValue(e, 0, Value::ofText(u"xyz"));
            EXPECT_EQ(t->append(e), 1u);
        }
        std::string want = b + " xyz\x1A";
        want[4] = 2;
        const std::string got = readBytes(path);
        EXPECT_EQ(got.substr(4), want.substr(4));
    }
}

}  // namespace

// --- Visual FoxPro, level 7 and Harbour fields ------------------------------------------

namespace vfp {

using torvek::daysFromCivil;

std::string bytesAt(const torvek::RecordEdit& e, int offset, int width) {
    return std::string(reinterpret_cast<const char*>(e.rec.data()) + offset,
                       static_cast<size_t>(width));
}

struct TypeCase {
    int field;
    Value v;
    std::string stored;   // the field's bytes afterwards
    int nullBit;          // -1: not checked, else 0/1 as the field's null bit must be
    int lengthBit;        // -1: not checked, else 0/1 as the field's length bit must be
    const char* refusal;  // part of the message when refused, "" when written
};

Value dateTime(int64_t y, unsigned m, unsigned d, int64_t msOfDay) {
    return Value::ofDateTime(daysFromCivil(y, m, d) * 86'400'000 + msOfDay);
}

void runTypeCases(torvek::TableFile& t, const std::vector<int>& offsets,
                  const std::vector<int>& widths, const std::vector<int>& nullBits,
                  const std::vector<int>& lengthBits, int nullFlagsAt,
                  const std::vector<TypeCase>& cases) {
    torvek::RecordEdit e;
    t.blankRecord(e);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + " " + valueText(c.v));
        try {
            t.setValue(e, c.field, c.v);
            EXPECT_STREQ(c.refusal, "");
            const auto f = static_cast<size_t>(c.field);
            EXPECT_EQ(bytesAt(e, offsets[f], widths[f]), c.stored);
            const uint8_t flags = nullFlagsAt >= 0 ? e.rec[static_cast<size_t>(nullFlagsAt)] : 0;
            if (c.nullBit >= 0) {
                EXPECT_EQ((flags >> nullBits[f]) & 1, c.nullBit);
            }
            if (c.lengthBit >= 0) {
                EXPECT_EQ((flags >> lengthBits[f]) & 1, c.lengthBit);
            }
        } catch (const EDatabaseError& err) {
            EXPECT_NE(std::string(c.refusal), "") << err.what();
            EXPECT_NE(std::string(err.what()).find(c.refusal), std::string::npos) << err.what();
        }
    }
}

}  // namespace vfp

// Every Visual FoxPro type in a free table: little-endian integers, currency in
// ten-thousandths, Julian day and milliseconds, doubles; Varchar and Varbinary with their
// length in the last byte and their length bit; null bits set and cleared.
TEST(DbaseWriteTypes, VisualFoxProFieldsHoldWhatVisualFoxProWrites) {
    using namespace vfp;
    MemFileSystem mem;
    const std::string dbf = buildDbf(0x30, 0x03,
                                     {{"I", 'I', 4, 0, 0x02},
                                      {"Y", 'Y', 8, 4},
                                      {"T", 'T', 8},
                                      {"B", 'B', 8, 2},
                                      {"V", 'V', 6, 0, 0x02},
                                      {"Q", 'Q', 4},
                                      {"L", 'L', 1, 0, 0x02},
                                      {"_NullFlags", '0', 1, 0, 0x05}},
                                     {}, true);
    mem.Put("/t/v.dbf", {dbf.begin(), dbf.end()});
    auto t = torvek::openDbaseTable("/t/v.dbf", onFs(mem));
    ASSERT_EQ(t->writeRefusal(), "");
    // Bits of _NullFlags in field order: I null 0, V length 1, V null 2, Q length 3, L null 4.
    const std::vector<int> offsets = {1, 5, 13, 21, 29, 35, 39}, widths = {4, 8, 8, 8, 6, 4, 1};
    const std::vector<int> nullBits = {0, -1, -1, -1, 2, -1, 4},
                           lengthBits = {-1, -1, -1, -1, 1, 3, -1};
    const std::string z4(4, '\0'), z8(8, '\0');
    runTypeCases(
        *t, offsets, widths, nullBits, lengthBits, 40,
        {
            {0, Value::ofInt(42), std::string("\x2A\0\0\0", 4), 0, -1, ""},
            {0, Value::ofInt(-2), "\xFE\xFF\xFF\xFF", 0, -1, ""},
            {0, Value::null(), z4, 1, -1, ""},
            {0, Value::ofDecimal(u"2147483647", 2147483647.0), "\xFF\xFF\xFF\x7F", 0, -1, ""},
            {0, Value::ofInt(2147483648), "", -1, -1, "does not fit field I"},
            {0, Value::ofDecimal(u"7.5", 7.5), "", -1, -1, "holds whole numbers"},
            {1, Value::ofDecimal(u"12.5", 12.5), std::string("\x48\xE8\x01\0\0\0\0\0", 8), -1, -1,
             ""},
            {1, Value::ofInt(3), std::string("\x30\x75\0\0\0\0\0\0", 8), -1, -1, ""},
            {1, Value::ofDecimal(u"-0.00005", -0.00005), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", -1, -1,
             ""},
            {1, Value::null(), z8, -1, -1, ""},
            // 2024-02-29 is Julian day 2460370 (0x258AD2); 13:14:15.016 is 47655016 ms.
            {2, dateTime(2024, 2, 29, 47'655'016), std::string("\xD2\x8A\x25\0\x68\x28\xD7\x02", 8),
             -1, -1, ""},
            {2, Value::ofDate(0), std::string("\x8C\x3D\x25\0\0\0\0\0", 8), -1, -1, ""},
            {2, Value::null(), z8, -1, -1, ""},
            {2, dateTime(10000, 1, 1, 0), "", -1, -1, "years run from 1 to 9999"},
            {3, Value::ofFloat(0.1), "\x9A\x99\x99\x99\x99\x99\xB9\x3F", -1, -1, ""},
            {3, Value::ofInt(-2), std::string("\0\0\0\0\0\0\0\xC0", 8), -1, -1, ""},
            {4, Value::ofText(u"abc"), "abc  \x03", 0, 1, ""},
            {4, Value::ofText(u"abcdef"), "abcdef", 0, 0, ""},
            {4, Value::ofText(u"a "), "a    \x02", 0, 1, ""},  // a Varchar keeps its spaces
            {4, Value::null(), std::string("     \0", 6), 1, 1, ""},
            {4, Value::ofText(u"abcdefg"), "", -1, -1, "too long for field V"},
            {5, Value::ofBytes("\x01\x02"), std::string("\x01\x02\0\x02", 4), -1, 1, ""},
            {5, Value::ofBytes("\x01\x02\x03\x04"), "\x01\x02\x03\x04", -1, 0, ""},
            {6, Value::ofBool(true), "T", 0, -1, ""},
            {6, Value::null(), " ", 1, -1, ""},
        });
    // A new record starts with every nullable field null and every variable field empty.
    torvek::RecordEdit e;
    t->blankRecord(e);
    EXPECT_EQ(e.rec[40], 0x1F);
    EXPECT_EQ(bytesAt(e, 1, 4), z4);
    EXPECT_EQ(bytesAt(e, 29, 6), std::string("     \0", 6));
}

// Level 7: integers big-endian with the sign bit inverted (1 is 80 00 00 01, as the real
// level-7 tables hold it), doubles ordered the same way, timestamps as a big-endian double
// of milliseconds from day 1 of year 1 (the 1970-01-01 of a real table: 42 CC 41 8B A9 9A 00
// 00); blank is all zeros.
TEST(DbaseWriteTypes, LevelSevenFieldsHoldWhatLevelSevenTablesHold) {
    using namespace vfp;
    MemFileSystem mem;
    const std::string dbf =
        buildLevel7({{"INT", 'I', 4}, {"DBL", 'O', 8}, {"TS", '@', 8}, {"NUM", 'N', 5, 1}}, {});
    mem.Put("/t/l7.dbf", {dbf.begin(), dbf.end()});
    auto t = torvek::openDbaseTable("/t/l7.dbf", onFs(mem));
    ASSERT_EQ(t->writeRefusal(), "");
    const std::string z8(8, '\0');
    runTypeCases(
        *t, {1, 5, 13, 21}, {4, 8, 8, 5}, {}, {}, -1,
        {
            {0, Value::ofInt(1), std::string("\x80\0\0\x01", 4), -1, -1, ""},
            {0, Value::ofInt(0), std::string("\x80\0\0\0", 4), -1, -1, ""},
            {0, Value::ofInt(-1), "\x7F\xFF\xFF\xFF", -1, -1, ""},
            {0, Value::ofInt(-2147483647), std::string("\0\0\0\x01", 4), -1, -1, ""},
            {0, Value::ofInt(-2147483647 - 1), "", -1, -1, "does not fit field INT"},
            {0, Value::null(), std::string(4, '\0'), -1, -1, ""},
            {1, Value::ofFloat(1.0), std::string("\xBF\xF0\0\0\0\0\0\0", 8), -1, -1, ""},
            {1, Value::ofFloat(-1.0), "\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", -1, -1, ""},
            {1, Value::ofInt(0), std::string("\x80\0\0\0\0\0\0\0", 8), -1, -1, ""},
            {1, Value::null(), z8, -1, -1, ""},
            {2, Value::ofDateTime(0), std::string("\x42\xCC\x41\x8B\xA9\x9A\0\0", 8), -1, -1, ""},
            {2, Value::null(), z8, -1, -1, ""},
            {3, Value::ofDecimal(u"-1.25", -1.25), " -1.3", -1, -1, ""},
        });
    // Written values read back as they were given.
    torvek::RecordEdit e;
    t->blankRecord(e);
    t->setValue(e, 0, Value::ofInt(-123456));
    t->setValue(e, 1, Value::ofFloat(-2.5e-7));
    t->setValue(e, 2, dateTime(1601, 1, 1, 3'723'004));
    t->append(e);
    t->readRecord(0, e.rec.data());
    EXPECT_EQ(t->value(e.rec.data(), 0).i, -123456);
    EXPECT_EQ(t->value(e.rec.data(), 1).f, -2.5e-7);
    EXPECT_EQ(t->value(e.rec.data(), 2).i, daysFromCivil(1601, 1, 1) * 86'400'000 + 3'723'004);
    EXPECT_TRUE(t->value(e.rec.data(), 3).isNull());
}

// The encodings checked against the tables other programs wrote: every binary value (and
// every null) of the real Visual FoxPro and level-7 tables, read and written back into its
// record, gives the record's own bytes, _NullFlags included; and each autoincrement counter
// in the descriptors (at 19 in Visual FoxPro, at 42 in level 7) is past every number given.
// (Not issue115.dbf: its writer filled _NullFlags with a space, which marks a field null
// that holds text.)
TEST(DbaseWriteTypes, RealTablesWriteBackToTheirOwnBytes) {
    namespace db = torvek::dbase;
    const char* tables[] = {
        "dbase/infused-dbf/dbase_31.dbf",       "dbase/infused-dbf/dbase_32.dbf",
        "dbase/go-foxpro-dbf/dkeza.dbf",        "dbase/go-foxpro-dbf/TEST.DBF",
        "dbase/php-xbase/currency.dbf",         "dbase/dbffile/vfp9_30_memo.dbf",
        "dbase/infused-dbf-foxprodb/calls.dbf", "dbase/infused-dbf-foxprodb/contacts.dbf",
        "dbase/php-xbase/dBaseVII.dbf",         "dbase/php-xbase/dBaseVII_ts.dbf",
        "dbase/javadbf/inventory.dbf",          "dbase/infused-dbf/dbase_8c.dbf",
    };
    for (const char* name : tables) {
        SCOPED_TRACE(name);
        const std::string path = kTables + "/" + name;
        auto t = torvek::openDbaseTable(path, onFs(torvek::io::systemFileSystem(), true));
        auto file = torvek::io::systemFileSystem().Open(path, false);
        const db::DbaseLayout layout = db::readLayout(*file, path);
        const auto& cp = t->codePage();
        const std::string header = readBytes(path).substr(0, layout.headerLength);
        size_t checked = 0;
        std::vector<uint8_t> rec(t->recordSize());
        for (size_t i = 0; i < layout.fields.size(); ++i) {
            const db::DbaseField& f = layout.fields[i];
            if (f.hidden || db::isMemoField(layout, f)) continue;
            const bool binary = std::string("IYTBO@VQ").find(f.type) != std::string::npos;
            const bool kept = db::keptBy(layout, f) != db::KeptBy::User;
            int64_t highest = INT64_MIN;
            for (uint32_t pos = 0; pos < t->recordCount(); ++pos) {
                t->readRecord(pos, rec.data());
                const Value v = db::decodeField(layout, f, rec.data(), cp);
                if (kept) {
                    if (!v.isNull()) highest = std::max(highest, v.i);
                    continue;
                }
                // Text and numbers as text have many spellings; a blank one that is not
                // null is the same Null to the cursor as a null one.
                if (!binary && !db::nullFlagSet(layout, f, rec.data())) continue;
                std::vector<uint8_t> again = rec;
                db::encodeValue(layout, f, v, cp, again.data());
                EXPECT_TRUE(again == rec) << "record " << pos << " field " << f.rawName;
                ++checked;
            }
            if (kept && highest != INT64_MIN) {
                const size_t at = db::descriptorOffset(layout, i) +
                                  (layout.family == db::Family::Level7 ? 42 : 19);
                const auto* p = reinterpret_cast<const uint8_t*>(header.data()) + at;
                // The tables numbered their records one by one: the counter is the next.
                EXPECT_EQ(int64_t(torvek::io::le32(p)), highest + 1) << f.rawName;
                ++checked;
            }
        }
        EXPECT_GT(checked, 0u);
    }
}

// Harbour's stamps: on every change (an append, an update, a deletion) the '=' fields get
// the local time and the '^' fields one new version from the counter of the first '^' field
// (descriptor offset 24, the last version given); a '+' field is numbered from the counter
// at 19 by the step at 23 when the record is added, and never again. None of them can be
// set by the user.
TEST(DbaseWriteTypes, HarbourStampsEveryChangeAndNumbersNewRecords) {
    using namespace vfp;
    // The same clock the stamps come from (time() may lag it by a fraction of a second).
    auto localNowMs = [] {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        const std::time_t now = static_cast<std::time_t>(ms / 1000);
        std::tm l{};
#ifdef _WIN32
        localtime_s(&l, &now);
#else
        localtime_r(&now, &l);
#endif
        return daysFromCivil(l.tm_year + 1900, unsigned(l.tm_mon + 1), unsigned(l.tm_mday)) *
                   86'400'000 +
               ((l.tm_hour * 60 + l.tm_min) * 60 + l.tm_sec) * 1000LL + ms % 1000;
    };
    MemFileSystem mem;
    std::string dbf = buildDbf(0x03, 0x00,
                               {{"ID", '+', 4},
                                {"NAME", 'C', 4},
                                {"MOD", '=', 8},
                                {"VER", '^', 8},
                                {"VER2", '^', 8},
                                {"TS", '@', 8}},
                               {});
    patchDescriptor(dbf, 0, 19, le32s(7) + "\x02");      // next number 7, step 2
    patchDescriptor(dbf, 3, 24, le32s(41) + le32s(0));   // last version given: 41
    patchDescriptor(dbf, 4, 24, le32s(500) + le32s(0));  // not the first '^': never moves
    mem.Put("/t/h.dbf", {dbf.begin(), dbf.end()});
    auto t = torvek::openDbaseTable("/t/h.dbf", onFs(mem));
    ASSERT_EQ(t->writeRefusal(), "");
    auto descriptor = [&](size_t field, size_t at, size_t n) {
        const auto b = mem.Contents("/t/h.dbf");
        return torvek::io::le64(b.data() + 32 + 32 * field + at) &
               (n == 8 ? ~0ull : ((1ull << (8 * n)) - 1));
    };
    struct Step {
        const char* what;
        int64_t id;        // the record's number afterwards
        uint64_t version;  // the record's version afterwards
        uint64_t nextId;   // the counter afterwards
    } steps[] = {
        {"append", 7, 42, 9}, {"append", 9, 43, 11}, {"update", 7, 44, 11}, {"delete", 9, 45, 11}};
    int64_t lastMod = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const int64_t before = localNowMs();
        torvek::RecordEdit e;
        uint32_t physical = 0;
        if (std::string(s.what) == "append") {
            t->blankRecord(e);
            t->setValue(e, 1, Value::ofText(u"ab"));
            t->setValue(e, 5, dateTime(2024, 2, 29, 1000));
            physical = t->append(e);
        } else if (std::string(s.what) == "update") {
            e.rec.resize(t->recordSize());
            t->readRecord(0, e.rec.data());
            t->setValue(e, 1, Value::ofText(u"cd"));
            physical = t->update(0, e);
        } else {
            t->remove(1);
            physical = 1;
        }
        const int64_t after = localNowMs() + 1000;
        // The record as it is in the file (a deleted one is no longer shown).
        const auto b = mem.Contents("/t/h.dbf");
        const size_t at = (32 + 32 * 6 + 1) + physical * (1 + 4 + 4 + 8 + 8 + 8 + 8);
        const uint8_t* r = b.data() + at;
        EXPECT_EQ(int64_t(int32_t(torvek::io::le32(r + 1))), s.id);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 5), 4),
                  std::string(s.what) == "update" ? "cd  " : "ab  ");
        const int64_t mod =
            (int64_t(torvek::io::le32(r + 9)) - 2'440'588) * 86'400'000 + torvek::io::le32(r + 13);
        EXPECT_GE(mod, before);
        EXPECT_LE(mod, after);
        EXPECT_GE(mod, lastMod);
        lastMod = mod;
        EXPECT_EQ(torvek::io::le64(r + 17), s.version);
        EXPECT_EQ(torvek::io::le64(r + 25), s.version) << "every '^' field takes the version";
        EXPECT_EQ(descriptor(3, 24, 8), s.version);
        EXPECT_EQ(descriptor(4, 24, 8), 500u);
        EXPECT_EQ(descriptor(0, 19, 4), s.nextId);
        EXPECT_EQ(descriptor(0, 23, 1), 2u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 33), 8),
                  le32s(2460370) + le32s(1000))
            << "Harbour's '@' is Julian day and milliseconds";
    }
    torvek::RecordEdit e;
    e.rec.resize(t->recordSize());
    t->readRecord(0, e.rec.data());
    for (int f : {0, 2, 3}) EXPECT_THROW(t->setValue(e, f, Value::ofInt(1)), EDatabaseError) << f;
}

// Which tables of these families can be changed now, and why the others cannot.
TEST(DbaseWriteTypes, TablesOfTheBinaryFamiliesCanBeChangedUnlessAFieldCannotBeKept) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* refusal;         // "" when writable
        const char* note = nullptr;  // what one note says of it, when not the refusal itself
    };
    std::string dbc = buildDbf(0x30, 0x03, {{"OBJECTID", 'I', 4}}, {}, true);
    dbc[28] = 0x04;
    std::string l7eq = buildLevel7({{"MOD", '=', 8}}, {});
    const Case cases[] = {
        {"Visual FoxPro free table",
         buildDbf(0x32, 0x03,
                  {{"I", 'I', 4, 0, 0x0C}, {"V", 'V', 9, 0, 0x02}, {"_NullFlags", '0', 1, 0, 0x05}},
                  {}, true),
         ""},
        {"Visual FoxPro database container", dbc, "Visual FoxPro database container"},
        {"Visual FoxPro autoincrement N field",
         buildDbf(0x31, 0x03, {{"N", 'N', 5, 0, 0x0C}}, {}, true),
         "field N is an autoincrement field of type N"},
        {"level 7", buildLevel7({{"A", '+', 4}, {"I", 'I', 4}, {"O", 'O', 8}, {"T", '@', 8}}, {}),
         ""},
        {"level 7 with a Harbour stamp", l7eq, "field MOD has an unknown type '='",
         "(MOD) has a type this program does not know ('=')"},
        {"Harbour", buildDbf(0x03, 0, {{"A", '+', 4}, {"M", '=', 8}, {"R", '^', 8}}, {}), ""},
        {"variant field outside Visual FoxPro", buildDbf(0x03, 0, {{"V", 'V', 6}}, {}),
         "field V has type V"},
        {"double outside level 7", buildDbf(0x03, 0, {{"O", 'O', 8}}, {}), "field O has type O"},
        {"scaled integer", buildDbf(0x03, 0, {{"I", 'I', 4, 2}}, {}),
         "field I is an integer scaled by 2 decimals"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemFileSystem mem;
        mem.Put("/t/x.dbf", {c.bytes.begin(), c.bytes.end()});
        auto t = torvek::openDbaseTable("/t/x.dbf", onFs(mem));
        if (std::string(c.refusal).empty()) {
            EXPECT_EQ(t->writeRefusal(), "");
        } else {
            EXPECT_NE(t->writeRefusal().find(c.refusal), std::string::npos) << t->writeRefusal();
            // Whatever lists the notes tells why, once.
            const std::string said = c.note ? c.note : c.refusal;
            const auto& notes = t->info().notes;
            EXPECT_EQ(std::count_if(
                          notes.begin(), notes.end(),
                          [&](const std::string& n) { return n.find(said) != std::string::npos; }),
                      1);
        }
    }
    // Real tables of these families with nothing else against them.
    for (const char* name : {"dbase/infused-dbf/dbase_32.dbf", "dbase/go-foxpro-dbf/dkeza.dbf",
                             "dbase/php-xbase/dBaseVII.dbf", "dbase/php-xbase/dBaseVII_ts.dbf",
                             "dbase/javadbf/test_delete.dbf", "dbase/dbffile/vfp9_30_memo.dbf"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        auto t = torvek::openDbaseTable(copyTable(kTables + "/" + name, dir), {});
        EXPECT_EQ(t->writeRefusal(), "");
    }
}
