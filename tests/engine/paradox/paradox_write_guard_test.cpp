// Paradox tables that carry more than records: secondary indexes this program does not
// keep up to date (so only changes that leave them right are made), and
// password-protected tables, whose blocks are written scrambled as other programs expect
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/paradox_secondary_support.h"
#include "tests/engine/support/paradox_write_support.h"
#include "tests/engine/support/pxlib_dump.h"

using namespace pxwrite;
using pxtest::corpus;
using pxtest::TempDir;
using torvek::fromUtf8;
using torvek::toUtf8;
using torvek::Value;

namespace {

std::string refusal(const std::function<void()>& change) {
    try {
        change();
    } catch (const torvek::io::Error& e) {
        return e.what();
    }
    return "(made)";
}

std::map<std::string, std::vector<uint8_t>> filesOf(const std::string& table) {
    namespace fs = std::filesystem;
    std::map<std::string, std::vector<uint8_t>> out;
    const fs::path t(table);
    for (const auto& e : fs::directory_iterator(t.parent_path()))
        out[e.path().filename().string()] = fileBytes(e.path().string());
    return out;
}

// Only the index files: they must come through every change and refusal unchanged.
std::map<std::string, std::vector<uint8_t>> secondaryFiles(const std::string& table) {
    auto all = filesOf(table);
    std::map<std::string, std::vector<uint8_t>> out;
    for (auto& [name, bytes] : all) {
        const std::string ext = std::filesystem::path(name).extension().string();
        if (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'x' || ext[1] == 'Y' || ext[1] == 'y'))
            out[name] = bytes;
    }
    return out;
}

}  // namespace

// A secondary index this program does not keep (one whose fields are not in the layout of
// a maintained one, or whose flags include one of unknown meaning) covers some fields: a change of
// another field is made, a change of a covered one and every added or deleted record is refused
// with the index's name, and the index files never change.
TEST(ParadoxSecondaryIndexes, OnlyChangesOfFieldsNoIndexHoldsAreMade) {
    struct Case {
        const char* table;
        const char* index;      // named in the refusals
        const char* freeField;  // no index holds it ("" when every field is held)
        const char* freeValue;
        std::vector<std::pair<const char*, const char*>> heldFields;  // field, new value
        std::function<void(const std::string& dir)> prepare = {};
    };
    const std::vector<Case> cases = {
        // Keyed on a date and a time, a composite index on the same two fields, whose file
        // does not repeat them as key fields (make_events.py).
        {TORVEK_FIXTURES_DIR "/paradox/events/events.db",
         "events.xg0",
         "Title",
         "Haustfundur",
         {{"Event_Date", "02.03.2024"}, {"Event_Time", "10:00:00"}}},
        // A maintained index on City whose flags have a bit no real index has shown (it
        // might make the index unique, for all this program knows).
        {"paradox/paradoxdriver-db/CUSTOMER.DB",
         "CUSTOMER.X06",
         "FirstName",
         "Sigríður",
         {{"City", "Reykjavík"}},
         [](const std::string& dir) { pxtest::patchByte(dir + "/CUSTOMER.X06", 0x55, 0x03); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const std::string path = dir.copyTable(
            std::filesystem::path(c.table).is_absolute() ? std::string(c.table) : corpus(c.table));
        if (c.prepare) c.prepare(std::filesystem::path(path).parent_path().string());
        const auto indexes = secondaryFiles(path);
        ASSERT_FALSE(indexes.empty());
        TTable t;
        t.SetTableName(path);
        t.Open();
        ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
        const int64_t n = t.RecordCount();
        t.Last();

        for (const auto& [field, value] : c.heldFields) {
            SCOPED_TRACE(field);
            t.Edit();
            t.FieldByName(fromUtf8(field))->SetAsString(fromUtf8(value));
            const std::string why = refusal([&] { t.Post(); });
            EXPECT_NE(why.find(std::string("'") + field + "' cannot be changed"), std::string::npos)
                << why;
            EXPECT_NE(why.find("secondary index ("), std::string::npos) << why;
            t.Cancel();
        }
        for (auto* change :
             {+[](TTable& table) { table.Insert(); }, +[](TTable& table) { table.Append(); },
              +[](TTable& table) { table.Delete(); }}) {
            const std::string why = refusal([&] { change(t); });
            EXPECT_NE(why.find(std::string("secondary index (") + c.index + ")"), std::string::npos)
                << why;
            if (t.State() != dsBrowse) t.Cancel();
        }
        EXPECT_EQ(t.RecordCount(), n);

        if (*c.freeField) {
            const int64_t at = t.RecNo();
            t.Edit();
            t.FieldByName(fromUtf8(c.freeField))->SetAsString(fromUtf8(c.freeValue));
            t.Post();
            t.Close();
            auto f = torvek::openTableFile(path, {true});
            std::vector<uint8_t> rec(f->recordSize());
            f->readRecord(static_cast<uint32_t>(at - 1), rec.data());
            int field = 0;
            while (torvek::toUtf8(f->fields()[field].name) != c.freeField) ++field;
            const Value v = f->value(rec.data(), field);
            EXPECT_EQ(torvek::toUtf8(v.text), c.freeValue);
            expectPxlibAgrees(path);
        }
        t.Close();
        EXPECT_EQ(secondaryFiles(path), indexes);
    }
}

// A non-maintained index is brought up to date by the program that uses it, when it uses
// it: a table without a key with one such index on its only field takes every change, and
// the index files are left as they were (as the file found beside it was left, with no
// entry for the table's record). The cursor does not take its order.
TEST(ParadoxSecondaryIndexes, NonMaintainedIndexIsLeftToItsUser) {
    TempDir dir;
    const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-joins/case.db"));
    const auto indexes = secondaryFiles(path);
    ASSERT_EQ(indexes.size(), 2u);
    TTable t;
    t.SetTableName(path);
    t.Open();
    ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    for (const char* value : {"Jón", "ása", "Örn"}) {
        t.Append();
        t.FieldByName(u"C")->SetAsString(fromUtf8(value));
        t.Post();
    }
    t.First();
    t.Edit();
    t.FieldByName(u"C")->SetAsString(u"other");
    t.Post();
    t.Next();
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 3);
    const std::string why = refusal([&] { t.SetIndexName("case.x01"); });
    EXPECT_NE(why.find("not kept up to date"), std::string::npos) << why;
    t.Close();
    EXPECT_EQ(secondaryFiles(path), indexes);
    expectPxlibAgrees(path);
    auto f = torvek::openTableFile(path, {true});
    std::vector<uint8_t> rec(f->recordSize());
    std::string values;
    for (uint32_t i = 0; i < f->recordCount(); ++i) {
        f->readRecord(i, rec.data());
        values += torvek::toUtf8(f->value(rec.data(), 0).text) + ";";
    }
    EXPECT_EQ(values, "other;ása;Örn;");
}

// An index whose fields cannot be told (damaged, or its X file gone) stops every change,
// since any of them might leave it wrong; the table is left as it was.
TEST(ParadoxSecondaryIndexes, AnIndexThatCannotBeReadStopsEveryChange) {
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> damage;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"field number out of range",
         [](const std::string& dir) {
             // The X06 file's first field number (at 0x66 + 0x58) points past the table.
             const auto x = fileBytes(dir + "/CUSTOMER.X06");
             const size_t at = size_t(x[0x66] | x[0x67] << 8) + 0x58;
             pxtest::patchByte(dir + "/CUSTOMER.X06", at, 40);
         },
         "CUSTOMER.X06) that this program cannot read"},
        {"field of another type",
         [](const std::string& dir) { pxtest::patchByte(dir + "/CUSTOMER.X06", 0x78, 0x04); },
         "CUSTOMER.X06) that this program cannot read"},
        {"not an index file",
         [](const std::string& dir) { pxtest::patchByte(dir + "/CUSTOMER.X06", 4, 2); },
         "CUSTOMER.X06) that this program cannot read (it is not an index file"},
        {"cut short",
         [](const std::string& dir) { std::filesystem::resize_file(dir + "/CUSTOMER.X06", 40); },
         "cut short"},
        {"X file gone",
         [](const std::string& dir) { std::filesystem::remove(dir + "/CUSTOMER.X06"); },
         "CUSTOMER.Y06) that this program cannot read (its index file .X06 is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-db/CUSTOMER.DB"));
        c.damage(std::filesystem::path(path).parent_path().string());
        const auto before = filesOf(path);
        TTable t;
        t.SetTableName(path);
        t.Open();
        EXPECT_FALSE(t.CanModify());
        EXPECT_NE(t.ReadOnlyReason().find(c.says), std::string::npos) << t.ReadOnlyReason();
        t.First();
        EXPECT_THROW(t.Edit(), torvek::io::Error);
        EXPECT_THROW(t.Delete(), torvek::io::Error);
        t.Close();
        EXPECT_EQ(filesOf(path), before);
    }
}

// A change a kept index cannot take is refused, naming the index, and no file changes:
// the index has no entry for the record where its order puts it (another program left it
// stale), or a small letter beyond ASCII is to go into an index that ignores case under a
// driver whose capitals are not known. The same field takes a capital.
TEST(ParadoxSecondaryIndexes, AChangeAKeptIndexCannotTakeIsRefusedWhole) {
    {
        SCOPED_TRACE("entry missing");
        TempDir dir;
        const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-db/CUSTOMER.DB"));
        const std::string x = (std::filesystem::path(path).parent_path() / "CUSTOMER.X06").string();
        // The first entry of the X file's first block gets another City.
        const auto xb = fileBytes(x);
        const size_t entry = le16At(xb, 2) + size_t(le16At(xb, 0x0E) - 1) * xb.at(5) * 1024u + 6;
        pxtest::patchByte(x, entry, uint8_t(xb.at(entry) ^ 0x01));
        const auto before = filesOf(path);
        auto f = torvek::openTableFile(path);
        ASSERT_EQ(f->writeRefusal(), "");
        // The record the entry stood for: its key (CustNo, after City) is in the entry.
        const auto h = pxsecondary::rawHeader(xb);
        std::vector<uint8_t> rec(f->recordSize());
        int64_t pos = -1;
        for (uint32_t i = 0; i < f->recordCount() && pos < 0; ++i) {
            f->readRecord(i, rec.data());
            if (std::equal(rec.begin(), rec.begin() + 4, xb.begin() + entry + h.offsets[1]))
                pos = i;
        }
        ASSERT_GE(pos, 0);
        const std::string why = refusal([&] { f->remove(uint32_t(pos)); });
        EXPECT_NE(why.find("secondary index CUSTOMER.X06 has no entry"), std::string::npos) << why;
        EXPECT_NE(why.find("no change was made"), std::string::npos) << why;
        f.reset();
        EXPECT_EQ(filesOf(path), before);
    }
    {
        SCOPED_TRACE("capital not known");
        TempDir dir;
        const std::string path =
            dir.copyTable(corpus("paradox/delphi-electro-store/Produtos.DB"));  // 'ANSII850'
        const auto before = filesOf(path);
        auto f = torvek::openTableFile(path);
        torvek::RecordEdit e;
        e.rec.resize(f->recordSize());
        f->readRecord(0, e.rec.data());
        f->setValue(e, 3, Value::ofText(u"café"));  // ReferenciaFabricante, held by XG0
        const std::string why = refusal([&] { f->update(0, e); });
        EXPECT_NE(why.find("Produtos.XG0 ignores letter case"), std::string::npos) << why;
        EXPECT_NE(why.find("'ANSII850'"), std::string::npos) << why;
        EXPECT_EQ(filesOf(path), before);
        f->setValue(e, 3, Value::ofText(u"CAFÉ"));
        f->update(0, e);
        f.reset();
        pxsecondary::expectIndexRight(
            path, (std::filesystem::path(path).parent_path() / "Produtos.XG0").string(), {}, false);
    }
}

namespace {

// pxlib, which unscrambles with the key the header stores, and our reader (given the
// password) read the same records.
void expectPxlibReadsProtected(const std::string& table, const std::string& passwordFile) {
#if !defined(TORVEK_PX_ORACLE) && defined(_WIN32)
    return;  // pxlib is a Linux program: the Linux build makes this comparison
#elif !defined(TORVEK_PX_ORACLE)
    GTEST_SKIP() << "pxlib oracle not built";
#else
    const pxoracle::Dump theirs = pxoracle::pxlibDump(table);
    ASSERT_EQ(theirs.status, 0) << "pxlib could not read " << table;
    const pxoracle::Dump ours =
        pxoracle::cliDump(table, "--password-file " + pxtest::shellQuote(passwordFile));
    ASSERT_EQ(ours.status, 0) << "torvek-cli could not read " << table;
    EXPECT_EQ(ours.out, theirs.out);
#endif
}

}  // namespace

// Random changes to both protected tables of the corpus (levels 3.5 and 5), enough to
// split, allocate, empty and free blocks: after every change a fresh open with the
// password reads the plain list, pxlib reads the same, and no written text is in the
// file in the clear.
TEST(ParadoxProtected, ChangesAreWrittenScrambledAndReadBackByOthers) {
    torvek::PasswordBook book;
    book.known = {"123"};
    for (const char* table : {"paradox/paradoxdriver-encrypt/encrypted.db",
                              "paradox/paradoxdriver-encrypt/encrypted35.db"}) {
        SCOPED_TRACE(table);
        TempDir dir;
        const std::string path = dir.copyTable(corpus(table));
        const std::string passwordFile = dir.write("password", "123\n");
        const auto headBefore = fileBytes(path);
        auto t = torvek::openTableFile(path, pxtest::withPasswords(book));
        ASSERT_TRUE(t->writeRefusal().empty()) << t->writeRefusal();
        int text = -1;
        for (int i = 0; i < int(t->fields().size()); ++i)
            if (t->fields()[i].type == ftString) text = i;
        ASSERT_GE(text, 0);
        Records model = recordsOf(*t);
        std::mt19937 rng(7);
        auto record = [&](const std::string& s) {
            torvek::RecordEdit e;
            t->blankRecord(e);
            t->setValue(e, text, Value::ofText(fromUtf8(s)));
            return e;
        };
        for (int step = 0; step < 300; ++step) {
            const uint32_t n = t->recordCount();
            const int op = step < 150 ? int(rng() % 4) : int(rng() % 6);  // grow, then shrink too
            const std::string word = "zq" + std::to_string(step) + "x";
            uint32_t at = n ? uint32_t(rng() % n) : 0;
            if (op == 0 && n) {
                torvek::RecordEdit e;
                e.rec = model[at];
                t->setValue(e, text, Value::ofText(fromUtf8(word)));
                t->update(at, e);
            } else if (op == 1 || op == 2) {
                at = t->insert(at, record(word));
            } else if (op == 3) {
                at = t->append(record(word));
            } else if (n) {
                t->remove(at);
                model.erase(model.begin() + at);
                continue;
            } else {
                continue;
            }
            std::vector<uint8_t> rec(t->recordSize());
            t->readRecord(at, rec.data());
            if (op == 0)
                model[at] = rec;
            else
                model.insert(model.begin() + at, rec);
            if (step % 25 == 0) {
                auto fresh = torvek::openTableFile(path, pxtest::withPasswords(book, true));
                ASSERT_EQ(recordsOf(*fresh), model) << "step " << step;
            }
        }
        t.reset();
        auto fresh = torvek::openTableFile(path, pxtest::withPasswords(book, true));
        ASSERT_EQ(recordsOf(*fresh), model);
        fresh.reset();
        expectPxlibReadsProtected(path, passwordFile);

        const auto bytes = fileBytes(path);
        const std::string all(bytes.begin(), bytes.end());
        EXPECT_EQ(all.find("zq"), std::string::npos) << "a written value is in the clear";
        // The key stays where it was; without the password the table still does not open.
        const size_t headerSize = size_t(bytes[2] | bytes[3] << 8);
        EXPECT_TRUE(
            std::equal(headBefore.begin() + 0x25, headBefore.begin() + 0x29, bytes.begin() + 0x25));
        EXPECT_TRUE(std::equal(headBefore.begin() + 0x58, headBefore.begin() + headerSize,
                               bytes.begin() + 0x58));
        EXPECT_THROW(torvek::openTableFile(path, {true}), torvek::io::Error);
    }
}

namespace {

// pxlib, given the primary index, checks that its counts add up and reads every record
// from the data block the index names: it must print what it prints without the index.
void expectPxlibFindsRecordsThroughIndex(const std::string& table, const std::string& index) {
#if !defined(TORVEK_PX_ORACLE) && defined(_WIN32)
    return;  // pxlib is a Linux program: the Linux build makes this comparison
#elif !defined(TORVEK_PX_ORACLE)
    GTEST_SKIP() << "pxlib oracle not built";
#else
    const pxoracle::Dump plain = pxoracle::pxlibDump(table);
    ASSERT_EQ(plain.status, 0);
    const pxoracle::Dump indexed = pxoracle::pxlibDump(table, index);
    ASSERT_EQ(indexed.status, 0) << indexed.out.substr(0, 300);
    EXPECT_EQ(indexed.out, plain.out);
#endif
}

int indexLevels(const std::string& px) { return fileBytes(px).at(0x20); }

}  // namespace

// A keyed table's primary index, built again after blocks are split, added or freed and
// patched in place otherwise, is one that pxlib reads and finds every record through:
// a table grown from one index level to two, and a large table whose index the program
// that made it laid out so that pxlib cannot read it (its root in the middle of the
// file), with blocks split in several places.
TEST(ParadoxPrimaryIndex, AnotherReaderFindsEveryRecordThroughTheIndexWeWrite) {
    {
        TempDir dir;
        const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-mtdemo/CUSTOMER.DB"));
        const std::string px = std::filesystem::path(path).replace_extension(".PX").string();
        ASSERT_EQ(indexLevels(px), 1);
        auto t = torvek::openTableFile(path);
        auto record = [&](int n) {
            torvek::RecordEdit e;
            t->blankRecord(e);
            char key[8];
            std::snprintf(key, sizeof key, "A%03d", n);
            t->setValue(e, 0, Value::ofText(fromUtf8(key)));
            t->setValue(e, 1, Value::ofText(u"Jónsdóttir"));
            return e;
        };
        // Keys above every key of the table: each one goes to the end, filling blocks.
        int n = 0;
        while (indexLevels(px) < 2 && n < 2000) t->append(record(n++));
        ASSERT_EQ(indexLevels(px), 2) << n << " records added";
        t->append(record(n++));
        expectPxlibFindsRecordsThroughIndex(path, px);
        // Inside blocks (the index patched in place), then blocks emptied and freed.
        torvek::RecordEdit e;
        e.rec.resize(t->recordSize());
        t->readRecord(40, e.rec.data());
        t->setValue(e, 1, Value::ofText(u"Jóhannsdóttir"));
        t->update(40, e);
        t->remove(3);
        expectPxlibFindsRecordsThroughIndex(path, px);
        for (int i = 0; i < 60; ++i) t->remove(10);
        t.reset();
        expectPxlibFindsRecordsThroughIndex(path, px);
        expectPxlibAgrees(path);
    }
    {
        TempDir dir;
        const std::string path = dir.copyTable(corpus("paradox/paradoxdriver-areas/ZIPCODES.DB"));
        const std::string px = std::filesystem::path(path).replace_extension(".PX").string();
        auto t = torvek::openTableFile(path);
        torvek::RecordEdit e;
        t->blankRecord(e);
        t->setValue(e, 0, Value::ofText(u"00793"));
        t->setValue(e, 2, Value::ofText(u"Hofn"));
        t->insert(0, e);  // into a full block: a split
        // Splits of other blocks, each new block's entry put after its neighbour's.
        for (const char16_t* zip : {u"30001", u"60001", u"99990"}) {
            t->setValue(e, 0, Value::ofText(zip));
            for (int i = 0; i < 40; ++i) {
                std::u16string key = zip;
                key.back() = char16_t(u'0' + i % 10);
                key[key.size() - 2] = char16_t(u'A' + i / 10);
                t->setValue(e, 0, Value::ofText(key));
                t->append(e);
            }
        }
        t.reset();
        ASSERT_EQ(indexLevels(px), 2);
        // Where a leaf has room the index keeps the layout its program gave it, which
        // pxlib does not read; where one is full it is built again, which pxlib reads.
        expectIndexDescribesTable(fileBytes(path), fileBytes(px));
        if (le16At(fileBytes(px), 0x1E) == 1) expectPxlibFindsRecordsThroughIndex(path, px);
    }
}

// The index holds each block's first key as it reads, not as it is scrambled on disk: the
// same changes to a protected table and to its plain twin leave the same index behind.
TEST(ParadoxPrimaryIndex, AProtectedTableGetsTheSameIndexAsItsPlainTwin) {
    TempDir plainDir, lockedDir;
    const std::string source = corpus("paradox/paradoxdriver-db/ORDERS.DB");  // keyed by a number
    const std::string plain = plainDir.copyTable(source);
    const std::string locked = lockedDir.copyTable(source);
    pxtest::protectTable(locked, "", "Lykill");
    torvek::PasswordBook book;
    book.known = {"Lykill"};
    for (const std::string& path : {plain, locked}) {
        auto t = torvek::openTableFile(path, pxtest::withPasswords(book));
        ASSERT_EQ(t->writeRefusal(), "") << path;
        for (int n = 0; n < 300; ++n) {  // enough to add blocks and build the index again
            torvek::RecordEdit e;
            t->blankRecord(e);
            t->setValue(e, 0, Value::ofFloat(900000 + n));
            t->append(e);
        }
    }
    const std::string px = std::filesystem::path(plain).replace_extension(".PX").string();
    const std::string lockedPx = std::filesystem::path(locked).replace_extension(".PX").string();
    EXPECT_EQ(fileBytes(lockedPx), fileBytes(px));
    EXPECT_NE(fileBytes(locked), fileBytes(plain));
}

// A header that counts fewer blocks than the file holds would give a new block the number
// of one in use. Such a table still takes changes inside its blocks; a change that needs a
// new block is refused and writes nothing.
TEST(ParadoxDamage, AHeaderThatMiscountsBlocksGetsNoNewBlock) {
    TempDir dir;
    const std::string path =
        dir.copyTable(corpus("paradox/paradoxreader/PCL.DB"));  // 5 records a block
    pxtest::patchByte(path, 0x0C, 2);
    pxtest::patchByte(path, 0x0D, 0);
    auto t = torvek::openTableFile(path);
    torvek::RecordEdit e;
    e.rec.resize(t->recordSize());
    t->readRecord(7, e.rec.data());
    t->setValue(e, 0, Value::ofText(u"inside"));
    t->update(7, e);
    const auto before = fileBytes(path);
    torvek::RecordEdit n;
    t->blankRecord(n);
    t->setValue(n, 0, Value::ofText(u"split"));
    const std::string why = refusal([&] { t->insert(12, n); });  // a full block: split
    EXPECT_NE(why.find("the table's header counts 2 blocks, but the file holds 34"),
              std::string::npos)
        << why;
    EXPECT_EQ(fileBytes(path), before);
    t.reset();
    auto fresh = torvek::openTableFile(path, {true});
    std::vector<uint8_t> rec(fresh->recordSize());
    fresh->readRecord(7, rec.data());
    EXPECT_EQ(toUtf8(fresh->value(rec.data(), 0).text), "inside");
}

// Numbers sort by their stored bytes under every language driver: a keyed table of
// another driver than 'ascii' whose key is a number takes new records, key changes and
// deletes in key order, and pxlib finds every record through the index we write.
TEST(ParadoxKeyOrder, NumericKeysOfAnyDriverKeepKeyOrder) {
    TempDir dir;
    const std::string path =
        dir.copyTable(corpus("paradox/paradoxdriver-db/GENERAL.DB"));  // 'china', Long key
    const std::string px = std::filesystem::path(path).replace_extension(".PX").string();
    auto t = torvek::openTableFile(path);
    std::mt19937 rng(11);
    std::set<int64_t> keys = {1, 2, 333333333};
    auto record = [&](int64_t key) {
        torvek::RecordEdit e;
        t->blankRecord(e);
        t->setValue(e, 0, Value::ofInt(key));
        t->setValue(e, 1, Value::ofText(u"n" + fromUtf8(std::to_string(key))));
        return e;
    };
    for (int i = 0; i < 400; ++i) {
        const int64_t key = static_cast<int64_t>(rng() % 2000000) - 1000000;
        if (keys.count(key)) {
            EXPECT_NE(refusal([&] { t->insert(0, record(key)); }).find("Key violation"),
                      std::string::npos);
            continue;
        }
        const uint32_t at = i % 2 ? t->insert(0, record(key)) : t->append(record(key));
        keys.insert(key);
        EXPECT_EQ(at, static_cast<uint32_t>(std::distance(keys.begin(), keys.find(key))));
        if (i % 7 == 0) {
            const uint32_t victim = rng() % t->recordCount();
            t->remove(victim);
            keys.erase(std::next(keys.begin(), victim));
        }
        if (i % 11 == 0) {  // a key change moves the record
            const uint32_t from = rng() % t->recordCount();
            const int64_t to = static_cast<int64_t>(rng() % 2000000) + 2000000;
            if (keys.count(to)) continue;
            torvek::RecordEdit e;
            e.rec.resize(t->recordSize());
            t->readRecord(from, e.rec.data());
            t->setValue(e, 0, Value::ofInt(to));
            t->update(from, e);
            keys.erase(std::next(keys.begin(), from));
            keys.insert(to);
        }
    }
    t.reset();
    auto fresh = torvek::openTableFile(path, {true});
    ASSERT_EQ(fresh->recordCount(), keys.size());
    std::vector<uint8_t> rec(fresh->recordSize());
    auto k = keys.begin();
    for (uint32_t i = 0; i < fresh->recordCount(); ++i, ++k) {
        fresh->readRecord(i, rec.data());
        ASSERT_EQ(fresh->value(rec.data(), 0).i, *k) << "record " << i;
    }
    fresh.reset();
    expectIndexDescribesTable(fileBytes(path), fileBytes(px));
    expectPxlibFindsRecordsThroughIndex(path, px);
}
