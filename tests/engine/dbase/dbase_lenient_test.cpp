// Tables that break the format in ways real writers do, made from corpus tables by
// patching a few bytes of a copy: each opens read-only with a note and reads what is
// there, checked against dbfread where it reads the case and else against the table
// before the patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/codepage/CodePage.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"
#include "tests/engine/support/dbase_test_util.h"
#include "tests/support/IsoDate.h"

using namespace dbasetest;
using torvek::Value;
using torvek::ValueKind;

namespace {

// dans-dbase3plus/cars.dbf: header 225 bytes, records of 46 bytes (NAME C15 at 1, YEAR N4
// at 16, SEDAN L1 at 20, PROD_DATE D8 at 21, CC N7.3 at 29, DESCR M10 at 36), 4 records
// (the third deleted).
const char* kCars = "dbase/dans-dbase3plus/cars.dbf";
constexpr size_t kCarsHeader = 225;
constexpr size_t kCarsRecord = 46;
// dans-dbase4/MEMOTEST.DBF: dBASE IV memos, block size 512 at 20 in the .DBT and 0 at 4.
const char* kMemo4 = "dbase/dans-dbase4/MEMOTEST.DBF";

std::string notesOf(torvek::TableFile& t) {
    std::string notes;
    for (const auto& n : t.info().notes) notes += n + "\n";
    return notes;
}

#ifndef _WIN32
// dbfread, the oracle, is a Linux program: the Windows build compares with the tables only.
bool sameAsOracle(const Value& v, const testsupport::Json& j) {
    using testsupport::Json;
    switch (j.kind) {
        case Json::Null: return v.isNull();
        case Json::Bool: return v.kind == ValueKind::Bool && (v.i != 0) == j.b;
        case Json::Number: {
            double ours = 0;
            if (v.kind == ValueKind::Int)
                ours = static_cast<double>(v.i);
            else if (v.kind == ValueKind::Decimal || v.kind == ValueKind::Float)
                ours = v.f;
            else
                return false;
            return std::fabs(ours - std::stod(j.text)) < 1e-9;
        }
        case Json::String:
            if (v.kind == ValueKind::Date) return testsupport::isoDate(v.i) == j.text;
            if (v.kind == ValueKind::Text) return torvek::toUtf8(v.text) == j.text;
            return false;
        default: return false;
    }
}

// Every value of the live records of `table` against dbfread's, field by field except
// the fields named in `skip`.
void expectLikeDbfread(torvek::TableFile& t, const std::string& table,
                       const std::vector<std::string>& skip) {
    const OracleResult oracle = runOracle(table, 437);
    ASSERT_EQ(oracle.status, 0) << oracle.error;
    size_t k = 0;
    for (const auto& rec : allRecords(t)) {
        ASSERT_LT(k, oracle.records.size());
        const auto& theirs = oracle.records[k++];
        for (int f = 0; f < static_cast<int>(t.fields().size()); ++f) {
            const std::string name = torvek::toUtf8(t.fields()[static_cast<size_t>(f)].name);
            if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
            const testsupport::Json* j = theirs.find(name);
            ASSERT_NE(j, nullptr) << name;
            EXPECT_TRUE(sameAsOracle(t.value(rec.data(), f), *j))
                << "record " << k << " field " << name;
        }
    }
    EXPECT_EQ(k, oracle.records.size());
}
#endif

TEST(DbaseLenient, ADateTenBytesWideIsReadFromItsFirstEight) {
    // PROD_DATE made 10 bytes wide (the date and two spaces) and CC 5, so that the records
    // keep their length.
    TempDir dir;
    const std::string table = copyTable(kTables + "/" + kCars, dir);
    std::string bytes = readBytes(table);
    bytes[32 * 4 + 16] = 10;
    bytes[32 * 5 + 16] = 5;
    for (size_t r = 0; r < 4; ++r) bytes.replace(kCarsHeader + r * kCarsRecord + 29, 2, "  ");
    writeBytes(table, bytes);

    auto t = torvek::openDbaseTable(table, {});
    EXPECT_TRUE(t->info().readOnly);
    EXPECT_NE(notesOf(*t).find("Field 4 (PROD_DATE) is a date 10 bytes long; its dates are read "
                               "from the first 8 bytes"),
              std::string::npos)
        << notesOf(*t);
    auto good = torvek::openDbaseTable(kTables + "/" + kCars, {true});
    const auto want = allRecords(*good), got = allRecords(*t);
    ASSERT_EQ(got.size(), want.size());
    int dates = 0;
    for (size_t r = 0; r < got.size(); ++r) {
        const Value a = t->value(got[r].data(), 3), b = good->value(want[r].data(), 3);
        EXPECT_TRUE(a.kind == b.kind && a.i == b.i) << "record " << r;
        dates += a.kind == ValueKind::Date;
    }
    EXPECT_GT(dates, 0);
#ifndef _WIN32
    expectLikeDbfread(*t, table, {"DESCR"});
#endif
}

TEST(DbaseLenient, AFieldOfLengthZeroIsShownBlank) {
    // The last field, DESCR, given length 0: the fields before it keep their places.
    TempDir dir;
    const std::string original = kTables + "/" + kCars;
    const std::string table = copyTable(original, dir);
    std::string bytes = readBytes(table);
    bytes[32 * 6 + 16] = 0;
    writeBytes(table, bytes);

    auto good = torvek::openDbaseTable(original, {true});
    auto t = torvek::openDbaseTable(table, {});
    EXPECT_TRUE(t->info().readOnly);
    EXPECT_NE(notesOf(*t).find("Field 6 (DESCR) has length 0; it is shown blank"),
              std::string::npos)
        << notesOf(*t);
    ASSERT_EQ(t->fields().size(), 6u);
    EXPECT_EQ(torvek::toUtf8(t->fields()[5].name), "DESCR");
    const auto want = allRecords(*good), got = allRecords(*t);
    ASSERT_EQ(got.size(), want.size());
    for (size_t r = 0; r < got.size(); ++r) {
        EXPECT_TRUE(t->value(got[r].data(), 5).isNull()) << "record " << r;
        EXPECT_TRUE(t->isBlank(got[r].data(), 5)) << "record " << r;
        for (int f = 0; f < 5; ++f) {
            const Value a = t->value(got[r].data(), f), b = good->value(want[r].data(), f);
            EXPECT_TRUE(a.kind == b.kind && a.text == b.text && a.i == b.i && a.f == b.f)
                << "record " << r << " field " << f;
        }
    }
}

TEST(DbaseLenient, ADbaseFourMemoFileWithoutItsBlockSize) {
    // The block size at 20 set to 0: with 512 at 4 the memos read as before; with 0 there
    // too they are shown blank and the rest of the table reads.
    struct Case {
        uint32_t atFour;
        const char* note;
        bool memosRead;
    } cases[] = {
        {512, "gives no block size at offset 20; the size at offset 4 (512) is used", true},
        {0, "gives no block size; its memos cannot be read and memo fields are shown blank", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.atFour);
        TempDir dir;
        const std::string original = kTables + "/" + kMemo4;
        const std::string table = copyTable(original, dir);
        const std::string dbt = table.substr(0, table.size() - 4) + ".DBT";
        std::string bytes = readBytes(dbt);
        bytes.replace(20, 2, le16s(0));
        bytes.replace(4, 4, le32s(c.atFour));
        writeBytes(dbt, bytes);

        auto good = torvek::openDbaseTable(original, {true});
        auto t = torvek::openDbaseTable(table, {});
        EXPECT_TRUE(t->info().readOnly);
        EXPECT_NE(notesOf(*t).find(c.note), std::string::npos) << notesOf(*t);
        const auto want = allRecords(*good), got = allRecords(*t);
        ASSERT_EQ(got.size(), want.size());
        int memos = 0;
        for (size_t r = 0; r < got.size(); ++r) {
            const Value a = t->value(got[r].data(), 1), b = good->value(want[r].data(), 1);
            memos += !b.isNull();
            if (c.memosRead)
                EXPECT_TRUE(a.kind == b.kind && a.text == b.text) << "record " << r;
            else
                EXPECT_TRUE(a.isNull()) << "record " << r;
            const Value n = t->value(got[r].data(), 0), m = good->value(want[r].data(), 0);
            EXPECT_TRUE(n.kind == m.kind && n.text == m.text) << "record " << r;
        }
        EXPECT_GT(memos, 0);
    }
}

TEST(DbaseLenient, NumbersWithOtherBytesAfterTheirDigitsAreReadAsDbaseReadsThem) {
    // CC (N7.3 at 29) of the first record holds spaces among its digits, of the third
    // (the second live one) a stray control byte after its digits.
    TempDir dir;
    const std::string table = copyTable(kTables + "/" + kCars, dir);
    std::string bytes = readBytes(table);
    bytes.replace(kCarsHeader + 29, 7, "0   .  ");
    bytes.replace(kCarsHeader + 2 * kCarsRecord + 29, 7, "12.5\x0B  ");
    writeBytes(table, bytes);

    auto t = torvek::openDbaseTable(table, {});
    const auto recs = allRecords(*t);  // the third record is deleted
    ASSERT_EQ(recs.size(), 3u);
    struct Case {
        size_t record;
        double expected;
    } cases[] = {{0, 0.0}, {1, 12.5}};
    for (const auto& c : cases) {
        const Value v = t->value(recs[c.record].data(), 4);
        ASSERT_FALSE(v.isNull()) << "record " << c.record;
        EXPECT_DOUBLE_EQ(v.f, c.expected) << "record " << c.record;
        EXPECT_FALSE(t->isBlank(recs[c.record].data(), 4));
    }
    EXPECT_NE(notesOf(*t).find("Field CC holds numbers with other bytes after their digits (such "
                               "as '0   .  ')"),
              std::string::npos)
        << notesOf(*t);
}

TEST(DbaseLenient, AFoxProMemoInAFreedBlockIsShownBlank) {
    // go-foxpro-dbf/TEST.FPT: 64-byte blocks, the first memo at block 8 (512). Its block
    // type set to 3, as writers mark a freed block: that memo shows blank with a note, the
    // others read as before.
    TempDir dir;
    const std::string original = kTables + "/dbase/go-foxpro-dbf/TEST.DBF";
    const std::string table = copyTable(original, dir);
    const std::string fpt = table.substr(0, table.size() - 4) + ".FPT";
    std::string bytes = readBytes(fpt);
    bytes.replace(512, 4, std::string("\0\0\0\x03", 4));
    writeBytes(fpt, bytes);

    auto good = torvek::openDbaseTable(original, {true});
    auto t = torvek::openDbaseTable(table, {});
    int memo = -1;
    for (int f = 0; f < static_cast<int>(t->fields().size()); ++f)
        if (torvek::toUtf8(t->fields()[static_cast<size_t>(f)].name) == "MELDING") memo = f;
    ASSERT_GE(memo, 0);
    const auto want = allRecords(*good), got = allRecords(*t);
    ASSERT_EQ(got.size(), want.size());
    int blanked = 0, same = 0;
    for (size_t r = 0; r < got.size(); ++r) {
        const Value a = t->value(got[r].data(), memo), b = good->value(want[r].data(), memo);
        const uint32_t block =
            static_cast<uint32_t>(
                got[r][static_cast<size_t>(t->fields()[static_cast<size_t>(memo)].offset)]) |
            static_cast<uint32_t>(
                got[r][static_cast<size_t>(t->fields()[static_cast<size_t>(memo)].offset + 1)])
                << 8;
        if (block == 8) {
            EXPECT_FALSE(b.isNull());
            EXPECT_TRUE(a.isNull()) << "record " << r;
            ++blanked;
        } else {
            EXPECT_TRUE(a.kind == b.kind && a.text == b.text) << "record " << r;
            same += !b.isNull();
        }
    }
    EXPECT_EQ(blanked, 1);
    EXPECT_GT(same, 0);
    EXPECT_NE(notesOf(*t).find(
                  "Field MELDING points to memo block 8 of TEST.FPT, which is marked free; it is "
                  "shown blank"),
              std::string::npos)
        << notesOf(*t);
}

TEST(DbaseLenient, OnlyNullFlagsIsHiddenAsASystemColumn) {
    // infused-dbf/dbase_31.dbf (Visual FoxPro): PRODUCTNAM, field 2, given the system
    // column bit in its flags (at 64 + 18) is still shown, with the same values.
    TempDir dir;
    const std::string original = kTables + "/dbase/infused-dbf/dbase_31.dbf";
    const std::string table = copyTable(original, dir);
    std::string bytes = readBytes(table);
    bytes[64 + 18] = '\x01';
    writeBytes(table, bytes);

    auto good = torvek::openDbaseTable(original, {true});
    auto t = torvek::openDbaseTable(table, {});
    ASSERT_EQ(t->fields().size(), good->fields().size());
    std::string names;
    for (const auto& f : t->fields()) names += torvek::toUtf8(f.name) + " ";
    EXPECT_NE(names.find("PRODUCTNAM "), std::string::npos) << names;
    EXPECT_EQ(names.find("_NullFlags"), std::string::npos) << names;
    EXPECT_TRUE(t->info().readOnly);
    const auto want = allRecords(*good), got = allRecords(*t);
    ASSERT_EQ(got.size(), want.size());
    for (size_t r = 0; r < got.size(); ++r)
        for (int f = 0; f < static_cast<int>(t->fields().size()); ++f) {
            const Value a = t->value(got[r].data(), f), b = good->value(want[r].data(), f);
            EXPECT_TRUE(a.kind == b.kind && a.text == b.text && a.i == b.i && a.f == b.f)
                << "record " << r << " field " << f;
        }
}

}  // namespace
