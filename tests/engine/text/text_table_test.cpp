// Text tables: a .TXT read through the .SCH schema beside it, delimited or in fixed
// columns, with the schema's field types and character set, through the same cursor as
// the other tables. Fixtures (tests/fixtures/text/):
//   folk.txt/.sch  delimited, code page 861 ('iceland'), CR LF line ends, a DOS end mark
//   fast.txt/.sch  fixed columns, code page 1252 ('ANSIINTL'), LF, no final line end
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"
#include "engine/text/TextSchema.h"
#include "tests/engine/support/paradox_support.h"

using namespace pxtest;
using torvek::toUtf8;

namespace {

// Reads text tables by two routes: the cursor tests open a TTable and compare what its fields
// display, while the others call openTableFile and decode values from raw record buffers. The
// first route uses the fixture files; most of the second writes its own schema and data into a
// temporary folder. Failure tests compare the whole exception message, so rewording an error in
// the engine breaks them. The tests share no state beyond this path, whose closing slash matters
// because file names are appended to it directly.
const std::string kFixtures = std::string(TORVEK_FIXTURES_DIR) + "/text/";

// Every field of every record as the grid shows it, "|"-separated.
std::vector<std::string> shown(const std::string& path) {
    // The cursor must be open before First and FieldCount. A blank field adds no text but keeps
    // its separator, so a six-field record always gives five bars: a lone name comes out as
    // "Ásta|||||".
    TTable t("Table1");
    t.SetTableName(path);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        std::string row;
        for (int i = 0; i < t.FieldCount(); ++i)
            row += (i ? "|" : "") + toUtf8(t.Fields(i)->DisplayText());
        rows.push_back(row);
    }
    return rows;
}

TEST(TextTable, DelimitedWithTheSchemasCharacterSet) {
    // The expected text is UTF-8 although the file is in code page 861, so a wrong character set
    // shows up here. The third record checks that quotes and a comma inside a value neither end it
    // nor split it.
    EXPECT_EQ(shown(kFixtures + "folk.txt"),
              (std::vector<std::string>{
                  "Þórður Ólafsson|Reykjavík|42|512345,5|31.01.1982|Já",
                  "Guðrún Ýr Sæmundsdóttir|Ísafjörður|7|0|24.12.2016|Nei",
                  "Jón \"Nonni\" Jónsson|Vík, Mýrdal||-12,25||",
                  "Ásta|||||",
              }));
}

TEST(TextTable, FixedColumns) {
    // The last record fills its first column alone and ends with the file rather than a line end;
    // it must still count, with its other five fields blank.
    EXPECT_EQ(shown(kFixtures + "fast.txt"),
              (std::vector<std::string>{
                  "ÆÐ-01|1200|1999,90|08:30:00|31.01.2024 10:20:30|12,500",
                  "ÞÖ-02|-3|0,00|23:59:59|31.12.1999 23:59:59|-0,125",
                  "X|||||",
              }));
}

TEST(TextTable, FieldsAndInfo) {
    TTable t("Table1");
    t.SetTableName(kFixtures + "folk.txt");
    t.Open();
    ASSERT_EQ(t.FieldCount(), 6);
    const TFieldType types[] = {ftString, ftString, ftSmallint, ftFloat, ftDate, ftBoolean};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.Fields(i)->DataType(), types[i]) << i;
    EXPECT_EQ(toUtf8(t.Fields(1)->FieldName()), "Staður");
    EXPECT_EQ(t.Fields(0)->Size(), 30);
    EXPECT_EQ(t.Info().format, "Text");
    EXPECT_EQ(t.Info().codePage, 861);
    EXPECT_EQ(t.RecordCount(), 4);
    // The last record has nothing after its first field, so the field looked up by name must be
    // null, not zero.
    t.Last();
    EXPECT_EQ(t.RecNo(), 4);
    EXPECT_TRUE(t.FieldByName(u"Aldur")->IsNull());
}

TEST(TextTable, ValuesOfEachType) {
    auto t = torvek::openTableFile(kFixtures + "fast.txt");
    // readRecord fills a buffer of recordSize bytes that the caller owns, and value decodes one
    // field out of it.
    std::vector<uint8_t> rec(t->recordSize());
    t->readRecord(0, rec.data());
    EXPECT_EQ(t->value(rec.data(), 1).i, 1200);
    EXPECT_DOUBLE_EQ(t->value(rec.data(), 2).f, 1999.90);
    // Times are milliseconds since midnight: 08:30:00 is 30600 seconds, so 30600000.
    EXPECT_EQ(t->value(rec.data(), 3).i, (8 * 3600 + 30 * 60) * 1000);
    // A timestamp is whole days times 86400000 plus the time of day, here 37230 seconds, in
    // milliseconds.
    EXPECT_EQ(t->value(rec.data(), 4).i,
              torvek::daysFromCivil(2024, 1, 31) * 86400000 + (10 * 3600 + 20 * 60 + 30) * 1000);
    EXPECT_EQ(t->value(rec.data(), 5).kind, torvek::ValueKind::Decimal);
    // Raw text stays in the file's code page: C6 and D0 are the 1252 bytes of Æ and Ð. The
    // comparison includes the length, so column padding would fail it.
    EXPECT_EQ(std::string(t->rawText(rec.data(), 0)), "\xC6\xD0-01");
}

TEST(TextTable, WithoutASchemaIsRefused) {
    TempDir dir;
    const std::string p = dir.write("lone.txt", "a,b\n");
    try {
        torvek::openTableFile(p);
        FAIL() << "opened without a schema";
    } catch (const EDatabaseError& e) {
        // The message starts with the table's path and names the schema by the table's stem with
        // .SCH in capitals.
        EXPECT_EQ(std::string(e.what()),
                  p + ": a text table needs its schema file lone.SCH beside it, and there is none");
    }
}

TEST(TextTable, TheSchemaIsFoundInAnyCase) {
    TempDir dir;
    dir.write("Kort.TXT", "1,2\r\n");
    // The stem differs in case as well as the extension, so matching the extension alone would not
    // find it.
    dir.write("KORT.sch",
              "[KORT]\nFILETYPE=VARYING\nField1=A,LONGINT,4,00,00\nField2=B,LONGINT,4,00,00\n");
    auto t = torvek::openTableFile((dir.path() / "Kort.TXT").string());
    EXPECT_EQ(t->recordCount(), 1u);
    EXPECT_EQ(t->info().codePage, 437);  // no character set: the session's default
}

// The error is only the part after the schema's path and a colon; the test adds that prefix.
struct BadSchema {
    const char* text;
    const char* error;
};

const BadSchema kBadSchemas[] = {
    {"[T]\nField1=A,CHAR,5\n", "the schema gives no FILETYPE (FIXED or VARYING)"},
    {"[T]\nFILETYPE=SIDEWAYS\nField1=A,CHAR,5\n",
     "the schema's file type 'SIDEWAYS' is neither FIXED nor VARYING"},
    {"[T]\nFILETYPE=VARYING\n", "the schema describes no fields"},
    {"[T]\nFILETYPE=VARYING\nField1=A,PICTURE,5\n",
     "field 1 of the schema has the unknown type 'PICTURE'"},
    {"[T]\nFILETYPE=VARYING\nField1=A,CHAR,0\n", "field 1 of the schema has the width '0'"},
    {"[T]\nFILETYPE=VARYING\nField1=A,CHAR,99999999999\n",
     "field 1 of the schema has the width '99999999999'"},
    {"[T]\nFILETYPE=VARYING\nField1=A,CHAR\n",
     "field 1 of the schema needs a name, a type and a width"},
    {"[T]\nFILETYPE=VARYING\nField1=A,CHAR,5\nField3=B,CHAR,5\n", "the schema has no field 2"},
    {"[T]\nFILETYPE=VARYING\nField1=A,CHAR,5\nField1=B,CHAR,5\n",
     "the schema describes field 1 twice"},
    {"[T]\nFILETYPE=VARYING\nSEPARATOR=;;\nField1=A,CHAR,5\n",
     "the schema's separator ';;' is not one character"},
    {"[T]\nFILETYPE=VARYING\njust words\n", "line 3 of the schema is not 'name = value'"},
};

TEST(TextTable, BadSchemasAreNamed) {
    for (const auto& c : kBadSchemas) {
        // A new folder for each case keeps one case's schema from being found by the next.
        TempDir dir;
        const std::string table = dir.write("t.txt", "x\n");
        const std::string schema = dir.write("t.sch", c.text);
        SCOPED_TRACE(c.text);
        try {
            torvek::openTableFile(table);
            // Unlike FAIL, this does not return from the test, so the remaining schemas are still
            // tried.
            ADD_FAILURE() << "opened";
        } catch (const torvek::CorruptTable& e) {
            // Here the path is the schema's, not the table's, since the fault lies in the schema.
            EXPECT_EQ(std::string(e.what()), schema + ": " + c.error);
        }
    }
}

TEST(TextTable, ValuesThatAreNotOfTheirTypeShowBlank) {
    TempDir dir;
    dir.write("v.sch",
              "[V]\nFILETYPE=VARYING\nField1=D,DATE,10\nField2=N,FLOAT,8\nField3=L,BOOL,1\n"
              "Field4=I,LONGINT,12\n");
    // A whole number too large for any integer (found by fuzzing) is no integer either.
    const std::string p =
        dir.write("v.txt", "02/30/2024,abc,maybe,5.1e28\n2024-02-29,1e3,Y,12.000\n");
    auto t = torvek::openTableFile(p);
    std::vector<uint8_t> rec(t->recordSize());
    t->readRecord(0, rec.data());
    // There is no 30 February, and 5.1e28 is far above the 64-bit limit of about 9.2e18. Each bad
    // value reads as null without failing the record.
    for (int f = 0; f < 4; ++f) EXPECT_TRUE(t->value(rec.data(), f).isNull()) << f;
    // The same columns with good values: a real leap day, an exponent, and 12.000, which is
    // accepted as the integer 12 because its fraction is zero.
    t->readRecord(1, rec.data());
    EXPECT_EQ(t->value(rec.data(), 0).i, torvek::daysFromCivil(2024, 2, 29));
    EXPECT_EQ(t->value(rec.data(), 1).f, 1000.0);
    EXPECT_EQ(t->value(rec.data(), 2).i, 1);
    EXPECT_EQ(t->value(rec.data(), 3).i, 12);
}

TEST(TextTable, AnyRecordDirectly) {
    // 1000 records with empty lines between some of them, read in a shuffled order.
    TempDir dir;
    dir.write("n.sch", "[N]\nFILETYPE=VARYING\nField1=Nr,LONGINT,6\nField2=Nafn,CHAR,20\n");
    std::string body;
    for (int i = 0; i < 1000; ++i) {
        // Each record holds its own position in both fields, so a read that lands on the wrong
        // record gives itself away.
        body += std::to_string(i) + ",\"Nafn " + std::to_string(i) + "\"\r\n";
        // Adds two empty lines, one CR LF and one bare LF, after records 0, 37, 74 and so on up to
        // 999. None of these 56 lines may count as a record.
        if (i % 37 == 0) body += "\r\n\n";
    }
    // Declared after the folder, the table is destroyed before the folder is removed.
    auto t = torvek::openTableFile(dir.write("n.txt", body));
    ASSERT_EQ(t->recordCount(), 1000u);
    std::vector<uint32_t> order(1000);
    for (uint32_t i = 0; i < 1000; ++i) order[i] = i;
    // The fixed seed repeats the same order on every run with the same standard library.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<uint8_t> rec(t->recordSize());
    size_t right = 0;
    for (uint32_t p : order) {
        t->readRecord(p, rec.data());
        // Adds one only when both fields match; counting gives one failure with a total instead of
        // up to a thousand messages.
        right += t->value(rec.data(), 0).i == p &&
                 toUtf8(t->value(rec.data(), 1).text) == "Nafn " + std::to_string(p);
    }
    EXPECT_EQ(right, 1000u);
    uint32_t seen = 0;
    // The sequential path must agree with direct reads: each position passed in has to match the
    // number in its record. The callback returns true to go on to the next record.
    t->scan(0, t->recordCount(), [&](uint32_t pos, const uint8_t* r) {
        seen += t->value(r, 0).i == pos;
        return true;
    });
    EXPECT_EQ(seen, 1000u);
}

}  // namespace
