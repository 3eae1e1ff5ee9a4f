// Damaged copies of good corpus tables: each case changes a few bytes (or cuts the file)
// and says what must happen: a refusal naming the file and the fault, or an opening
// read-only with a note, or a clear error when the damaged value is read.
#include <gtest/gtest.h>

#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "tests/engine/support/dbase_test_util.h"

using namespace dbasetest;

namespace {

enum class Outcome {
    Refused,       // opening throws; the message names the table file
    ReadOnlyNote,  // opens read-only; a note holds the text
    ValueError,    // opens; reading the damaged value throws CorruptTable naming the table
                   // (and the memo file, when that is where the fault shows)
};

struct Damage {
    const char* description;
    const char* table;   // under the tables folder
    const char* target;  // "" = the table itself, else the companion's extension (".dbt")
    long offset;         // where the bytes go; -1 = cut the file to `cutTo` bytes
    std::string bytes;
    long cutTo;
    Outcome outcome;
    const char* expected;  // part of the message or note
    long offset2 = -1;     // a second patch, when one place is not enough
    std::string bytes2 = {};
};

// dans-dbase3plus/cars.dbf: header 225 bytes, records of 46 bytes (NAME C15 at 1, YEAR N4
// at 16, SEDAN L1 at 20, PROD_DATE D8 at 21, CC N7.3 at 29, DESCR M10 at 36), 4 records,
// memo pointer of record 1 at 225 + 36.
const char* kCars = "dbase/dans-dbase3plus/cars.dbf";
// dans-dbase4/MEMOTEST.DBF: dBASE IV memos, block size 512 at 20 in the .DBT; the
// second record's memo starts at block 1.
const char* kMemo4 = "dbase/dans-dbase4/MEMOTEST.DBF";
// go-foxpro-dbf/TEST.DBF with TEST.FPT (FoxPro memo blocks of 64 bytes).
const char* kFox = "dbase/go-foxpro-dbf/TEST.DBF";
// infused-dbf/dbase_31.dbf: Visual FoxPro, seven nullable fields in a 1-byte _NullFlags;
// the flags of field 1 (PRODUCTID) at 32 + 18, of field 2 (PRODUCTNAM) at 64 + 18.
const char* kVfp = "dbase/infused-dbf/dbase_31.dbf";

std::string u16le(unsigned v) { return le16s(v); }
std::string u32le(uint32_t v) { return le32s(v); }

const std::vector<Damage> kDamages = {
    {"record length shorter than the fields, file laid out by the fields", kCars, "", 10, u16le(40),
     0, Outcome::ReadOnlyNote, "the records are read as 46 bytes long"},
    {"record length shorter than the fields", kCars, "", 10, u16le(40), 0, Outcome::Refused,
     "the fields need 46 bytes per record but the header's record length is 40", 4, u32le(3)},
    {"record length 0", kCars, "", 10, u16le(0), 0, Outcome::Refused,
     "record length in the header is 0"},
    {"record length longer than the fields", kCars, "", 10, u16le(50), 0, Outcome::ReadOnlyNote,
     "longer than the fields need (46)"},
    {"record count larger than the file", kCars, "", 4, u32le(1000), 0, Outcome::ReadOnlyNote,
     "says 1000 records but the file holds only 4"},
    {"record count absurd", kCars, "", 4, u32le(0xFFFFFFFF), 0, Outcome::ReadOnlyNote,
     "says 4294967295 records but the file holds only 4"},
    {"record count smaller than the records present", kCars, "", 4, u32le(2), 0,
     Outcome::ReadOnlyNote, "holds 4 whole records but the header says 2"},
    {"header length past the end of the file", kCars, "", 8, u16le(60000), 0, Outcome::Refused,
     "header length (60000) runs past the end of the file (410 bytes)"},
    {"header length inside the main header", kCars, "", 8, u16le(16), 0, Outcome::Refused,
     "header length (16) is shorter than the header itself (32)"},
    {"header length cuts the field list", kCars, "", 8, u16le(200), 0, Outcome::ReadOnlyNote,
     "no end mark"},
    {"header length one byte more", kCars, "", 8, u16le(226), 0, Outcome::ReadOnlyNote,
     "The header length (226) does not fit the field descriptors, which end at 225"},
    {"header length one byte less", kCars, "", 8, u16le(224), 0, Outcome::ReadOnlyNote,
     "The header length (224) does not fit the field descriptors, which end at 225"},
    {"file cut inside the field list", kCars, "", -1, "", 100, Outcome::Refused,
     "runs past the end of the file"},
    {"file cut inside the main header", kCars, "", -1, "", 20, Outcome::Refused,
     "too short for a dBASE header"},
    {"file cut inside the third record", kCars, "", -1, "", 225 + 46 * 2 + 10,
     Outcome::ReadOnlyNote, "says 4 records but the file holds only 2"},
    {"date field 9 bytes wide", kCars, "", 32 * 4 + 16, "\x09", 0, Outcome::Refused,
     "field 4 (PROD_DATE) of type D is 9 bytes long (expected 8 or 10)"},
    {"logical field 2 bytes wide", kCars, "", 32 * 3 + 16, "\x02", 0, Outcome::Refused,
     "field 3 (SEDAN) of type L is 2 bytes long (expected 1)"},
    {"unknown field type", kCars, "", 32 + 11, "Z", 0, Outcome::ReadOnlyNote,
     "Field 1 (NAME) has a type this program does not know ('Z'); its values are shown as "
     "their bytes"},
    {"field of length 0", kCars, "", 32 + 16, std::string(1, '\0'), 0, Outcome::ReadOnlyNote,
     "Field 1 (NAME) has length 0; it is shown blank"},
    {"more decimals than digits", kCars, "", 64 + 17, "\x09", 0, Outcome::Refused,
     "field 2 (YEAR) has an impossible size 4.9"},
    {"unknown version byte", kCars, "", 0, "\x07", 0, Outcome::Refused,
     "unknown version byte 0x07"},
    {"encrypted", kCars, "", 15, "\x01", 0, Outcome::Refused, "encrypted"},
    {"transaction left open", kCars, "", 14, "\x01", 0, Outcome::ReadOnlyNote, "never finished"},
    {"memo pointer past the memo file", kCars, "", 225 + 36, "    999999", 0, Outcome::ValueError,
     "memo block 999999 is outside the memo file"},
    {"memo pointer not a number", kCars, "", 225 + 36, "     12ab ", 0, Outcome::ValueError,
     "memo pointer of field DESCR is not a number ('     12ab ')"},
    {"dBASE IV memo longer than its file", kMemo4, ".dbt", 512 + 4, u32le(100000), 0,
     Outcome::ValueError, "memo block 1 (99992 bytes) runs past the end of the memo file"},
    {"dBASE IV memo length below its header", kMemo4, ".dbt", 512 + 4, u32le(3), 0,
     Outcome::ValueError, "memo block 1 of MEMOTEST.DBT has an impossible length (3)"},
    {"dBASE IV memo file without block size", kMemo4, ".dbt", 20, u16le(0), 0,
     Outcome::ReadOnlyNote, "gives no block size"},
    {"dBASE IV memo file cut to 1 byte", kMemo4, ".dbt", -1, "", 1, Outcome::ReadOnlyNote,
     "gives no block size"},
    {"FoxPro memo longer than its file", kFox, ".fpt", 512 + 4, "\x7F\xFF\xFF\xFF", 0,
     Outcome::ValueError, "runs past the end of the memo file"},
    {"FoxPro memo file cut inside a block header", kFox, ".fpt", -1, "", 516, Outcome::ValueError,
     "is cut off by the end of the memo file"},
    {"system column bit on an ordinary field", kVfp, "", 64 + 18, "\x01", 0, Outcome::ReadOnlyNote,
     "Field 2 (PRODUCTNAM) is marked as a system column, which only _NullFlags is; it is shown"},
    {"more nullable fields than _NullFlags bits", kVfp, "", 64 + 18, "\x02", 0, Outcome::Refused,
     "the _NullFlags field has 8 bits but the fields need 9", 32 + 18, "\x0E"},
};

std::string companion(const std::string& table, const std::string& ext) {
    for (const auto& e : fs::directory_iterator(fs::path(table).parent_path())) {
        std::string got = e.path().extension().string();
        for (auto& c : got) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.path().stem() == fs::path(table).stem() && got == ext) return e.path().string();
    }
    return {};
}

TEST(DbaseCorrupt, EachDamageGivesAClearOutcome) {
    for (const auto& d : kDamages) {
        SCOPED_TRACE(d.description);
        TempDir dir;
        const std::string table = copyTable(kTables + "/" + d.table, dir);
        const std::string target = *d.target ? companion(table, d.target) : table;
        ASSERT_FALSE(target.empty());
        std::string bytes = readBytes(target);
        if (d.offset < 0) {
            bytes.resize(static_cast<size_t>(d.cutTo));
        } else {
            ASSERT_LE(d.offset + d.bytes.size(), bytes.size());
            bytes.replace(static_cast<size_t>(d.offset), d.bytes.size(), d.bytes);
        }
        if (d.offset2 >= 0)
            bytes.replace(static_cast<size_t>(d.offset2), d.bytes2.size(), d.bytes2);
        writeBytes(target, bytes);

        std::unique_ptr<torvek::TableFile> t;
        try {
            t = torvek::openDbaseTable(table, {});
        } catch (const torvek::io::Error& e) {
            const std::string msg = e.what();
            EXPECT_EQ(d.outcome, Outcome::Refused) << msg;
            EXPECT_EQ(msg.rfind(table + ": ", 0), 0u) << msg;
            EXPECT_NE(msg.find(d.expected), std::string::npos) << msg;
            continue;
        }
        if (d.outcome == Outcome::Refused) {
            ADD_FAILURE() << "opened";
            continue;
        }

        if (d.outcome == Outcome::ReadOnlyNote) {
            bool found = false;
            for (const auto& n : t->info().notes) found |= n.find(d.expected) != std::string::npos;
            EXPECT_TRUE(found) << "no note says: " << d.expected;
            EXPECT_TRUE(t->info().readOnly);
        }

        // Every value either reads or fails with a message naming the damaged file.
        std::string firstError;
        for (const auto& rec : allRecords(*t)) {
            for (int f = 0; f < static_cast<int>(t->fields().size()); ++f) {
                try {
                    (void)t->value(rec.data(), f);
                } catch (const torvek::CorruptTable& e) {
                    if (firstError.empty()) firstError = e.what();
                }
            }
        }
        if (d.outcome == Outcome::ValueError) {
            EXPECT_EQ(firstError.rfind(table + ": ", 0), 0u) << firstError;
            if (target != table) {
                EXPECT_NE(firstError.find(fs::path(target).filename().string()), std::string::npos)
                    << firstError;
            }
            EXPECT_NE(firstError.find(d.expected), std::string::npos) << firstError;
        }
    }
}

TEST(DbaseCorrupt, AShiftedHeaderLengthReadsTheRecordsWhereTheyAre) {
    // A header length that does not fit the descriptors would shift every record; the
    // records are read from where the descriptors end, as the deletion marks show, and
    // read the same as the undamaged table's. Zero padding after the descriptors is no
    // damage (Clipper's cars.DBF stores 226 for descriptors that end at 225).
    struct Case {
        const char* table;
        unsigned headerLength;
        bool damaged;
    } cases[] = {
        {kCars, 226, true},
        {kCars, 224, true},
        {"dbase/javadbf/countries.dbf", 0xFFFF, true},
        {"dbase/javadbf/countries.dbf", 962, true},
        {"dbase/dans-clipper5/cars.DBF", 226, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.headerLength));
        TempDir dir;
        const std::string original = kTables + "/" + c.table;
        const std::string table = copyTable(original, dir);
        std::string bytes = readBytes(table);
        bytes.replace(8, 2, u16le(c.headerLength));
        writeBytes(table, bytes);
        auto good = torvek::openDbaseTable(original, {true});
        auto t = torvek::openDbaseTable(table, {});
        EXPECT_EQ(t->info().readOnly, c.damaged);
        std::string notes;
        for (const auto& n : t->info().notes) notes += n + "\n";
        EXPECT_EQ(notes.find("does not fit the field descriptors") != std::string::npos, c.damaged)
            << notes;
        const auto want = allRecords(*good), got = allRecords(*t);
        ASSERT_EQ(got.size(), want.size());
        for (size_t r = 0; r < got.size(); ++r)
            for (int f = 0; f < static_cast<int>(t->fields().size()); ++f) {
                const auto a = t->value(got[r].data(), f), b = good->value(want[r].data(), f);
                EXPECT_TRUE(a.kind == b.kind && a.text == b.text && a.i == b.i && a.f == b.f &&
                            a.bytes == b.bytes)
                    << "record " << r << " field " << f;
            }
    }
}

TEST(DbaseCorrupt, AHeaderLengthOneTooLongOverADeletionMarkIsDamage) {
    // cars.dbf with every NAME starting with a space: read from one byte on, the records
    // would begin with spaces too, and the file's end mark would pass for the last byte
    // of the last record. The byte just before that start is the first deletion mark, so
    // the header length is damage, whichever mark it is.
    for (const char mark : {' ', '*'}) {
        SCOPED_TRACE(std::string(1, mark));
        TempDir dir;
        const std::string table = copyTable(kTables + "/" + kCars, dir);
        std::string bytes = readBytes(table);
        for (size_t r = 0; r < 4; ++r) bytes[225 + r * 46 + 1] = ' ';
        bytes[225] = mark;
        const std::string sound = dir.file("sound.dbf");
        writeBytes(sound, bytes);
        bytes.replace(8, 2, u16le(226));
        writeBytes(table, bytes);

        auto good = torvek::openDbaseTable(sound, {true});
        auto t = torvek::openDbaseTable(table, {});
        EXPECT_TRUE(t->info().readOnly);
        std::string notes;
        for (const auto& n : t->info().notes) notes += n + "\n";
        EXPECT_NE(notes.find("The header length (226) does not fit the field descriptors, which "
                             "end at 225"),
                  std::string::npos)
            << notes;
        const auto want = allRecords(*good), got = allRecords(*t);
        ASSERT_EQ(got.size(), want.size());
        for (size_t r = 0; r < got.size(); ++r) {
            EXPECT_EQ(got[r], want[r]) << "record " << r;
        }
    }
}

}  // namespace
