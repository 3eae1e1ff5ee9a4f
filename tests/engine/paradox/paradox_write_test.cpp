// Changing Paradox tables: the cursor's editing cycle on copies of real tables, each
// result read back by a fresh open and by pxlib; the stored encodings; the refusals; two
// writers on one table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/File.h"
#include "engine/paradox/ParadoxEncode.h"
#include "engine/paradox/ParadoxValues.h"
#include "engine/table/Errors.h"
#include "tests/engine/support/paradox_write_support.h"

using namespace pxwrite;
using pxtest::corpus;
using pxtest::TempDir;
using torvek::fromUtf8;
using torvek::toUtf8;
using torvek::Value;

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t off) {
    return uint16_t(b[off] | b[off + 1] << 8);
}
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

// The block chain as the header and block headers describe it: every block of the file is
// either in the chain or on the free list, and the header's counters agree.
void expectConsistentBlocks(const std::string& path) {
    const auto b = fileBytes(path);
    const size_t headerSize = le16(b, 2), blockSize = b[5] * 1024u, rs = le16(b, 0);
    const uint32_t fileBlocks = le16(b, 0x0C);
    std::vector<int> seen(fileBlocks + 1, 0);
    uint32_t records = 0, inUse = 0, last = 0;
    for (uint32_t n = le16(b, 0x0E), prev = 0; n != 0;
         prev = n, n = le16(b, headerSize + (n - 1) * blockSize)) {
        ASSERT_LE(n, fileBlocks);
        ASSERT_EQ(seen[n]++, 0) << "block " << n << " twice";
        const size_t at = headerSize + (n - 1) * blockSize;
        EXPECT_EQ(le16(b, at + 2), prev) << "block " << n;
        records += int16_t(le16(b, at + 4)) / int(rs) + 1;
        ++inUse;
        last = n;
    }
    for (uint32_t n = le16(b, 0x4D); n != 0; n = le16(b, headerSize + (n - 1) * blockSize)) {
        ASSERT_LE(n, fileBlocks);
        ASSERT_EQ(seen[n]++, 0) << "free block " << n << " also elsewhere";
        EXPECT_EQ(int16_t(le16(b, headerSize + (n - 1) * blockSize + 4)), -int(rs));
    }
    for (uint32_t n = 1; n <= fileBlocks; ++n) EXPECT_EQ(seen[n], 1) << "block " << n << " lost";
    EXPECT_EQ(le32(b, 6), records);
    EXPECT_EQ(le16(b, 0x0A), inUse);
    EXPECT_EQ(le16(b, 0x3A), fileBlocks);
    if (inUse) {
        EXPECT_EQ(le16(b, 0x10), last);
    }
    EXPECT_GE(b.size(), headerSize + fileBlocks * blockSize);
}

class ParadoxEditing : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        path = dir.copyTable(corpus(GetParam()));
        t.SetTableName(path);
        t.Open();
        ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
        auto f = torvek::openTableFile(path, {true});
        model = recordsOf(*f);
        // The first text field that takes the test's words whole.
        for (textField = 0; textField < t.FieldCount(); ++textField)
            if (t.Fields(textField)->Def().type == ftString && t.Fields(textField)->Def().size >= 5)
                break;
        ASSERT_LT(textField, t.FieldCount());
    }
    // The record the cursor is on, raw, as a fresh reader sees it.
    void expectOnDisk() {
        auto f = torvek::openTableFile(path, {true});
        ASSERT_EQ(recordsOf(*f), model);
        expectConsistentBlocks(path);
        expectPxlibAgrees(path);
    }
    std::vector<uint8_t> current() {
        auto f = torvek::openTableFile(path, {true});
        std::vector<uint8_t> rec(f->recordSize());
        f->readRecord(static_cast<uint32_t>(t.RecNo() - 1), rec.data());
        return rec;
    }

    TempDir dir;
    std::string path;
    TTable t{"Table1"};
    Records model;
    int textField;
};

TEST_P(ParadoxEditing, UpdateInsertAppendDeleteReadBackInUsAndPxlib) {
    TField* f = t.Fields(textField);
    const int64_t n = t.RecordCount();
    const std::u16string texts[] = {u"Jón", u"Björk", u"Ægir", u"Örn"};
    // Update the third record (or the only one).
    if (n > 0) {
        t.MoveBy(static_cast<int>(std::min<int64_t>(2, n - 1)));
        const int64_t at = t.RecNo() - 1;
        t.Edit();
        f->SetAsString(texts[0]);
        t.Post();
        EXPECT_EQ(t.RecNo() - 1, at);
        EXPECT_EQ(f->AsString(), texts[0]);
        model[at] = current();
        expectOnDisk();
    }
    // Insert before the second record (on an empty table: the first).
    t.First();
    if (n > 1) t.Next();
    const int64_t insertAt = n > 1 ? 1 : 0;
    t.Insert();
    f->SetAsString(texts[1]);
    t.Post();
    EXPECT_EQ(t.RecNo() - 1, insertAt);
    EXPECT_EQ(f->AsString(), texts[1]);
    model.insert(model.begin() + insertAt, current());
    expectOnDisk();
    // Append.
    t.Append();
    f->SetAsString(texts[2]);
    t.Post();
    EXPECT_EQ(t.RecNo(), static_cast<int64_t>(model.size()) + 1);
    model.push_back(current());
    expectOnDisk();
    // Delete the first record.
    t.First();
    t.Delete();
    model.erase(model.begin());
    EXPECT_EQ(t.RecordCount(), static_cast<int64_t>(model.size()));
    expectOnDisk();
}

INSTANTIATE_TEST_SUITE_P(Corpus, ParadoxEditing,
                         ::testing::Values("icelandic/FOLK861.DB", "paradox/paradoxreader/PCL.DB",
                                           "paradox/paradoxdriver-areas/AREACODE.DB",
                                           "paradox/paradoxdriver-db/CONTACTS.DB",
                                           "paradox/rparadox/empty.db",
                                           "paradox/ucd-pdox40/RELIABLE.DB"),
                         [](const auto& paramInfo) {
                             std::string s = std::filesystem::path(paramInfo.param).stem().string();
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

// Inserting into full blocks splits them, deleting empties and frees them, and freed
// blocks are used again: through all of it pxlib and we read the same table.
TEST(ParadoxWrite, SplitsFreesAndReusesBlocks) {
    TempDir dir;
    const std::string path =
        dir.copyTable(corpus("paradox/paradoxreader/PCL.DB"));  // 5 records a block
    auto t = torvek::openTableFile(path);
    ASSERT_EQ(t->writeRefusal(), "");
    Records model = recordsOf(*t);
    const auto before = fileBytes(path);
    torvek::RecordEdit e;
    t->blankRecord(e);
    for (int i = 0; i < 12; ++i) {
        t->setValue(e, 0, Value::ofText(u"inserted " + fromUtf8(std::to_string(i))));
        const uint32_t at = 7 + static_cast<uint32_t>(i) * 3;
        EXPECT_EQ(t->insert(at, e), at);
        model.insert(model.begin() + at, e.rec);
    }
    ASSERT_EQ(recordsOf(*t), model);
    auto after = fileBytes(path);
    EXPECT_GT(le16(after, 0x0C), le16(before, 0x0C));  // blocks were added
    // Empty the first block and some in the middle: the first block stays first.
    for (int i = 0; i < 30; ++i) {
        const uint32_t at = i % 2 ? 0 : 20;
        t->remove(at);
        model.erase(model.begin() + at);
    }
    ASSERT_EQ(recordsOf(*t), model);
    after = fileBytes(path);
    EXPECT_EQ(le16(after, 0x0E), 1);
    EXPECT_NE(le16(after, 0x4D), 0);  // free blocks are listed
    expectConsistentBlocks(path);
    // New blocks come from the free list before the file grows.
    const uint16_t fileBlocks = le16(after, 0x0C);
    for (int i = 0; i < 10; ++i) {
        t->setValue(e, 0, Value::ofText(u"again " + fromUtf8(std::to_string(i))));
        t->insert(1, e);
        model.insert(model.begin() + 1, e.rec);
    }
    t.reset();
    after = fileBytes(path);
    EXPECT_EQ(le16(after, 0x0C), fileBlocks);
    auto again = torvek::openTableFile(path, {true});
    EXPECT_EQ(recordsOf(*again), model);
    expectConsistentBlocks(path);
    expectPxlibAgrees(path);
}

// Every fixed-size type written from the values the cursor's parser gives, read back by us
// and by pxlib: the blobs fixture has an autoincrement field, FOLK861 dates, numbers,
// logicals; encodings are checked against bytes verified by hand in the format notes.
TEST(ParadoxWrite, EncodingsOfEveryFixedType) {
    struct Case {
        uint8_t type, size;
        Value v;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {torvek::paradox::pxShort, 2, Value::ofInt(1), {0x80, 0x01}},
        {torvek::paradox::pxShort, 2, Value::ofInt(-1), {0x7F, 0xFF}},
        {torvek::paradox::pxLong, 4, Value::ofInt(256), {0x80, 0, 1, 0}},
        {torvek::paradox::pxDate,
         4,
         Value::ofDate(736695 - torvek::paradox::kPxDayOf1970),
         {0x80, 0x0B, 0x3D, 0xB7}},
        {torvek::paradox::pxTime, 4, Value::ofTime(3601000), {0x80, 0x36, 0xF2, 0x68}},
        {torvek::paradox::pxNumber, 8, Value::ofFloat(0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {torvek::paradox::pxNumber, 8, Value::ofFloat(-0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {torvek::paradox::pxNumber,
         8,
         Value::ofDecimal(u"-2", -2),
         {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {torvek::paradox::pxLogical, 1, Value::ofBool(true), {0x81}},
        {torvek::paradox::pxLogical, 1, Value::ofBool(false), {0x80}},
        {torvek::paradox::pxBcd,
         2,
         Value::ofDecimal(u"1.23", 1.23),
         {0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23}},
        {torvek::paradox::pxBcd,
         2,
         Value::ofDecimal(u"-1.23", -1.23),
         {0x42, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFE, 0xDC}},
        {torvek::paradox::pxBcd,
         2,
         Value::ofDecimal(u"0.005", 0.005),
         {0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
        {torvek::paradox::pxBcd,
         2,
         Value::ofDecimal(u"0", 0),
         {0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // A blank BCD is the digit count alone, as the tables of other programs have it.
        {torvek::paradox::pxBcd,
         6,
         Value::null(),
         {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {torvek::paradox::pxShort, 2, Value::null(), {0, 0}},
    };
    const auto& cp = torvek::CodePage::get(437);
    for (const auto& c : cases) {
        torvek::paradox::PxField f{
            c.type, c.size, torvek::paradox::pxFieldWidth(c.type, c.size), 0, {}};
        std::vector<uint8_t> rec(static_cast<size_t>(f.width), 0xEE);
        torvek::paradox::pxStoreValue(f, "x", c.v, cp, rec.data());
        EXPECT_EQ(rec, c.bytes) << "type " << int(c.type) << " " << toUtf8(c.v.text) << c.v.i
                                << c.v.f;
        // And back through the reader, to the same value.
        const Value back = torvek::paradox::pxFixedValue(f, rec.data(), cp);
        if (c.v.isNull()) {
            EXPECT_TRUE(back.isNull());
        } else if (c.type == torvek::paradox::pxBcd || c.type == torvek::paradox::pxNumber) {
            EXPECT_DOUBLE_EQ(back.f, c.v.f == 0.005 ? 0.01 : c.v.f) << int(c.type);
        } else {
            EXPECT_EQ(back.i, c.v.i) << int(c.type);
        }
    }
}

TEST(ParadoxWrite, BlankBcdIsWrittenAsItsDigitCount) {
    // Blanking a stored 40.00 and adding a record with a blank amount store 02 00 .. 00;
    // both read back blank here and in pxlib, and the other records keep their bytes.
    TempDir dir;
    const std::string path =
        dir.copyTable(std::string(TORVEK_FIXTURES_DIR) + "/paradox/bcd_blank.db");
    const auto before = fileBytes(path);
    {
        TTable t("Table1");
        t.SetTableName(path);
        t.Open();
        ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
        t.MoveToViewIndex(2);
        t.Edit();
        t.FieldByName(u"Upphaed")->SetText(u"");
        t.Post();
        t.Append();
        t.FieldByName(u"Heiti")->SetText(u"nýtt");
        t.Post();
    }
    auto f = torvek::openTableFile(path, {true});
    ASSERT_EQ(f->recordCount(), 6u);
    const Records after = recordsOf(*f);
    const std::vector<uint8_t> blank = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t pos : {2u, 5u}) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(std::vector<uint8_t>(after[pos].begin() + 10, after[pos].begin() + 27), blank);
        EXPECT_TRUE(f->value(after[pos].data(), 1).isNull());
    }
    const size_t first = 0x800 + 6;  // the first record of the only block
    for (uint32_t pos : {0u, 1u, 3u, 4u})
        EXPECT_TRUE(std::equal(after[pos].begin(), after[pos].end(),
                               before.begin() + first + pos * f->recordSize()))
            << pos;
    expectPxlibAgrees(path);
}

TEST(ParadoxWrite, ValuesThatDoNotFitAreRefusedWithTheReason) {
    TempDir dir;
    const std::string path = dir.copyTable(corpus("icelandic/FOLK861.DB"));  // code page 437
    auto t = torvek::openTableFile(path);
    torvek::RecordEdit e;
    t->blankRecord(e);
    struct Case {
        int field;
        Value v;
        const char* says;
    };
    const std::vector<Case> cases = {
        {1, Value::ofText(u"Jón Þórðarson"), "'Þ' (U+00DE) cannot be stored in code page 437"},
        {1, Value::ofText(u"中"), "U+4E2D"},
        {0, Value::ofText(u"12345678901"), "11 characters long; the field holds 10"},
        {3, Value::ofInt(40000), "out of range"},
        {3, Value::ofInt(-32768), "out of range"},
        {3, Value::ofDecimal(u"1.5", 1.5), "whole number"},
        {5, Value::ofText(u"x"), "a date is required"},
    };
    for (const auto& c : cases) {
        try {
            t->setValue(e, c.field, c.v);
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const torvek::io::Error& err) {
            EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << err.what();
        }
    }
    EXPECT_EQ(e.rec, std::vector<uint8_t>(t->recordSize(), 0));  // nothing half-stored
}

TEST(ParadoxWrite, TablesThatCannotBeChangedSayWhy) {
    struct Case {
        const char* table;
        const char* damagedFile;  // a file of the table's family, patched at `offset`
        uint64_t offset;
        uint8_t value;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"paradox/paradoxreader/PCL.DB", "PCL.DB", 0x38, 1, "marked write-protected"},
        {"paradox/paradoxdriver-db/CUSTOMER.DB", "CUSTOMER.X06", 4, 2,
         "secondary index (CUSTOMER.X06) that this program cannot read"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.copyTable(corpus(c.table));
        pxtest::patchByte((std::filesystem::path(path).parent_path() / c.damagedFile).string(),
                          c.offset, c.value);
        const auto before = fileBytes(path);
        TTable t;
        t.SetTableName(path);
        t.Open();
        EXPECT_FALSE(t.CanModify()) << c.table;
        EXPECT_NE(t.ReadOnlyReason().find(c.says), std::string::npos) << t.ReadOnlyReason();
        EXPECT_THROW(t.Edit(), torvek::io::Error);
        EXPECT_THROW(t.Append(), torvek::io::Error);
        t.Close();
        EXPECT_EQ(fileBytes(path), before) << c.table;
    }
}

TEST(ParadoxWrite, SmallBlobsGoInTheRecordAndAutoincrementCounts) {
    TempDir dir;
    const std::string path = dir.copyTable(std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db");
    auto t = torvek::openTableFile(path);
    ASSERT_EQ(t->writeRefusal(), "");
    const auto mbBefore = fileBytes((dir.path() / "blobs.mb").string());
    torvek::RecordEdit e;
    t->blankRecord(e);
    EXPECT_THROW(t->setValue(e, 0, Value::ofInt(9)), torvek::io::Error);  // numbered by the table
    t->setValue(e, 1, Value::ofBytes("\x01\x02\x03"));
    EXPECT_EQ(t->changeRefusal(torvek::ChangeKind::Append, 3, &e), "");
    EXPECT_EQ(t->append(e), 3u);
    std::vector<uint8_t> rec(t->recordSize());
    t->readRecord(3, rec.data());
    EXPECT_EQ(t->value(rec.data(), 0).i, 4);  // the header said 3 were given out
    EXPECT_EQ(t->value(rec.data(), 1).bytes, "\x01\x02\x03");
    // A value for the blob file is accepted (paradox_blob_write_test.cpp stores them); an
    // edit that is not posted leaves the blob file alone.
    t->setValue(e, 1, Value::ofBytes(std::string(300, 'x')));
    EXPECT_EQ(t->changeRefusal(torvek::ChangeKind::Append, 4, &e), "");
    t.reset();
    auto again = torvek::openTableFile(path, {true});
    again->readRecord(3, rec.data());
    EXPECT_EQ(again->value(rec.data(), 0).i, 4);
    EXPECT_EQ(le32(fileBytes(path), 0x49), 4u);
    EXPECT_EQ(fileBytes((dir.path() / "blobs.mb").string()), mbBefore);
    expectPxlibAgrees(path);
}

// Keyed tables: fields outside the key change in place; the records keep their blocks, the
// index keeps its entries and only its change counter moves, with the table's.
TEST(ParadoxWrite, KeyedTablesChangeFieldsOutsideTheKey) {
    struct Case {
        const char* table;
        int field;
        const char16_t* text;
    };
    const std::vector<Case> cases = {
        {"paradox/paradoxdriver-db/ORDERS.DB", 4, u"Björk"},      // 'ascii', 8 blocks
        {"paradox/paradoxdriver-geog/County.DB", 1, u"Örn"},      // 'ascii', 16-KiB blocks
        {"paradox/paradoxdriver-db/SERVER.DB", 3, u"Ægir"},       // 'ANSII850', two key fields
        {"paradox/paradoxdriver-db/GENERAL.DB", 1, u"Changed"},   // 'china'
        {"paradox/paradoxdriver-fields/long.db", 1, u"-123456"},  // numbered key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const std::string path = dir.copyTable(corpus(c.table));
        std::string pxPath = path.substr(0, path.size() - 3) + ".PX";
        if (!std::filesystem::exists(pxPath)) pxPath = path.substr(0, path.size() - 3) + ".px";
        const auto dbBefore = fileBytes(path), pxBefore = fileBytes(pxPath);
        expectIndexDescribesTable(dbBefore, pxBefore);
        Records model;
        {
            auto f = torvek::openTableFile(path, {true});
            model = recordsOf(*f);
        }
        TTable t;
        t.SetTableName(path);
        t.Open();
        ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
        const int64_t n = t.RecordCount();
        std::vector<int64_t> positions = {0, n / 2, n - 1};
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        for (int64_t at : positions) {
            t.First();
            t.MoveBy(static_cast<int>(at));
            t.Edit();
            t.Fields(c.field)->SetAsString(c.text);
            t.Post();
            ASSERT_EQ(t.RecNo() - 1, at);
            EXPECT_EQ(t.Fields(c.field)->AsString(), c.text);
            auto f = torvek::openTableFile(path, {true});
            f->readRecord(static_cast<uint32_t>(at), model[at].data());
        }
        t.Close();
        const auto dbAfter = fileBytes(path), pxAfter = fileBytes(pxPath);
        {
            auto f = torvek::openTableFile(path, {true});
            EXPECT_EQ(recordsOf(*f), model);
            for (int64_t at : positions) {
                std::vector<uint8_t> rec(f->recordSize());
                f->readRecord(static_cast<uint32_t>(at), rec.data());
                EXPECT_EQ(f->value(rec.data(), c.field).kind == torvek::ValueKind::Text
                              ? f->value(rec.data(), c.field).text
                              : fromUtf8(std::to_string(f->value(rec.data(), c.field).i)),
                          c.text);
            }
        }
        expectConsistentBlocks(path);
        expectIndexDescribesTable(dbAfter, pxAfter);
        // Both counters moved once per posted change; nothing else of the index changed,
        // and the structure counter the validity file mirrors did not move.
        const auto posts = static_cast<uint8_t>(positions.size());
        EXPECT_EQ(dbAfter[0x2D], static_cast<uint8_t>(dbBefore[0x2D] + posts));
        EXPECT_EQ(dbAfter[0x2E], dbBefore[0x2E]);
        ASSERT_EQ(pxAfter.size(), pxBefore.size());
        EXPECT_EQ(pxAfter[0x2C], static_cast<uint8_t>(pxBefore[0x2C] + posts));
        auto pxSame = pxAfter;
        pxSame[0x2C] = pxBefore[0x2C];
        EXPECT_TRUE(pxSame == pxBefore);
        expectPxlibAgrees(path);
    }
}

// The records of a keyed table on disk, in strictly ascending order of their key bytes.
void expectKeyOrder(const Records& recs, size_t keyBytes) {
    for (size_t i = 1; i < recs.size(); ++i)
        EXPECT_LT(std::memcmp(recs[i - 1].data(), recs[i].data(), keyBytes), 0) << "record " << i;
}

// Keyed 'ascii' tables: records added, deleted and given new keys land in key order, whatever
// position the cursor asked for; the index is built again and describes the chain.
TEST(ParadoxWrite, KeyedTablesKeepKeyOrderThroughInsertsDeletesAndKeyChanges) {
    struct Case {
        const char* table;
        int textField;
        size_t keyBytes;
        int digits;  // an alpha key of this many digits; 0 for a number
    };
    const std::vector<Case> cases = {
        {"paradox/paradoxdriver-db/ORDERS.DB", 4, 8, 0},    // full 2-KiB blocks: inserts split
        {"paradox/paradoxdriver-geog/County.DB", 1, 4, 0},  // 16-KiB blocks
        {"paradox/paradoxdriver-areas/ZIPCODES.DB", 2, 5,
         5},  // a two-level index, short last block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const std::string path = dir.copyTable(corpus(c.table));
        const std::string px = pxPathOf(path);
        uint8_t pxCounter = fileBytes(px)[0x2C];
        TTable t;
        t.SetTableName(path);
        t.Open();
        ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
        TField* key = t.Fields(0);
        TField* text = t.Fields(c.textField);
        std::vector<double> keys;
        for (t.First(); !t.Eof(); t.Next()) keys.push_back(std::stod(toUtf8(key->AsString())));
        ASSERT_GE(keys.size(), 3u);
        auto num = [&](double k) {
            std::string digits = std::to_string(static_cast<long long>(k));
            if (int(digits.size()) < c.digits)
                digits.insert(0, size_t(c.digits) - digits.size(), '0');
            return fromUtf8(digits);
        };
        int posts = 0;
        // A key that falls between two records (made free by deleting a record in the middle
        // of a block when the keys leave no gap), one below all and one above all.
        double between = 0;
        size_t gapAt = 0;
        for (size_t i = keys.size() / 3; i + 1 < keys.size(); ++i)
            if (keys[i + 1] - keys[i] >= 2) {
                between = keys[i] + 1;
                gapAt = i + 1;
                break;
            }
        if (between == 0) {
            gapAt = keys.size() / 2 + 3;
            between = keys[gapAt];
            t.First();
            t.MoveBy(int(gapAt));
            t.Delete();
            ++posts;
            keys.erase(keys.begin() + long(gapAt));
        }
        auto check = [&](const char* step) {
            SCOPED_TRACE(step);
            auto f = torvek::openTableFile(path, {true});
            const Records recs = recordsOf(*f);
            EXPECT_EQ(int64_t(recs.size()), t.RecordCount());
            expectKeyOrder(recs, c.keyBytes);
            expectConsistentBlocks(path);
            const auto pxNow = fileBytes(px);
            expectIndexDescribesTable(fileBytes(path), pxNow);
            EXPECT_EQ(pxNow[0x2C], uint8_t(pxCounter + posts));
            expectPxlibAgrees(path);
        };
        struct Insert {
            double key;
            size_t expectAt;  // its place in key order
            bool append;
        };
        const std::vector<Insert> inserts = {
            {between, gapAt, false},
            {keys.front() - 1, 0, true},                // appended, yet first
            {keys.back() + 1, keys.size() + 2, false},  // asked for at the start, yet last
        };
        for (const auto& in : inserts) {
            t.First();
            if (in.append)
                t.Append();
            else
                t.Insert();
            key->SetAsString(num(in.key));
            text->SetAsString(u"Ny");
            t.Post();
            ++posts;
            EXPECT_EQ(t.RecNo() - 1, int64_t(in.expectAt));
            EXPECT_EQ(key->AsString(), num(in.key));
            EXPECT_EQ(text->AsString(), u"Ny");
            check("insert");
        }
        // A key that is taken: refused, nothing written.
        const auto dbBefore = fileBytes(path), pxBefore = fileBytes(px);
        t.First();
        t.Insert();
        key->SetAsString(num(keys[1]));
        try {
            t.Post();
            ADD_FAILURE() << "a duplicate key was stored";
        } catch (const torvek::io::Error& e) {
            EXPECT_NE(std::string(e.what()).find("Key violation"), std::string::npos) << e.what();
        }
        t.Cancel();
        t.First();
        t.Next();
        t.Edit();
        key->SetAsString(num(keys[2]));
        EXPECT_THROW(t.Post(), torvek::io::Error);
        t.Cancel();
        EXPECT_EQ(fileBytes(path), dbBefore);
        EXPECT_EQ(fileBytes(px), pxBefore);
        // A new key moves the record: the first one goes to the end, the last one to the front.
        t.First();
        t.Edit();
        key->SetAsString(num(keys.back() + 5));
        text->SetAsString(u"Moved");
        t.Post();
        ++posts;
        EXPECT_EQ(t.RecNo(), t.RecordCount());
        EXPECT_EQ(text->AsString(), u"Moved");
        check("key change forwards");
        t.Last();
        t.Edit();
        key->SetAsString(num(keys.front() - 5));
        t.Post();
        ++posts;
        EXPECT_EQ(t.RecNo(), 1);
        EXPECT_EQ(text->AsString(), u"Moved");
        check("key change backwards");
        // Deletes: the first record of the table, one in the middle, the last.
        for (int64_t at : {int64_t(0), t.RecordCount() / 2, t.RecordCount() - 1}) {
            t.First();
            t.MoveBy(int(at));
            t.Delete();
            ++posts;
            check("delete");
        }
    }
}

// Changes that keep every block in the chain touch the index only where an entry's count
// or first key changes, and the entries above it: the layout the index was made with stays.
TEST(ParadoxWrite, KeyedChangesInsideBlocksPatchTheIndexInPlace) {
    struct Case {
        const char* name;
        const char* table;
        std::function<void(torvek::TableFile&)> change;
    };
    auto copyOf = [](torvek::TableFile& f, uint32_t from, const std::u16string& key) {
        torvek::RecordEdit e;
        e.rec.resize(f.recordSize());
        f.readRecord(from, e.rec.data());
        f.setValue(e, 0,
                   f.fields()[0].type == ftString ? Value::ofText(key)
                                                  : Value::ofInt(std::stoll(toUtf8(key))));
        return e;
    };
    const std::vector<Case> cases = {
        {"delete inside a block", "paradox/paradoxdriver-db/ORDERS.DB",
         [](torvek::TableFile& f) { f.remove(30); }},
        {"delete of a block's first record", "paradox/paradoxdriver-db/ORDERS.DB",
         [](torvek::TableFile& f) { f.remove(28); }},
        {"delete under a two-level index", "paradox/paradoxdriver-areas/ZIPCODES.DB",
         [](torvek::TableFile& f) { f.remove(63 * 200); }},
        {"insert into a block with room", "paradox/paradoxdriver-geog/County.DB",
         [&](torvek::TableFile& f) { f.insert(0, copyOf(f, 5, u"100000")); }},
        {"key change between blocks with room", "paradox/paradoxdriver-geog/County.DB",
         [&](torvek::TableFile& f) { f.update(1, copyOf(f, 1, u"5000")); }},  // to the last block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.copyTable(corpus(c.table));
        const std::string px = pxPathOf(path);
        const auto before = fileBytes(px);
        {
            auto f = torvek::openTableFile(path);
            ASSERT_EQ(f->writeRefusal(), "");
            c.change(*f);
        }
        const auto after = fileBytes(px);
        ASSERT_EQ(after.size(), before.size());
        const size_t headerSize = le16(before, 2), entry = le16(before, 0);
        const int levels = before[0x20];
        size_t differing = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            if (before[i] == after[i]) continue;
            ++differing;
            if (i < headerSize) {
                EXPECT_EQ(i, 0x2Cu) << "header byte " << i;
            }
        }
        EXPECT_EQ(after[0x2C], uint8_t(before[0x2C] + 1));
        // At most two entries of each level (a record moved between two blocks), the counter.
        EXPECT_LE(differing, size_t(levels) * 2 * entry + 1);
        EXPECT_GT(differing, 1u);
        expectIndexDescribesTable(fileBytes(path), after);
    }
}

// A keyed table emptied and filled again: the index goes down to no blocks and comes back;
// records numbered by the table take the next numbers and so go last.
TEST(ParadoxWrite, KeyedTableEmptiedAndFilledAgain) {
    TempDir dir;
    const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-fields/long.db"));
    const std::string px = pxPathOf(path);
    TTable t;
    t.SetTableName(path);
    t.Open();
    ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    const int64_t n = t.RecordCount();
    ASSERT_GT(n, 0);
    std::vector<uint8_t> pxNow;
    for (int64_t i = 0; i < n; ++i) {
        t.Last();
        t.Delete();
    }
    EXPECT_EQ(t.RecordCount(), 0);
    pxNow = fileBytes(px);
    expectIndexDescribesTable(fileBytes(path), pxNow);
    EXPECT_EQ(le32(pxNow, 6), 0u);     // no entries
    EXPECT_EQ(pxNow[0x20], 0);         // no levels
    EXPECT_EQ(le16(pxNow, 0x0A), 0u);  // no blocks in use
    const uint32_t lastNumber = le32(fileBytes(path), 0x49);
    for (int i = 0; i < 2; ++i) {
        t.First();
        t.Insert();
        t.Fields(1)->SetAsString(fromUtf8(std::to_string(-7 - i)));
        t.Post();
        EXPECT_EQ(t.RecNo(), i + 1);  // after the record before it, wherever it was asked for
        EXPECT_EQ(t.Fields(0)->AsString(), fromUtf8(std::to_string(lastNumber + 1 + uint32_t(i))));
    }
    t.Close();
    auto f = torvek::openTableFile(path, {true});
    const Records recs = recordsOf(*f);
    ASSERT_EQ(recs.size(), 2u);
    expectKeyOrder(recs, 4);
    expectConsistentBlocks(path);
    expectIndexDescribesTable(fileBytes(path), fileBytes(px));
    expectPxlibAgrees(path);
}

// A driver whose order of text is not confirmed ('ANSII850'): a key goes in where every
// order the driver may have puts it, and is refused, naming the driver, where they differ
// (a small letter where a capital stands: byte order and a dictionary order disagree).
TEST(ParadoxWrite, KeyedTablesOfUnconfirmedDriversTakeKeysWhosePlaceIsCertain) {
    TempDir dir;
    const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-db/SERVER.DB"));
    const std::string px = pxPathOf(path);
    auto keyed = [](torvek::TableFile& f, const char16_t* type, const char16_t* uri) {
        torvek::RecordEdit e;
        f.blankRecord(e);
        f.setValue(e, 0, Value::ofText(type));
        f.setValue(e, 1, Value::ofText(uri));
        f.setValue(e, 2, Value::ofText(u"HERCULES"));
        return e;
    };
    {
        auto f = torvek::openTableFile(path);
        ASSERT_EQ(f->writeRefusal(), "");
        EXPECT_EQ(f->append(keyed(*f, u"G", u"/NEWPAGE.HTM")), 1u);
        EXPECT_EQ(f->append(keyed(*f, u"P", u"/ZZZ")), 5u);
        const auto dbBefore = fileBytes(path), pxBefore = fileBytes(px);
        for (const char16_t* uri : {u"/mail", u"/new"}) {
            try {
                f->append(keyed(*f, u"G", uri));
                ADD_FAILURE() << "placed " << torvek::toUtf8(uri);
            } catch (const torvek::io::Error& e) {
                EXPECT_NE(std::string(e.what()).find("cannot be told"), std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find("'ANSII850'"), std::string::npos) << e.what();
            }
        }
        // A key change to such a key is refused the same way.
        torvek::RecordEdit e = keyed(*f, u"G", u"/srch");
        EXPECT_THROW(f->update(0, e), torvek::io::Error);
        EXPECT_EQ(fileBytes(path), dbBefore);
        EXPECT_EQ(fileBytes(px), pxBefore);
        f->remove(0);
    }
    auto f = torvek::openTableFile(path, {true});
    const Records recs = recordsOf(*f);
    ASSERT_EQ(recs.size(), 5u);
    expectKeyOrder(recs, 81);
    expectConsistentBlocks(path);
    expectIndexDescribesTable(fileBytes(path), fileBytes(px));
    expectPxlibAgrees(path);
}

// A keyed table whose index is missing, held by another program or changed behind our back.
TEST(ParadoxWrite, KeyedTablesNeedTheirIndex) {
    TempDir dir;
    const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-db/ORDERS.DB"));
    const std::string px = path.substr(0, path.size() - 3) + ".PX";
    {
        auto holder = torvek::io::systemFileSystem().Open(px, true);
        ASSERT_TRUE(holder->TryLock(true));
        auto f = torvek::openTableFile(path);
        EXPECT_NE(f->writeRefusal().find("primary index (ORDERS.PX) is in use by another program"),
                  std::string::npos)
            << f->writeRefusal();
    }
    {
        auto f = torvek::openTableFile(path);
        ASSERT_EQ(f->writeRefusal(), "");
        torvek::RecordEdit e;
        e.rec.resize(f->recordSize());
        f->readRecord(3, e.rec.data());
        f->setValue(e, 4, Value::ofText(u"Ship"));
        // Another program that ignores locks writes the index's counter.
        pxtest::patchByte(px, 0x2C, uint8_t(fileBytes(px)[0x2C] + 7));
        const auto dbBefore = fileBytes(path), pxBefore = fileBytes(px);
        try {
            f->update(3, e);
            ADD_FAILURE() << "a change over another program's change was made";
        } catch (const torvek::io::Error& err) {
            EXPECT_NE(std::string(err.what()).find("Another program changed the table"),
                      std::string::npos);
        }
        EXPECT_EQ(fileBytes(path), dbBefore);
        EXPECT_EQ(fileBytes(px), pxBefore);
        // Having looked again, the change goes through and keeps the other program's count.
        f->update(3, e);
        EXPECT_EQ(fileBytes(px)[0x2C], uint8_t(pxBefore[0x2C] + 1));
    }
    std::filesystem::remove(px);
    auto f = torvek::openTableFile(path);
    EXPECT_NE(f->writeRefusal().find("primary index (.PX) is missing"), std::string::npos)
        << f->writeRefusal();
}

// A second open of a table open for writing is read-only and says why; it sees the first
// one's changes on refresh. A change made behind the writer's back is refused.
TEST(ParadoxWrite, TwoWriters) {
    TempDir dir;
    const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-db/CONTACTS.DB"));
    auto first = torvek::openTableFile(path);
    ASSERT_FALSE(first->info().readOnly);
    auto second = torvek::openTableFile(path);
    EXPECT_TRUE(second->info().readOnly);
    EXPECT_EQ(second->info().readOnlyReason, "the table is in use by another program");
    EXPECT_NE(second->writeRefusal(), "");

    torvek::RecordEdit e;
    e.rec.resize(first->recordSize());
    first->readRecord(0, e.rec.data());
    first->setValue(e, 0, Value::ofText(u"Changed"));
    first->update(0, e);
    EXPECT_TRUE(second->refresh());
    std::vector<uint8_t> rec(second->recordSize());
    second->readRecord(0, rec.data());
    EXPECT_EQ(toUtf8(second->value(rec.data(), 0).text), "Changed");
    EXPECT_FALSE(second->refresh());

    // Another program that ignores locks writes the header (its change counter).
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x2D);
        f.put(char(0x77));
    }
    first->setValue(e, 0, Value::ofText(u"Lost?"));
    try {
        first->update(0, e);
        ADD_FAILURE() << "a change over another program's change was made";
    } catch (const torvek::io::Error& err) {
        EXPECT_NE(std::string(err.what()).find("Another program changed the table"),
                  std::string::npos);
    }
    first->readRecord(0, rec.data());
    EXPECT_EQ(toUtf8(first->value(rec.data(), 0).text), "Changed");
    // Having looked again, the change goes through.
    first->update(0, e);
    first.reset();
    second.reset();
    auto third = torvek::openTableFile(path);
    EXPECT_FALSE(third->info().readOnly);
    third->readRecord(0, rec.data());
    EXPECT_EQ(toUtf8(third->value(rec.data(), 0).text), "Lost?");
}

TEST(ParadoxWrite, ReadOnlyOpenRefusesTheCursorsChanges) {
    TempDir dir;
    const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-db/CONTACTS.DB"));
    TTable t;
    t.SetTableName(path);
    torvek::OpenOptions o;
    o.readOnly = true;
    t.SetOpenOptions(o);
    t.Open();
    try {
        t.Edit();
        ADD_FAILURE();
    } catch (const torvek::io::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot modify a read-only dataset"),
                  std::string::npos);
    }
}

}  // namespace
