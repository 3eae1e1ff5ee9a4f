// Reading particular corpus tables: Icelandic text in its code pages, level-7 types that
// dbfread cannot read, damaged headers that are worked around, what info() reports, and
// properties that hold for every table (positions, blanks, raw bytes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"
#include "tests/engine/support/dbase_test_util.h"
#include "tests/support/ValueText.h"

using namespace dbasetest;
using testsupport::valueText;
using torvek::Value;
using torvek::ValueKind;

namespace {

// Paths are given relative to the corpus root, so a test names a table as in
// "icelandic/folk850.dbf". With the options left out the table opens under the defaults, and the
// caller owns the result.
std::unique_ptr<torvek::TableFile> open(const std::string& rel,
                                        const torvek::OpenOptions& options = {}) {
    return torvek::openDbaseTable(kTables + "/" + rel, options);
}

// Finds a field by its exact, case-sensitive name after converting the stored name to UTF-8. The
// scan stops at the first match, so of two fields with one name the earlier is returned. A name
// that is not there throws instead of returning -1, so a mistyped expectation fails its test and
// is not used as an index.
int fieldIndex(const torvek::TableFile& t, const std::string& name) {
    const auto& defs = t.fields();
    for (size_t i = 0; i < defs.size(); ++i)
        if (torvek::toUtf8(defs[i].name) == name) return static_cast<int>(i);
    throw std::runtime_error("no field " + name);
}

// --- Icelandic text ---------------------------------------------------------------------

std::vector<std::vector<std::string>> allShown(torvek::TableFile& t) {
    // The result holds one row per record from allRecords and one string per field, in field
    // order. Since everything has gone through valueText, two tables with different bytes on disk
    // can be compared with a plain ==.
    std::vector<std::vector<std::string>> out;
    for (const auto& rec : allRecords(t)) {
        std::vector<std::string> row;
        for (int f = 0; f < static_cast<int>(t.fields().size()); ++f)
            row.push_back(valueText(t.value(rec.data(), f)));
        out.push_back(row);
    }
    return out;
}

// The two files hold the same rows under different code pages, so their raw bytes differ while the
// decoded text must not. Equality alone would also hold if both were decoded wrongly in the same
// way, which is why literal names are looked for afterwards.
TEST(DbaseIcelandic, TablesThatDeclareTheirCodePageDecodeAlike) {
    auto t850 = open("icelandic/folk850.dbf");
    auto t861 = open("icelandic/folk861.dbf");
    EXPECT_EQ(t850->info().codePage, 850);
    EXPECT_EQ(t861->info().codePage, 861);
    const auto rows850 = allShown(*t850);
    const auto rows861 = allShown(*t861);
    // Without a fixed count, two empty lists would compare equal and the next check would prove
    // nothing.
    ASSERT_EQ(rows850.size(), 300u);
    EXPECT_EQ(rows850, rows861) << "the same people written in two code pages";

    std::set<std::string> firstNames;
    const int nafn = fieldIndex(*t861, "NAFN");
    // The first name is what stands before the first space. If there is no space, find gives npos
    // and substr keeps the whole value. Cutting at a byte position is sound in UTF-8, where a
    // space byte never occurs inside a longer character.
    for (const auto& row : rows861)
        firstNames.insert(
            row[static_cast<size_t>(nafn)].substr(0, row[static_cast<size_t>(nafn)].find(' ')));
    for (const char* name : {"Þórður", "Guðrún", "Ævar", "Örn", "Ýr", "Sæunn", "Ásgeir", "Þóra"})
        EXPECT_TRUE(firstNames.count(name)) << name;
}

// The undeclared file is read three ways: with no hint it falls back to 437, and with either a
// default or an override of 861 it must match the declared 861 table exactly.
TEST(DbaseIcelandic, UndeclaredTableReadsAs437UnlessTold) {
    const int nafn = 1;
    auto t861 = open("icelandic/folk861.dbf");
    const auto want = allShown(*t861);

    auto dos = open("icelandic/folk437-861.dbf");
    EXPECT_EQ(dos->info().codePage, 437);
    EXPECT_EQ(dos->info().codePageSource, "default: no language driver recorded");
    const auto as437 = allShown(*dos);
    // The loop below uses one row number for both lists, so they must be equally long before it
    // starts.
    ASSERT_EQ(as437.size(), want.size());
    size_t thordur = 0;
    for (size_t r = 0; r < want.size(); ++r) {
        // rfind with position 0 is a "starts with" test, and the trailing space makes it match the
        // whole first name. The expected misreading follows from the bytes: Þ is 8D in code page
        // 861, which 437 shows as ì, ð is 8C, shown as î, and ó is A2 in both. So "Þórður" comes
        // out as "ìórîur".
        if (want[r][nafn].rfind("Þórður ", 0) == 0) {
            ++thordur;
            EXPECT_EQ(as437[r][nafn].rfind("ìórîur ", 0), 0u) << as437[r][nafn];
        }
    }
    // If no row matched, the loop would have passed without comparing anything.
    EXPECT_GT(thordur, 0u);

    torvek::OpenOptions defaultIs861;
    defaultIs861.defaultCodePage = 861;
    EXPECT_EQ(allShown(*open("icelandic/folk437-861.dbf", defaultIs861)), want);
    torvek::OpenOptions override861;
    override861.overrideCodePage = 861;
    EXPECT_EQ(allShown(*open("icelandic/folk437-861.dbf", override861)), want);
    // Overriding a table with the code page it already declares must change nothing.
    EXPECT_EQ(allShown(*open("icelandic/folk861.dbf", override861)), want);
}

// --- level 7 and other tables dbfread cannot read -----------------------------------------

struct Expect {
    const char* table;
    // Zero-based index into what allRecords returns, not the physical record number.
    size_t record;
    const char* field;
    // The text valueText gives for the value, so a null is written "null" and binary data starts
    // with "hex:".
    const char* value;
};

const Expect kExpected[] = {
    // Timestamps: big-endian doubles of milliseconds, day 1 = 0001-01-01.
    {"dbase/php-xbase/dBaseVII.dbf", 0, "DATETIME", "1800-01-01T01:01:01"},
    {"dbase/php-xbase/dBaseVII.dbf", 1, "DATETIME", "1970-01-01T00:00:00"},
    {"dbase/php-xbase/dBaseVII.dbf", 2, "DATETIME", "2020-02-20T20:20:20"},
    // Integers and autoincrements: big-endian with the sign bit inverted.
    {"dbase/php-xbase/dBaseVII.dbf", 0, "AUTO_INC", "0"},
    {"dbase/php-xbase/dBaseVII.dbf", 2, "AUTO_INC", "2"},
    {"dbase/php-xbase/dBaseVII.dbf", 0, "INTEGER", "1"},
    {"dbase/php-xbase/dBaseVII.dbf", 2, "LARGE_INT", "6"},
    {"dbase/php-xbase/dBaseVII.dbf", 0, "BLOB", "hex:717765"},  // "qwe"
    {"dbase/php-xbase/dBaseVII.dbf", 1, "BIRTHDAY", "1976-06-01"},
    {"dbase/php-xbase/dBaseVII.dbf", 2, "IS_MAN", "true"},
    {"dbase/php-xbase/dBaseVII.dbf", 1, "MONEY", "325.3200"},
    {"dbase/php-xbase/dBaseVII_ts.dbf", 0, "TS", "1900-01-01T00:00:00"},
    {"dbase/php-xbase/dBaseVII_ts.dbf", 8, "TS", "2000-01-10T00:00:00"},
    {"dbase/javadbf/inventory.dbf", 0, "Item ID", "1"},
    {"dbase/javadbf/inventory.dbf", 11, "Item ID", "12"},
    {"dbase/javadbf/inventory.dbf", 5, "Qty", "389"},
    {"dbase/javadbf/inventory.dbf", 3, "Description", "The Eagle Mug"},
    // The binary memo keeps its own 8-byte header (01 00 00 01, u32 length) before the GIF.
    {"dbase/javadbf/inventory.dbf", 0, "Picture", "hex:01000001cd36000047494638"},
    {"dbase/javadbf/inventory.dbf", 10, "Picture", "null"},
    {"dbase/infused-dbf/dbase_8c.dbf", 1, "Length CM", "228.0000"},
    {"dbase/infused-dbf/dbase_8c.dbf", 9, "ID", "10"},
    {"dbase/infused-dbf/dbase_8c.dbf", 0, "Description", "null"},  // its .dbt is missing
    {"dbase/javadbf/test_delete.dbf", 1, "FNAME", "suzy"},
    // Varchar: the real length is in the field's last byte.
    {"dbase/infused-dbf/dbase_32.dbf", 0, "NAME", "Bad Meets Evil"},
    // The header's record length is one short: the file is laid out by the fields.
    {"dbase/dbase-rs/stations_with_deleted.dbf", 0, "name", "Franconia-Springfield"},
    {"dbase/dbase-rs/stations_with_deleted.dbf", 4, "line", "red"},
    // No end mark after the descriptors.
    {"dbase/javadbf-bug77/continents_no_header_record_terminator.dbf", 0, "name", "North America"},
    {"dbase/javadbf-bug77/continents_no_header_record_terminator.dbf", 6, "name", "Antarctica"},
};

TEST(DbaseCorpusValues, HandCheckedValues) {
    for (const auto& e : kExpected) {
        SCOPED_TRACE(std::string(e.table) + " record " + std::to_string(e.record) + " " + e.field);
        auto t = open(e.table);
        const auto recs = allRecords(*t);
        // The next line indexes recs, so a short table has to stop the test here. That also ends
        // the loop, and later entries are then not checked.
        ASSERT_LT(e.record, recs.size());
        const Value v = t->value(recs[e.record].data(), fieldIndex(*t, e.field));
        EXPECT_EQ(valueText(v), e.value);
    }
}

TEST(DbaseCorpusValues, Level7Schema) {
    auto t = open("dbase/php-xbase/dBaseVII.dbf");
    const auto& d = t->fields();
    // Fields are compared by index, so the order here is the order in the table. Note that
    // LARGE_INT is expected as ftFloat, not as an integer type.
    const std::vector<std::pair<std::string, TFieldType>> want = {
        {"NAME", ftString},       {"BIRTHDAY", ftDate},   {"IS_MAN", ftBoolean},
        {"BIO", ftMemo},          {"MONEY", ftFloat},     {"IMAGE", ftMemo},
        {"AUTO_INC", ftAutoInc},  {"INTEGER", ftInteger}, {"LARGE_INT", ftFloat},
        {"DATETIME", ftDateTime}, {"BLOB", ftBlob},       {"DBASE_OLE", ftDBaseOle},
    };
    ASSERT_EQ(d.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(torvek::toUtf8(d[i].name), want[i].first);
        EXPECT_EQ(d[i].type, want[i].second) << want[i].first;
    }
    EXPECT_EQ(t->info().codePage, 866);
    EXPECT_EQ(t->info().codePageSource, "language driver DB866RU0");
    EXPECT_EQ(t->recordCount(), 3u);

    auto ts = open("dbase/php-xbase/dBaseVII_ts.dbf");
    // Of 15 physical records 9 are live, and the 6 deleted ones come first. Position 0 is
    // therefore physical index 6, and recNo counts from one, which gives 7.
    EXPECT_EQ(ts->recordCount(), 9u);
    EXPECT_EQ(ts->info().physicalRecords, 15u);
    EXPECT_EQ(ts->recNo(0), 7) << "the first six records are deleted";
}

// --- what info() says ---------------------------------------------------------------------

struct InfoCase {
    const char* table;
    const char* version;
    int codePage;
    const char* source;
    const char* memo;     // file name, "" for none
    const char* indexes;  // file names joined by ',', "" for none
    bool readOnly;
    const char* reason;  // part of readOnlyReason, "" when not read-only
    const char* note;    // part of one note, "" for no notes
};

// The rows separate what blocks writing from what is only reported: a missing memo file, a missing
// production index or a damaged header makes the table read-only, while an unknown language driver
// or a doubled field name just leaves a note.
const InfoCase kInfo[] = {
    {"dbase/dans-dbase3plus/cars.dbf", "dBASE III PLUS with memo", 437,
     "default: no language driver recorded", "cars.dbt", "", false, "", ""},
    {"dbase/dans-dbase5/cars.DBF", "dBASE IV / 5 with memo", 437, "language driver 0x1B",
     "cars.DBT", "", false, "", ""},
    {"dbase/infused-dbf-foxprodb/calls.dbf", "Visual FoxPro", 1252, "language driver 0x03",
     "calls.FPT", "calls.CDX", false, "", ""},
    {"dbase/infused-dbf/dbase_31.dbf", "Visual FoxPro with autoincrement", 1252,
     "language driver 0x03", "", "", true, "the production index dbase_31.CDX is missing",
     "production index dbase_31.CDX, which is missing"},
    // An index of the table's own name is kept up to date: nothing to tell.
    {"dbase/dbd-xbase/ndx-char.dbf", "dBASE III PLUS / IV / 5 without memo", 437,
     "default: no language driver recorded", "", "ndx-char.ndx", false, "", ""},
    {"dbase/infused-dbf/dbase_8c.dbf", "dBASE level 7 with memo", 437, "language driver DB437US0",
     "", "", true, "the memo file dbase_8c.DBT is missing", "dbase_8c.DBT is missing"},
    {"dbase/dans-exceptions/MISSMEMO.DBF", "dBASE III PLUS with memo", 437,
     "default: no language driver recorded", "", "", true, "the memo file MISSMEMO.DBT is missing",
     "MISSMEMO.DBT is missing"},
    {"dbase/infused-dbf/dbase_03_cyrillic.dbf", "dBASE III PLUS / IV / 5 without memo", 437,
     "default: unknown language driver 0xF0", "", "", false, "", "Unknown language driver 0xF0"},
    {"dbase/javadbf/gbk.dbf", "Visual FoxPro", 936, "language driver 0x7A", "", "", true,
     "the production index gbk.CDX is missing", "production index gbk.CDX, which is missing"},
    {"dbase/dbase-rs/stations_with_deleted.dbf", "dBASE III PLUS / IV / 5 without memo", 437,
     "default: no language driver recorded", "", "", true, "damaged", "read as 1017 bytes long"},
    {"dbase/infused-dbf/dbase_03.dbf", "dBASE III PLUS / IV / 5 without memo", 437,
     "default: no language driver recorded", "", "", false, "", "Two fields are named Point_ID"},
};

TEST(DbaseInfo, DescribesTheTable) {
    for (const auto& c : kInfo) {
        SCOPED_TRACE(c.table);
        TempDir dir;  // a writable copy, so that only the table itself can make it read-only
        auto t = torvek::openDbaseTable(copyTable(kTables + "/" + c.table, dir), {});
        const auto& i = t->info();
        EXPECT_EQ(i.format, "dBASE");
        EXPECT_EQ(i.version, c.version);
        EXPECT_EQ(i.codePage, c.codePage);
        EXPECT_EQ(i.codePageSource, c.source);
        // Only file names are compared, because the copy lies in a temporary folder whose path
        // changes. A memo file that is missing is expected as an empty path, the same as for a
        // table without one.
        EXPECT_EQ(i.memoFile.empty() ? "" : fs::path(i.memoFile).filename().string(), c.memo);
        std::string indexes;
        for (const auto& x : i.indexes)
            indexes += (indexes.empty() ? "" : ",") + fs::path(x).filename().string();
        EXPECT_EQ(indexes, c.indexes);
        EXPECT_EQ(i.readOnly, c.readOnly) << i.readOnlyReason;
        // An empty reason is found in any string, so this check says nothing for writable tables.
        // The exact comparison below covers them.
        EXPECT_NE(i.readOnlyReason.find(c.reason), std::string::npos) << i.readOnlyReason;
        if (!c.readOnly) {
            EXPECT_EQ(i.readOnlyReason, "");
        }
        std::string notes;
        // The notes are joined so that the expected text may stand in any one of them. A case with
        // an empty note is stricter and allows no notes at all.
        for (const auto& n : i.notes) notes += n + "\n";
        if (*c.note) {
            EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        } else {
            EXPECT_EQ(notes, "");
        }
    }
}

TEST(DbaseInfo, ReadOnlyOnRequestAndWhenNotWritable) {
    TempDir dir;
    const std::string path = copyTable(kTables + "/dbase/dans-dbase3plus/cars.dbf", dir);
    torvek::OpenOptions ro;
    // The file itself is still writable here, so the option alone must account for the result.
    ro.readOnly = true;
    auto t = torvek::openDbaseTable(path, ro);
    EXPECT_TRUE(t->info().readOnly);
    EXPECT_NE(t->info().readOnlyReason.find("opened read-only"), std::string::npos);
    EXPECT_EQ(t->info().physicalRecords, 4u);
    EXPECT_EQ(t->recordCount(), 3u);

    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Default options this time, so only the permission bits removed above can make the table
    // read-only.
    auto locked = torvek::openDbaseTable(path, {});
    EXPECT_TRUE(locked->info().readOnly);
    EXPECT_NE(locked->info().readOnlyReason.find("not writable"), std::string::npos);
}

// --- properties of every table ----------------------------------------------------------

std::vector<std::string> openableTables() {
    std::vector<std::string> out;
    for (const char* dir : {"dbase", "icelandic"}) {
        // A missing corpus folder fails the tests that need it, with its name, instead of
        // stopping the listing of every test.
        if (!fs::is_directory(fs::path(kTables) / dir)) {
            out.push_back((fs::path(kTables) / dir).string());
            continue;
        }
        for (const auto& e : fs::recursive_directory_iterator(fs::path(kTables) / dir)) {
            std::string ext = e.path().extension().string();
            for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".dbf") continue;
            // Opening is the test of whether a table belongs in the list, and the table is closed
            // again at once. Only io::Error means "skip this one"; an exception of another type
            // goes on to the caller.
            try {
                torvek::openDbaseTable(e.path().string(), {});
                out.push_back(e.path().string());
            } catch (const torvek::io::Error&) {
            }
        }
    }
    // Directory iteration has no defined order, so sorting keeps runs and their messages
    // comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// Positions are the records whose flag is not '*', in file order; the record number is
// the physical one; every record reads back its own bytes; a blank is a null value.
TEST(DbaseCorpusProperties, PositionsBytesAndBlanks) {
    const auto tables = openableTables();
    // Tables that fail to open are left out silently, so this floor catches a change that makes
    // many of them unreadable.
    EXPECT_GE(tables.size(), 55u);
    for (const auto& path : tables) {
        SCOPED_TRACE(path);
        auto t = torvek::openDbaseTable(path, {});
        const std::string file = readBytes(path);
        // The header length is a little-endian 16-bit number at offset 8: bytes 41 01 give 65 +
        // 256 = 321. The casts keep a byte above 7F from turning negative where char is signed.
        const size_t headerLength =
            static_cast<uint8_t>(file[8]) | (static_cast<uint8_t>(file[9]) << 8);
        const size_t rl = t->recordSize();
        // Zero-based physical indexes of the undeleted records, worked out from the file's own
        // bytes so that the table's answers are checked against an independent source.
        std::vector<uint32_t> live;
        for (uint32_t i = 0; i < t->info().physicalRecords; ++i)
            if (file[headerLength + i * rl] != '*') live.push_back(i);
        ASSERT_EQ(t->recordCount(), live.size());

        std::vector<uint8_t> buf(rl);
        for (uint32_t pos = 0; pos < live.size(); ++pos) {
            // Three numberings meet here. With the flags ' ', '*', ' ' live is {0, 2}, so position
            // 1 has recNo 3 and recordId 2, and positionOf(2) leads back to 1.
            EXPECT_EQ(t->recNo(pos), live[pos] + 1);
            EXPECT_EQ(t->recordId(pos), live[pos]);
            EXPECT_EQ(t->positionOf(live[pos]), pos);
            t->readRecord(pos, buf.data());
            // The comparison covers the whole record, deletion flag included, since recordSize
            // counts that byte.
            EXPECT_EQ(std::memcmp(buf.data(), file.data() + headerLength + live[pos] * rl, rl), 0);
        }
        for (uint32_t i = 0; i < t->info().physicalRecords; ++i)
            if (file[headerLength + i * rl] == '*') {
                EXPECT_EQ(t->positionOf(i), -1);
            }
        // The index just past the last record also answers -1, like a deleted one.
        EXPECT_EQ(t->positionOf(t->info().physicalRecords), -1);

        for (const auto& rec : allRecords(*t)) {
            for (int f = 0; f < static_cast<int>(t->fields().size()); ++f) {
                // A blob value can be null for a reason outside the record, such as the missing
                // memo file of dbase_8c.dbf, so isBlank and a null value need not agree there.
                if (isBlobFieldType(t->fields()[f].type)) continue;
                const Value v = t->value(rec.data(), f);
                EXPECT_EQ(t->isBlank(rec.data(), f), v.isNull())
                    << torvek::toUtf8(t->fields()[f].name);
                if (t->fields()[f].type == ftString && v.kind == ValueKind::Text) {
                    // Decoding the raw bytes must give exactly the value's text, so rawText and
                    // value have to agree on where the text ends.
                    EXPECT_EQ(t->codePage().decode(t->rawText(rec.data(), f)), v.text);
                }
            }
        }
    }
}

}  // namespace
