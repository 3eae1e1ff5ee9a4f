// A filtered cursor follows its own changes without reading the table again: after every
// post and delete of a random sequence, its view (records, order, current record) equals
// the view built from scratch. On a dBASE table, a Paradox table without a key (inserts
// move the records after them) and a keyed Paradox table (a key change moves the record).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"
#include "engine/io/MemFileSystem.h"
#include "tests/engine/support/dbase_write_support.h"

namespace {
using dbasewrite::loadIntoMemory;
using dbasewrite::onFs;

struct Case {
    const char* name;
    const char* table;
    const char16_t* filter;
    const char16_t* number;  // a number field the filter looks at
    const char16_t* key;     // a unique number key to give new records, or none
};

// Every record of the view as text, and the current record's place in it.
std::vector<std::u16string> rows(TTable& t) {
    std::vector<std::u16string> out;
    for (int64_t i = 0; i < t.ViewCount(); ++i)
        t.WithRecordAt(i, [&] {
            std::u16string row;
            for (int f = 0; f < t.FieldCount(); ++f) row += t.Fields(f)->AsString() + u"|";
            out.push_back(row);
        });
    out.push_back(u"current " + torvek::fromUtf8(std::to_string(t.ViewIndex())));
    return out;
}

// The same, walked in one pass with large reads: the cursor stays where it was.
std::vector<std::u16string> walked(TTable& t) {
    std::vector<std::u16string> out;
    t.ForEachInView([&] {
        std::u16string row;
        for (int f = 0; f < t.FieldCount(); ++f) row += t.Fields(f)->AsString() + u"|";
        out.push_back(row);
        return true;
    });
    out.push_back(u"current " + torvek::fromUtf8(std::to_string(t.ViewIndex())));
    return out;
}

class FilteredChanges : public ::testing::TestWithParam<Case> {};

TEST_P(FilteredChanges, ViewFollowsEveryChange) {
    const Case& c = GetParam();
    torvek::io::MemFileSystem mem;
    const std::string path = loadIntoMemory(mem, std::string(TORVEK_TABLES_DIR) + "/" + c.table);
    TTable t("Table1");
    t.SetOpenOptions(onFs(mem));
    t.SetTableName(path);
    t.Open();
    ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    t.SetFilterState(c.filter, {}, true);
    std::mt19937 rng(7);
    int64_t nextKey = 100000;
    int changes = 0;
    for (int step = 0; step < 150; ++step) {
        const int op = static_cast<int>(rng() % 4);
        if (t.IsEmpty() && (op == 1 || op == 3)) continue;
        if (!t.IsEmpty()) t.MoveToViewIndex(static_cast<int64_t>(rng() % t.ViewCount()));
        const auto number = torvek::fromUtf8(std::to_string(100 + rng() % 800));
        switch (op) {
            case 0:  // a new record, passing the filter or not
            case 2:
                if (op == 0)
                    t.Insert();
                else
                    t.Append();
                if (c.key)
                    t.FieldByName(c.key)->SetAsString(torvek::fromUtf8(std::to_string(nextKey++)));
                t.FieldByName(c.number)->SetAsString(number);
                t.Post();
                break;
            case 1:  // a changed record, which may leave the view (and move, by its key)
                t.Edit();
                t.FieldByName(c.number)->SetAsString(number);
                if (c.key && rng() % 2)
                    t.FieldByName(c.key)->SetAsString(torvek::fromUtf8(std::to_string(nextKey++)));
                t.Post();
                break;
            case 3: t.Delete(); break;
        }
        ++changes;
        const auto patched = rows(t);
        ASSERT_EQ(walked(t), patched) << "after change " << changes;
        t.Refresh();  // reads the table again and keeps the current record
        ASSERT_EQ(patched, rows(t)) << "after change " << changes << " (operation " << op << ")";
    }
    EXPECT_GT(changes, 100);
}

INSTANTIATE_TEST_SUITE_P(Tables, FilteredChanges,
                         ::testing::Values(Case{"dbase", "icelandic/folk850.dbf",
                                                u"[POSTNR] < '400'", u"POSTNR", nullptr},
                                           Case{"paradox", "icelandic/FOLK861.DB",
                                                u"[Póstnúmer] < '400'", u"Póstnúmer", nullptr},
                                           Case{"paradox_keyed",
                                                "paradox/paradoxdriver-db/GENERAL.DB",
                                                u"[MONEYS] < '400'", u"MONEYS", u"ID"}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
