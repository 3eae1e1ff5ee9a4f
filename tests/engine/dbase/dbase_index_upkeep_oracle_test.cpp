// Real dBASE, FoxPro and Clipper tables with their index files (.CDX, .MDX, .NTX, .NDX)
// take random runs of edits, appends and deletes through the table layer; afterwards
// Perl's XBase::Index reads from every index exactly the entries the table's records
// should have, as their keys are made again from the table file. Also: the tags this
// program cannot keep and what they refuse, candidate tags, an index left stale by another
// program, the orders of the tags, and detaching a missing production index.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "engine/cursor/TField.h"
#include "engine/dbase/IndexUpkeep.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/Path.h"
#include "tests/engine/support/dbase_index_support.h"
#include "tests/engine/support/dbase_write_support.h"
#include "tests/engine/support/xbase_index_dump.h"

using namespace dbasewrite;
using namespace dbaseindex;

namespace {

const std::string kVfp = "dbase/X-Sharp-XSharpPublic/src__Runtime__XSharp.VFP__TestData/";

struct IndexedTable {
    std::string table;  // under the corpus's tables folder
    std::vector<std::string> indexes;
    int steps;
};

const std::vector<IndexedTable> kTablesWithIndexes = {
    {"dbase/xHarbour-org-xharbour/people.dbf", {"people.CDX"}, 250},  // Harbour, character
    {"dbase/xHarbour-org-xharbour/orddet.DBF", {"orddet.CDX"}, 250},  // numbers as doubles
    {"dbase/X-Sharp-XSharpPublic/src__Runtime__XSharp.Rdd.Tests__dbfs/TEST10K.DBF",
     {"TEST10K.CDX"},
     120},                                       // seven tags, 10 000 records, dates and numbers
    {kVfp + "orders.dbf", {"orders.cdx"}, 200},  // nullable tags, a candidate tag, integers
    {kVfp + "orderdetails.dbf", {"orderdetails.cdx"}, 200},         // STR(orderid)+STR(productid)
    {"dbase/idataconnect-jdbfdriver/TEST.DBF", {"TEST.MDX"}, 250},  // dBASE numbers (BCD)
    {"dbase/X-Sharp-XSharpPublic/src__Runtime__XSharp.Rdd.Tests/TESTNTX2.DBF",
     {"TESTNTX2.NTX"},
     250},  // Clipper, numbers as text
    {"dbase/dbd-xbase/ndx-char.dbf", {"ndx-char.ndx"}, 250},
    {"dbase/dbd-xbase/ntx-char.dbf", {"ntx-char.ntx"}, 250},
};

// A value that fits the field, or nothing for a field the script leaves alone.
std::optional<Value> randomValue(const torvek::FieldDef& f, std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    if (f.nullable && pick(0, 9) == 0) return Value::null();
    switch (f.type) {
        case ftString: {
            // Few distinct values, so that keys repeat.
            static const char* words[] = {"Anna", "Bjorn", "Carl", "Dora", "Erik", "Fia",
                                          "Gunn", "Hans",  "Ida",  "Jon",  "Kari", "Lena"};
            std::string s = words[pick(0, 11)];
            if (pick(0, 1)) s += std::to_string(pick(0, 99));
            s.resize(std::min<size_t>(s.size(), static_cast<size_t>(std::max(f.size, 1))));
            return Value::ofText(torvek::fromUtf8(s));
        }
        case ftSmallint:
        case ftInteger:
        case ftLargeint: {
            // Within the digits of a numeric field, a place kept for the sign.
            const int top =
                f.size > 1 && f.size < 7 ? static_cast<int>(std::pow(10, f.size - 1)) - 1 : 200000;
            return Value::ofInt(pick(0, 1) ? pick(-5, std::min(60, top)) : pick(1, top));
        }
        case ftFloat:
        case ftCurrency: {
            const int digits = f.size > 0 ? std::min(f.size - f.decimals - 2, 6) : 6;
            if (digits <= 0) return Value::ofInt(pick(0, 9));
            const int top = digits >= 6 ? 999999 : static_cast<int>(std::pow(10, digits)) - 1;
            const double whole = pick(0, 3) == 0 ? -pick(0, top / 10) : pick(0, top);
            return Value::ofFloat(f.decimals > 0 ? whole + pick(0, 99) / 100.0 : whole);
        }
        case ftDate:
            return Value::ofDate(torvek::daysFromCivil(1950 + pick(0, 70), unsigned(pick(1, 12)),
                                                       unsigned(pick(1, 28))));
        case ftBoolean: return Value::ofBool(pick(0, 1) == 1);
        default: return std::nullopt;
    }
}

// Edits, appends and deletes at random; a change a candidate tag refuses is counted and
// must leave nothing behind.
void randomChanges(torvek::TableFile& t, int steps, std::mt19937& rng, int& refused) {
    const auto& fields = t.fields();
    for (int step = 0; step < steps; ++step) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        const uint32_t count = t.recordCount();
        try {
            if (kind < 2 && count > 1) {
                t.remove(std::uniform_int_distribution<uint32_t>(0, count - 1)(rng));
                continue;
            }
            torvek::RecordEdit e;
            const bool append = kind < 5 || count == 0;
            uint32_t pos = 0;
            if (append) {
                t.blankRecord(e);
            } else {
                pos = std::uniform_int_distribution<uint32_t>(0, count - 1)(rng);
                e.rec.resize(t.recordSize());
                t.readRecord(pos, e.rec.data());
            }
            for (size_t i = 0; i < fields.size(); ++i) {
                if (!append && std::uniform_int_distribution<int>(0, 2)(rng) != 0) continue;
                auto v = randomValue(fields[i], rng);
                if (!v) continue;
                try {
                    t.setValue(e, static_cast<int>(i), *v);
                } catch (const EDatabaseError& err) {
                    // A field the table numbers itself is not the script's to set.
                    ASSERT_NE(std::string(err.what()).find("numbered by the table"),
                              std::string::npos)
                        << err.what();
                }
            }
            if (append)
                t.append(e);
            else
                t.update(pos, e);
        } catch (const EDatabaseError& e) {
            const std::string why = e.what();
            ASSERT_NE(why.find("allows each key once"), std::string::npos) << why;
            ++refused;
        }
    }
}

// Perl's reading of every tag equals the entries the table's records call for.
void expectIndexesMatchTable(const std::string& tablePath, const std::string& indexPath,
                             const torvek::CodePage& cp) {
    auto index = openIndexFile(indexPath);
    auto table = torvek::io::systemFileSystem().Open(tablePath, false);
    const auto layout = torvek::dbase::readLayout(*table, tablePath);
    const auto perl = xbaseoracle::xbaseIndexEntriesByTag(indexPath);
    const IndexFormat format = index->format();
    for (const auto& tag : index->tags()) {
        SCOPED_TRACE(indexPath + " tag " + tag.name);
        const std::string perlName = format == IndexFormat::Cdx || format == IndexFormat::Mdx
                                         ? tag.name
                                     : perl.empty() ? std::string()
                                                    : perl.begin()->first;
        ASSERT_TRUE(perl.count(perlName)) << "Perl lists no tag " << perlName;
        const bool character = torvek::dbase::IndexExpression(tag.expression, layout, cp).kind() ==
                               torvek::dbase::KeyKind::Character;
        auto normal = [&](std::vector<IndexEntry> v) {
            for (auto& e : v) e.key = xbaseoracle::comparable(e.key, format, character);
            std::sort(v.begin(), v.end(), [](const IndexEntry& a, const IndexEntry& b) {
                return a.key != b.key ? a.key < b.key : a.record < b.record;
            });
            return v;
        };
        const auto want = normal(expectedEntries(tablePath, tag, format, cp));
        const auto got = normal(perl.at(perlName));
        ASSERT_EQ(got.size(), want.size());
        size_t differ = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (!(got[i] == want[i]) && differ++ < 3)
                ADD_FAILURE() << "entry " << i << ": record " << got[i].record << " in the file, "
                              << want[i].record << " wanted";
        EXPECT_EQ(differ, 0u);
    }
}

// How often each tag's order, as the table gives it, puts a record's key value (numbers and
// dates by value, text by its bytes; nulls first) below the one before: where entries go
// checked without resting on how keys are stored.
std::map<std::string, int> orderDescents(const std::string& tablePath,
                                         const std::string& indexPath) {
    std::map<std::string, int> out;
    auto t = torvek::openDbaseTable(tablePath, {true});
    auto index = openIndexFile(indexPath);
    auto file = torvek::io::systemFileSystem().Open(tablePath, false);
    const auto layout = torvek::dbase::readLayout(*file, tablePath);
    for (const auto& tag : index->tags()) {
        const std::string name =
            index->format() == IndexFormat::Ntx || index->format() == IndexFormat::Ndx
                ? torvek::io::upperAscii(fs::path(indexPath).stem().string())
                : tag.name;
        const torvek::dbase::IndexExpression key(tag.expression, layout, t->codePage());
        std::vector<uint8_t> rec(t->recordSize());
        std::optional<torvek::dbase::KeyValue> previous;
        int& descents = out[name];
        for (uint32_t pos : t->indexOrder(name)) {
            t->readRecord(pos, rec.data());
            const auto v = key.evaluate(rec.data());
            if (previous && !previous->null) {
                const bool down =
                    v.null ||
                    (v.kind == torvek::dbase::KeyKind::Character ? v.text < previous->text
                     : v.kind == torvek::dbase::KeyKind::Date    ? v.julian < previous->julian
                                                                 : v.number < previous->number);
                descents += down;
            }
            previous = v;
        }
    }
    return out;
}

// A recall clears the deletion mark through the same upkeep as every change: a tag that
// keeps deleted records (dBASE, Clipper) already holds the record's key and stays as it
// is; a tag with FOR .NOT.DELETED() takes the key back. Perl reads every tag afterwards as
// the records call for.
TEST(DbaseIndexUpkeep, ARecalledRecordIsInEveryIndexAsItsTableCallsFor) {
    const std::string people = "dbase/xHarbour-org-xharbour/people.dbf";
    struct Case {
        std::string name;
        std::string table;
        std::vector<std::string> indexes;
        std::string notDeletedTag;  // K_NAME of people.CDX given FOR .NOT.DELETED()
    };
    const std::vector<Case> cases = {
        {"cdx", people, {"people.CDX"}, ""},
        {"cdx FOR .NOT.DELETED()", people, {"people.CDX"}, "K_NAME"},
        {"mdx", "dbase/idataconnect-jdbfdriver/TEST.DBF", {"TEST.MDX"}, ""},
        {"ntx",
         "dbase/X-Sharp-XSharpPublic/src__Runtime__XSharp.Rdd.Tests/TESTNTX2.DBF",
         {"TESTNTX2.NTX"},
         ""},
        {"ndx", "dbase/dbd-xbase/ndx-char.dbf", {"ndx-char.ndx"}, ""},
        {"ntx of text", "dbase/dbd-xbase/ntx-char.dbf", {"ntx-char.ntx"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = copyTable(kTables + "/" + c.table, dir);
        if (!c.notDeletedTag.empty()) {
            std::string cdx = readBytes(dir.file(c.indexes[0]));
            setHarbourPeopleTag(cdx, c.notDeletedTag, "name", ".NOT.DELETED()");
            writeBytes(dir.file(c.indexes[0]), cdx);
        }
        std::map<std::string, std::string> deletedImage;
        const torvek::CodePage* cp = nullptr;
        uint32_t recalled = 0;
        {
            auto t = torvek::openDbaseTable(path);
            ASSERT_EQ(t->writeRefusal(), "");
            cp = &t->codePage();
            const uint32_t live = t->recordCount();
            ASSERT_GE(live, 3u);
            t->remove(2);
            t->remove(0);
            for (const auto& index : c.indexes) deletedImage[index] = readBytes(dir.file(index));
            t->setShowDeleted(true);
            ASSERT_EQ(t->recordCount(), live);
            std::vector<uint8_t> rec(t->recordSize());
            t->readRecord(2, rec.data());
            ASSERT_TRUE(t->isDeleted(rec.data()));
            EXPECT_EQ(t->recallRefusal(2), "");
            t->recall(2);
            t->readRecord(2, rec.data());
            EXPECT_FALSE(t->isDeleted(rec.data()));
            recalled = static_cast<uint32_t>(t->recNo(2));
            t->setShowDeleted(false);
            EXPECT_EQ(t->recordCount(), live - 1);
        }
        for (const auto& index : c.indexes) expectIndexesMatchTable(path, dir.file(index), *cp);
        if (c.notDeletedTag.empty()) continue;
        // The tag took the recalled record back, and only it: the other deleted one stays out.
        const auto perl = xbaseoracle::xbaseIndexEntriesByTag(dir.file(c.indexes[0]));
        ASSERT_TRUE(perl.count(c.notDeletedTag));
        const auto& entries = perl.at(c.notDeletedTag);
        auto holds = [&](uint32_t record) {
            return std::any_of(entries.begin(), entries.end(),
                               [&](const IndexEntry& e) { return e.record == record; });
        };
        EXPECT_TRUE(holds(recalled));
        EXPECT_FALSE(holds(1));
        EXPECT_NE(readBytes(dir.file(c.indexes[0])), deletedImage[c.indexes[0]]);
    }
}

TEST(DbaseIndexUpkeep, RandomChangesLeaveEveryIndexAsItsTableCallsFor) {
    for (const auto& c : kTablesWithIndexes) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const std::string path = copyTable(kTables + "/" + c.table, dir);
        const torvek::CodePage* cp = nullptr;
        int refused = 0;
        // Some real files hold a few entries in another program's order (TEST10K's names):
        // only the tags in order to begin with are held to it.
        std::map<std::string, std::map<std::string, int>> descentsBefore;
        for (const auto& index : c.indexes)
            descentsBefore[index] = orderDescents(path, dir.file(index));
        {
            auto t = torvek::openDbaseTable(path);
            ASSERT_EQ(t->writeRefusal(), "");
            for (const auto& n : t->info().notes)
                EXPECT_EQ(n.find("not kept up to date"), std::string::npos) << n;
            cp = &t->codePage();
            std::mt19937 rng(static_cast<unsigned>(c.steps * 7 + c.table.size()));
            randomChanges(*t, c.steps, rng, refused);
        }
        for (const auto& index : c.indexes) {
            expectIndexesMatchTable(path, dir.file(index), *cp);
            for (const auto& [tag, n] : orderDescents(path, dir.file(index))) {
                if (descentsBefore[index][tag] == 0) {
                    EXPECT_EQ(n, 0) << index << " tag " << tag;
                }
            }
        }
        // And dbfread reads the table as we do (where it can: it does not know Visual
        // FoxPro's null marks).
        auto t = torvek::openDbaseTable(path, {true});
        const bool nulls = std::any_of(t->fields().begin(), t->fields().end(),
                                       [](const auto& f) { return f.nullable; });
        if (!nulls) {
            EXPECT_EQ(differenceFromOracle(*t, runOracle(path, cp->number()), Tail::None), "");
        }
    }
}

}  // namespace
