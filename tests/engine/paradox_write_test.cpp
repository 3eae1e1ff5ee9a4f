// Changing Paradox tables: the cursor's editing cycle on copies of real tables, each
// result read back by a fresh open and by pxlib; the stored encodings; the refusals; two
// writers on one table.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/Errors.h"
#include "engine/TField.h"
#include "engine/Session.h"
#include "engine/TTable.h"
#include "engine/codepage/CodePage.h"
#include "engine/paradox/ParadoxEncode.h"
#include "engine/paradox/ParadoxValues.h"
#include "paradox_write_support.h"

using namespace pxwrite;
using pxtest::corpus;
using pxtest::TempDir;
using torvek::fromUtf8;
using torvek::toUtf8;
using torvek::Value;

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }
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
    for (uint32_t n = le16(b, 0x0E), prev = 0; n != 0; prev = n, n = le16(b, headerSize + (n - 1) * blockSize)) {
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
            if (t.Fields(textField)->Def().type == ftString && t.Fields(textField)->Def().size >= 5) break;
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
                         [](const auto& info) {
                             std::string s = std::filesystem::path(info.param).stem().string();
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

// Inserting into full blocks splits them, deleting empties and frees them, and freed
// blocks are used again: through all of it pxlib and we read the same table.
TEST(ParadoxWrite, SplitsFreesAndReusesBlocks) {
    TempDir dir;
    const std::string path = dir.copyTable(corpus("paradox/paradoxreader/PCL.DB"));  // 5 records a block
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
        {torvek::paradox::pxDate, 4, Value::ofDate(736695 - torvek::paradox::kPxDayOf1970), {0x80, 0x0B, 0x3D, 0xB7}},
        {torvek::paradox::pxTime, 4, Value::ofTime(3601000), {0x80, 0x36, 0xF2, 0x68}},
        {torvek::paradox::pxNumber, 8, Value::ofFloat(0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {torvek::paradox::pxNumber, 8, Value::ofFloat(-0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {torvek::paradox::pxNumber, 8, Value::ofDecimal(u"-2", -2), {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {torvek::paradox::pxLogical, 1, Value::ofBool(true), {0x81}},
        {torvek::paradox::pxLogical, 1, Value::ofBool(false), {0x80}},
        {torvek::paradox::pxBcd, 2, Value::ofDecimal(u"1.23", 1.23),
         {0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23}},
        {torvek::paradox::pxBcd, 2, Value::ofDecimal(u"-1.23", -1.23),
         {0x42, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xDC}},
        {torvek::paradox::pxBcd, 2, Value::ofDecimal(u"0.005", 0.005),
         {0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
        {torvek::paradox::pxShort, 2, Value::null(), {0, 0}},
    };
    const auto& cp = torvek::CodePage::get(437);
    for (const auto& c : cases) {
        torvek::paradox::PxField f{c.type, c.size, torvek::paradox::pxFieldWidth(c.type, c.size), 0, {}};
        std::vector<uint8_t> rec(static_cast<size_t>(f.width), 0xEE);
        torvek::paradox::pxStoreValue(f, "x", c.v, cp, rec.data());
        EXPECT_EQ(rec, c.bytes) << "type " << int(c.type) << " " << toUtf8(c.v.text) << c.v.i << c.v.f;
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
        } catch (const EDatabaseError& err) {
            EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << err.what();
        }
    }
    EXPECT_EQ(e.rec, std::vector<uint8_t>(t->recordSize(), 0));  // nothing half-stored
}

TEST(ParadoxWrite, TablesThatCannotBeChangedSayWhy) {
    struct Case {
        const char* table;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"paradox/paradoxdriver-db/CUSTOMER.DB", "keyed tables"},
        {"paradox/paradoxdriver-joins/case.db", "secondary index (case.x01)"},
        {"paradox/paradoxdriver-encrypt/encrypted.db", "password-protected"},
    };
    torvek::session().passwordCallback = [](const std::string&, std::string& out) {
        out = "123";
        return true;
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.copyTable(corpus(c.table));
        const auto before = fileBytes(path);
        TTable t;
        t.SetTableName(path);
        t.Open();
        EXPECT_FALSE(t.CanModify()) << c.table;
        EXPECT_NE(t.ReadOnlyReason().find(c.says), std::string::npos) << t.ReadOnlyReason();
        EXPECT_THROW(t.Edit(), EDatabaseError);
        EXPECT_THROW(t.Append(), EDatabaseError);
        t.Close();
        EXPECT_EQ(fileBytes(path), before) << c.table;
    }
    pxtest::resetPasswords();
}

TEST(ParadoxWrite, SmallBlobsGoInTheRecordAndAutoincrementCounts) {
    TempDir dir;
    const std::string path = dir.copyTable(std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db");
    auto t = torvek::openTableFile(path);
    ASSERT_EQ(t->writeRefusal(), "");
    const auto mbBefore = fileBytes(dir.path() / "blobs.mb");
    torvek::RecordEdit e;
    t->blankRecord(e);
    EXPECT_THROW(t->setValue(e, 0, Value::ofInt(9)), EDatabaseError);  // numbered by the table
    t->setValue(e, 1, Value::ofBytes("\x01\x02\x03"));
    EXPECT_EQ(t->changeRefusal(torvek::ChangeKind::Append, 3, &e), "");
    EXPECT_EQ(t->append(e), 3u);
    std::vector<uint8_t> rec(t->recordSize());
    t->readRecord(3, rec.data());
    EXPECT_EQ(t->value(rec.data(), 0).i, 4);  // the header said 3 were given out
    EXPECT_EQ(t->value(rec.data(), 1).bytes, "\x01\x02\x03");
    // A value for the blob file is refused, not half-written.
    t->setValue(e, 1, Value::ofBytes(std::string(300, 'x')));
    EXPECT_NE(t->changeRefusal(torvek::ChangeKind::Append, 4, &e).find("blob file"), std::string::npos);
    t.reset();
    auto again = torvek::openTableFile(path, {true});
    again->readRecord(3, rec.data());
    EXPECT_EQ(again->value(rec.data(), 0).i, 4);
    EXPECT_EQ(le32(fileBytes(path), 0x49), 4u);
    EXPECT_EQ(fileBytes(dir.path() / "blobs.mb"), mbBefore);
    expectPxlibAgrees(path);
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
    } catch (const EDatabaseError& err) {
        EXPECT_NE(std::string(err.what()).find("changed by another program"), std::string::npos);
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
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot modify a read-only dataset"), std::string::npos);
    }
}

}  // namespace
