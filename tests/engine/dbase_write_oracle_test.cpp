// Tables changed by us read back the same in two independent readers, dbfread and
// python-dbf: copies of real tables with each kind of memo file (dBASE III and IV .DBT,
// FoxPro .FPT) get their records edited, memos written and cleared, records appended and
// deleted through the cursor, and every value is then compared.
#include <gtest/gtest.h>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TField.h"
#include "engine/formats/OpenTable.h"
#include "tests/engine/dbase_write_support.h"

using namespace dbasewrite;
using torvek::fromUtf8;
using torvek::toUtf8;

namespace {

struct OracleCase {
    const char*
        table;    // under the test corpus's tables folder, or the fixtures folder with "fixture:"
    bool dbfToo;  // python-dbf opens it (it refuses dBASE IV tables)
    Tail tail;
};

const OracleCase kCases[] = {
    {"fixture:cursor/people.dbf", true, Tail::None},
    {"dbase/dans-dbase3plus/cars.dbf", true, Tail::None},          // .DBT, dBASE III
    {"dbase/infused-dbf/dbase_83.dbf", true, Tail::None},          // .DBT, dBASE III
    {"dbase/dans-dbase4/MEMOTEST.DBF", false, Tail::Dbt4Padding},  // .DBT, dBASE IV
    {"dbase/infused-dbf/dbase_8b.dbf", false, Tail::Dbt4Padding},  // .DBT, dBASE IV
    {"dbase/dans-russian-foxpro/rus.dbf", true, Tail::None},       // .FPT
    {"dbase/infused-dbf/dbase_f5.dbf", true, Tail::None},          // .FPT
};

std::string sourceOf(const std::string& t) {
    if (t.rfind("fixture:", 0) == 0) return std::string(TORVEK_FIXTURES_DIR) + "/" + t.substr(8);
    return kTables + "/" + t;
}

// Text with letters beyond ASCII, as far as the table's code page has them.
std::u16string textFor(const torvek::CodePage& cp, std::u16string_view wanted) {
    std::u16string out;
    for (char16_t c : wanted)
        if (cp.fromUnicode(c)) out.push_back(c);
    return out;
}

int firstOf(TTable& t, std::initializer_list<TFieldType> types) {
    for (int i = 0; i < t.FieldCount(); ++i)
        for (TFieldType ty : types)
            if (t.Fields(i)->DataType() == ty) return i;
    return -1;
}

std::u16string longMemo(const torvek::CodePage& cp) {
    std::u16string s;
    for (int line = 0; line < 24; ++line)
        s += textFor(cp, u"Lína " + fromUtf8(std::to_string(line)) +
                             u": Þórður Ævarsson á Ísafirði, ÆØÅ äöü\r\n");
    return s;
}

void changeThroughTheCursor(TTable& t) {
    const auto& cp = t.File()->codePage();
    const int text = firstOf(t, {ftString});
    const int number = firstOf(t, {ftInteger, ftLargeint, ftFloat});
    const int date = firstOf(t, {ftDate});
    const int logical = firstOf(t, {ftBoolean});
    const int memo = firstOf(t, {ftMemo});
    ASSERT_GE(text, 0);
    ASSERT_GE(t.RecordCount(), 2);

    t.First();
    t.Next();
    t.Edit();
    t.Fields(text)->SetAsString(textFor(cp, u"Breytt: Æsa Örn"));
    if (number >= 0) t.Fields(number)->SetAsString(u"7");
    if (memo >= 0) t.Fields(memo)->SetAsString(u"");  // the memo goes: a blank pointer
    t.Post();

    if (memo >= 0) {
        t.First();
        t.Edit();
        t.Fields(memo)->SetAsString(longMemo(cp));
        t.Post();
    }

    t.Append();
    t.Fields(text)->SetAsString(textFor(cp, u"Nýtt Æ"));
    if (number >= 0) t.Fields(number)->SetAsString(u"-3");
    if (date >= 0) t.Fields(date)->SetAsString(u"01.02.2023");
    if (logical >= 0) t.Fields(logical)->SetAsString(u"T");
    if (memo >= 0) t.Fields(memo)->SetAsString(textFor(cp, u"Stutt minnisblað ÆØÅ"));
    t.Post();

    t.MoveToViewIndex(2);
    t.Delete();
}

TEST(DbaseWriteOracle, ChangedTablesReadTheSameInOtherReaders) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const std::string path = copyTable(sourceOf(c.table), dir);
        const int64_t before = [&] {
            TTable t("Count");
            t.SetOpenOptions(onFs(torvek::io::systemFileSystem(), true));
            t.SetTableName(path);
            t.Open();
            return t.RecordCount();
        }();
        {
            TTable t("Table1");
            t.SetTableName(path);
            t.Open();
            ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
            changeThroughTheCursor(t);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
        auto ours = torvek::openDbaseTable(path, onFs(torvek::io::systemFileSystem(), true));
        EXPECT_EQ(ours->recordCount(), before) << "one appended, one deleted";
        const int cp = ours->info().codePage;
        EXPECT_EQ(differenceFromOracle(*ours, runOracle(path, cp), c.tail), "") << "dbfread";
        if (c.dbfToo) {
            EXPECT_EQ(differenceFromOracle(*ours, runDbfOracle(path, cp), Tail::None), "")
                << "python-dbf";
        }
    }
}

}  // namespace
