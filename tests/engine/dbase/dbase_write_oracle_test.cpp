// Tables changed by us read back the same in two independent readers, dbfread and
// python-dbf: copies of real tables with each kind of memo file (dBASE III and IV .DBT,
// FoxPro .FPT) get their records edited, memos written and cleared, records appended and
// deleted through the cursor, and every value is then compared. Visual FoxPro tables get
// every field of theirs written (integers, currency, timestamps, doubles, autoincrement
// numbers) and are compared the same way.
#include <gtest/gtest.h>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/Display.h"
#include "engine/cursor/TField.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/Bytes.h"
#include "tests/engine/support/dbase_write_support.h"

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

namespace {

// A value for each kind of field, different for the edited and the appended record.
std::u16string vfpText(const TFieldType t, bool appended) {
    switch (t) {
        case ftInteger:
        case ftLargeint: return appended ? u"-7" : u"12345";
        case ftCurrency: return appended ? u"-0.0001" : u"1234.5678";
        case ftFloat: return appended ? u"-2.5" : u"0.75";
        case ftDateTime: return appended ? u"31.12.1899 23:59:59" : u"06.05.2023 07:08:09";
        case ftDate: return appended ? u"29.02.2024" : u"06.05.2023";
        case ftBoolean: return appended ? u"F" : u"T";
        case ftString: return appended ? u"Nýtt" : u"Breytt";
        case ftMemo: return appended ? u"Minnisblað" : u"";
        default: return u"";
    }
}

struct VfpCase {
    const char* table;
    bool dbfToo;  // python-dbf reads it
};

const VfpCase kVfpCases[] = {
    {"dbase/go-foxpro-dbf/dkeza.dbf", true},    // T, N, Y
    {"dbase/php-xbase/currency.dbf", false},    // Y (python-dbf reads it differently)
    {"dbase/dbffile/vfp9_30_memo.dbf", true},   // N, M, C, D, T
    {"dbase/go-foxpro-dbf/TEST.DBF", true},     // I, N, D, C, M, F, L
    {"dbase/infused-dbf/dbase_31.dbf", false},  // autoincrement I, Y, nullable I
};

}  // namespace

TEST(DbaseWriteOracle, VisualFoxProTablesChangedReadTheSameInOtherReaders) {
    for (const auto& c : kVfpCases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const std::string path = copyTable(sourceOf(c.table), dir);
        if (std::string(c.table).find("dbase_31") != std::string::npos) {
            // Its structural index is not in the corpus: the flag that names it goes, so
            // that the table itself can be changed.
            std::string b = readBytes(path);
            b[28] = 0;
            writeBytes(path, b);
        }
        std::vector<bool> written[2];  // per field: taken in the edited / the appended record
        {
            TTable t("Table1");
            t.SetTableName(path);
            t.Open();
            ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
            for (int appended = 0; appended < 2; ++appended) {
                if (appended) {
                    t.Append();
                } else {
                    t.First();
                    t.Edit();
                }
                for (int f = 0; f < t.FieldCount(); ++f) {
                    bool taken = true;
                    try {
                        t.Fields(f)->SetAsString(vfpText(t.Fields(f)->DataType(), appended));
                    } catch (const EDatabaseError&) {
                        taken = false;  // too wide for the field, or numbered by the table
                    }
                    written[appended].push_back(taken);
                }
                t.Post();
            }
        }
        auto ours = torvek::openDbaseTable(path, onFs(torvek::io::systemFileSystem(), true));
        const int cp = ours->info().codePage;
        EXPECT_EQ(differenceFromOracle(*ours, runOracle(path, cp), Tail::None), "") << "dbfread";
        if (c.dbfToo) {
            EXPECT_EQ(differenceFromOracle(*ours, runDbfOracle(path, cp), Tail::None), "")
                << "python-dbf";
        }
        // What we read is what was written.
        std::vector<uint8_t> rec(ours->recordSize());
        for (uint32_t pos : {0u, ours->recordCount() - 1}) {
            ours->readRecord(pos, rec.data());
            for (size_t f = 0; f < ours->fields().size(); ++f) {
                const auto& def = ours->fields()[f];
                const std::u16string want = vfpText(def.type, pos != 0);
                if (want.empty() || !written[pos != 0][f]) continue;
                const auto parsed = torvek::parseValue(def, want);
                ASSERT_TRUE(parsed) << toUtf8(def.name);
                const Value got = ours->value(rec.data(), static_cast<int>(f));
                if (isNumericFieldType(def.type))
                    EXPECT_DOUBLE_EQ(got.kind == ValueKind::Int ? double(got.i) : got.f,
                                     parsed->kind == ValueKind::Int ? double(parsed->i) : parsed->f)
                        << toUtf8(def.name);
                else
                    EXPECT_EQ(valueText(got), valueText(*parsed)) << toUtf8(def.name);
            }
        }
        if (std::string(c.table).find("dbase_31") != std::string::npos) {
            // The new record took the counter's 78 and left 79 behind.
            ours->readRecord(ours->recordCount() - 1, rec.data());
            EXPECT_EQ(ours->value(rec.data(), 0).i, 78);
            const std::string b = readBytes(path);
            EXPECT_EQ(torvek::io::le32(reinterpret_cast<const uint8_t*>(b.data()) + 32 + 19), 79u);
        }
    }
}
