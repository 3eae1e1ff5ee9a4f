// How values and memos are stored: number formatting (width, decimals, rounding, no
// asterisks), dates, logicals, blanks, and the bytes of each kind of memo file, including
// a dBASE IV free list that new memos must not be put into by mistake.
#include <gtest/gtest.h>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseEncode.h"
#include "engine/formats/OpenTable.h"
#include "tests/engine/dbase_write_support.h"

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
