// Damaged copies of a good table (memo.db: 2 records of 254 bytes in one 2-KiB block; the
// first record's 555-byte memo in entry 63 of the small-blob block at 0x1000 of memo.mb).
// Every damage gives a CorruptTable error that names the table (and the blob file, when
// the damage is there) and what is wrong,
// at open or when the damaged value is read; none crashes or allocates by a bad count.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/paradox_support.h"
#include "tests/engine/support/pxlib_dump.h"

using namespace pxtest;

namespace {

enum class Target { Table, Blobs };

struct Damage {
    Target file;
    uint64_t offset;
    int byte;           // the new byte, or -1: cut the file to `offset` bytes
    const char* error;  // part of the message
};

const Damage kDamages[] = {
    // Fixed header.
    {Target::Table, 0x39, 0x02, "not a Paradox table (unknown file version 0x02)"},
    {Target::Table, 0x39, 0x0D, "unknown file version 0x0D"},
    {Target::Table, 0x04, 0x01, "this is a Paradox index file (type 1), not a table"},
    {Target::Table, 0x04, 0x09, "unknown file type 9"},
    {Target::Table, 0x05, 0x05, "the block size in the header is not valid (5 KiB)"},
    {Target::Table, 0x00, 0x00, "the record size in the header is 0"},
    {Target::Table, 0x00, 0xFF,
     "the record size in the header (255) does not match the fields (254 bytes)"},
    {Target::Table, 0x01, 0x08, "a record of 2302 bytes does not fit in a block of 2048 bytes"},
    {Target::Table, 0x03, 0x40, "the header size 16384 is larger than the file (4096 bytes)"},
    {Target::Table, 0x03, 0x00, "the header size 0 is too small"},
    {Target::Table, 0x21, 0x00, "the header gives 0 fields"},
    {Target::Table, 0x22, 0x01, "the header gives 258 fields"},
    {Target::Table, 0x23, 0x05, "the header gives 5 key fields for 2 fields"},
    // Field descriptors.
    {Target::Table, 0x78, 0x07, "field 1 has an invalid type 0x07 or size 4"},
    {Target::Table, 0x7B, 0x05, "field 2 has an invalid type 0x0C or size 5"},
    {Target::Table, 0x79, 0x08, "field 1 has an invalid type 0x16 or size 8"},
    // Block chain.
    {Target::Table, 0x0E, 0x07, "block 7 of the chain lies beyond the end of the file"},
    {Target::Table, 0x800, 0x01, "the block chain runs in a loop at block 1"},
    {Target::Table, 0x804, 0x05, "block 1 gives an invalid amount of data (5)"},
    {Target::Table, 0x805, 0x10, "block 1 gives an invalid amount of data (4350)"},
    // Blob descriptor of the first record.
    {Target::Table, 0x8FA, 0x40, "names entry 64 of a block that has 64"},
    {Target::Table, 0x8FA, 0x3E, "entry 62 of the block at offset 4096 is not in use"},
    {Target::Table, 0x8FB, 0x11, "points at offset 4352, which is not a blob block"},
    {Target::Table, 0x8FB, 0x00, "points at offset 0, which is not a blob block"},
    {Target::Table, 0x8FC, 0x01, "runs past the end of the blob file"},
    {Target::Table, 0x8FE, 0x2C, "holds 555 bytes, its record says 556"},
    // Blob file.
    {Target::Blobs, 0x0000, 0x07, "not a Paradox blob file (bad header block)"},
    {Target::Blobs, 0x1000, 0x05,
     "the block at offset 4096 is not a block of small blobs (type 5)"},
    {Target::Blobs, 0x1148, 0xFF,
     "the blob in entry 63 at offset 4096 holds 4075 bytes, its record says 555"},
    {Target::Blobs, 0x1147, 0xFF, "the blob in entry 63 at offset 4096 runs past its block"},
    // Files cut short.
    {Target::Table, 0x50, -1, "the file is too short to be a Paradox table (80 bytes)"},
    {Target::Table, 0x700, -1, "the header size 2048 is larger than the file (1792 bytes)"},
    {Target::Table, 0x900, -1, "block 1 holds records past the end of the file"},
    {Target::Blobs, 0x800, -1, "the blob file is too short (2048 bytes)"},
    {Target::Blobs, 0x1100, -1, "runs past the end of the blob file"},
};

// Opens the table and reads every value of every record.
void readEverything(const std::string& path) {
    auto t = torvek::openTableFile(path);
    std::vector<uint8_t> rec(t->recordSize());
    for (uint32_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, rec.data());
        for (int f = 0; f < static_cast<int>(t->fields().size()); ++f) t->value(rec.data(), f);
    }
    t->scan(0, t->recordCount(), [](uint32_t, const uint8_t*) { return true; });
}

TEST(ParadoxCorrupt, TheGoodCopyReads) {
    TempDir dir;
    EXPECT_NO_THROW(readEverything(dir.copyTable(corpus("paradox/paradoxdriver-fields/memo.db"))));
}

TEST(ParadoxCorrupt, EachDamageIsNamed) {
    for (const auto& d : kDamages) {
        TempDir dir;
        const std::string db = dir.copyTable(corpus("paradox/paradoxdriver-fields/memo.db"));
        const std::string damaged =
            d.file == Target::Table ? db : (dir.path() / "memo.mb").string();
        if (d.byte < 0)
            fs::resize_file(damaged, d.offset);
        else
            patchByte(damaged, d.offset, static_cast<uint8_t>(d.byte));
        SCOPED_TRACE(fs::path(damaged).filename().string() + " at " + std::to_string(d.offset));
        try {
            readEverything(db);
            ADD_FAILURE() << "no error, expected: " << d.error;
        } catch (const torvek::CorruptTable& e) {
            const std::string msg = e.what();
            // Every message starts with the table; a blob's names the blob file too.
            EXPECT_EQ(msg.rfind(db + ": ", 0), 0u) << msg;
            if (d.file == Target::Blobs) {
                EXPECT_NE(msg.find(damaged + ": "), std::string::npos) << msg;
            }
            EXPECT_NE(msg.find(d.error), std::string::npos) << msg;
        }
    }
}

TEST(ParadoxCorrupt, TheBlockChainDecidesTheRecordCount) {
    // memo.db's one block holds 2 records; whatever the header's count says, both are
    // shown, the disagreement is a note and the table cannot be changed.
    struct Case {
        uint64_t offset;
        uint8_t byte;
        const char* note;
    } cases[] = {
        {0x06, 0x01, "the header gives 1 records but the blocks hold 2; all 2 are shown"},
        {0x06, 0x05, "the header gives 5 records but the blocks hold 2; all 2 are shown"},
        {0x06, 0x00, "the header gives 0 records but the blocks hold 2; all 2 are shown"},
        {0x09, 0xFF, "the header gives 4278190082 records but the blocks hold 2; all 2 are shown"},
    };
    auto good = torvek::openTableFile(corpus("paradox/paradoxdriver-fields/memo.db"));
    std::vector<uint8_t> want(good->recordSize()), got(good->recordSize());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        TempDir dir;
        const std::string db = dir.copyTable(corpus("paradox/paradoxdriver-fields/memo.db"));
        patchByte(db, c.offset, c.byte);
        auto t = torvek::openTableFile(db);
        t->settleRecordCount();
        ASSERT_EQ(t->recordCount(), 2u);
        EXPECT_EQ(t->info().physicalRecords, 2u);
        for (uint32_t pos = 0; pos < 2; ++pos) {
            good->readRecord(pos, want.data());
            t->readRecord(pos, got.data());
            EXPECT_EQ(got, want);
        }
        const auto& notes = t->info().notes;
        EXPECT_NE(std::find(notes.begin(), notes.end(), c.note), notes.end());
        EXPECT_TRUE(t->info().readOnly);
        EXPECT_NE(t->writeRefusal().find(c.note), std::string::npos) << t->writeRefusal();
    }
}

TEST(ParadoxCorrupt, AHeaderSizePastTheDataIsNeverSilent) {
    // A header size larger than the true one reads the blocks from the wrong place. When
    // the file has no room left for the blocks the header counts, the table is refused;
    // a smaller shift in a level-4 or later table, whose header is a whole number of 2-KiB
    // units, is a note, and so is the record count the shifted blocks then disagree with.
    // AREACODE.DB: level 3.0, 1-KiB blocks, 27 of them, header 0xEA bytes. AREACODES.DB:
    // level 7, 2-KiB blocks, 4 of them, header 0x800 bytes, 370 records.
    struct Case {
        const char* table;
        uint16_t headerSize;
        const char* error;  // nullptr: opens read-only with the notes
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {"paradox/paradoxdriver-areas/AREACODE.DB",
         0x08EA,
         "the header size 2282 leaves room for only 25 of the 27 blocks the header gives",
         {}},
        {"paradox/paradoxdriver-areas/AREACODE.DB",
         0x24EA,
         "the header size 9450 leaves room for only 18 of the 27 blocks the header gives",
         {}},
        {"paradox/paradoxdriver-db/AREACODES.DB",
         0x6100,
         "the header size 24832 leaves room for only 3 of the 4 blocks the header gives",
         {}},
        {"paradox/paradoxdriver-db/AREACODES.DB",
         0x0900,
         nullptr,
         {"the header size 2304 is larger than its contents need (2048); the records may not "
          "be read from where they are",
          "the header gives 370 records but the blocks hold 1; all 1 are shown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.headerSize));
        TempDir dir;
        const std::string db = dir.copyTable(corpus(c.table));
        patchByte(db, 0x02, static_cast<uint8_t>(c.headerSize & 0xFF));
        patchByte(db, 0x03, static_cast<uint8_t>(c.headerSize >> 8));
        if (c.error) {
            try {
                readEverything(db);
                ADD_FAILURE() << "no error, expected: " << c.error;
            } catch (const torvek::CorruptTable& e) {
                EXPECT_EQ(std::string(e.what()), db + ": " + c.error);
            }
            continue;
        }
        auto t = torvek::openTableFile(db);
        t->settleRecordCount();
        const auto& notes = t->info().notes;
        for (const auto& n : c.notes)
            EXPECT_NE(std::find(notes.begin(), notes.end(), n), notes.end()) << n;
        EXPECT_TRUE(t->info().readOnly);
        EXPECT_FALSE(t->writeRefusal().empty());
    }
}

TEST(ParadoxCorrupt, AHeaderWrittenLargerThanNeededIsNoDamage) {
    // Some writers size the header as if every field name took its longest form, so that it
    // ends one or more 2-KiB units past its contents; the blocks follow it as usual. Copies
    // of real tables padded that way (the bytes between the contents and the blocks zero)
    // read record for record as the originals, with no note and no read-only reason, and
    // pxlib reads them the same.
    struct Case {
        const char* table;
        size_t pad;
    } cases[] = {
        {"paradox/ucd-pdox40/MWINPUT.DB", 0x800},            // level 4, 47 fields, 4-KiB blocks
        {"paradox/paradoxdriver-geog/tblsttes.DB", 0x1000},  // level 7, 16-KiB blocks
        {"paradox/paradoxdriver-db/AREACODES.DB", 0x800},    // level 7, 2-KiB blocks, keyed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const std::string db = dir.copyTable(corpus(c.table));
        auto original = torvek::openTableFile(db, {});
        original->settleRecordCount();
        const uint32_t count = original->recordCount();
        std::vector<std::vector<uint8_t>> records(count,
                                                  std::vector<uint8_t>(original->recordSize()));
        for (uint32_t pos = 0; pos < count; ++pos) original->readRecord(pos, records[pos].data());
        const bool wasReadOnly = original->info().readOnly;
#ifdef TORVEK_PX_ORACLE
        const pxoracle::Dump pxlibBefore = pxoracle::pxlibDump(db);
        ASSERT_EQ(pxlibBefore.status, 0);
#endif
        original.reset();

        std::string bytes = readFile(db);
        const size_t headerSize = static_cast<uint8_t>(bytes[2]) |
                                  (static_cast<size_t>(static_cast<uint8_t>(bytes[3])) << 8);
        bytes.insert(headerSize, c.pad, '\0');
        bytes[2] = static_cast<char>((headerSize + c.pad) & 0xFF);
        bytes[3] = static_cast<char>((headerSize + c.pad) >> 8);
        writeFile(db, bytes);

        auto t = torvek::openTableFile(db);
        t->settleRecordCount();
        ASSERT_EQ(t->recordCount(), count);
        std::vector<uint8_t> got(t->recordSize());
        for (uint32_t pos = 0; pos < count; ++pos) {
            t->readRecord(pos, got.data());
            EXPECT_EQ(got, records[pos]) << pos;
        }
        for (const auto& n : t->info().notes)
            EXPECT_EQ(n.find("header size"), std::string::npos) << n;
        EXPECT_EQ(t->info().readOnly, wasReadOnly) << t->info().readOnlyReason;
#ifdef TORVEK_PX_ORACLE
        const pxoracle::Dump pxlibAfter = pxoracle::pxlibDump(db);
        EXPECT_EQ(pxlibAfter.status, 0);
        EXPECT_EQ(pxlibAfter.out, pxlibBefore.out);
#endif
    }
}

TEST(ParadoxCorrupt, AMissingBlobFileIsRefused) {
    TempDir dir;
    const std::string db = dir.copyTable(corpus("paradox/paradoxdriver-fields/memo.db"));
    fs::remove(dir.path() / "memo.mb");
    try {
        torvek::openTableFile(db);
        FAIL() << "opened without its blob file";
    } catch (const torvek::io::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  db + ": the blob file memo.MB that holds its memo and blob fields is missing");
    }
}

TEST(ParadoxCorrupt, ATextFileIsNoTable) {
    TempDir dir;
    const std::string p = dir.write("notes.db", std::string(200, 'x'));
    try {
        torvek::openTableFile(p);
        FAIL() << "opened a text file";
    } catch (const torvek::CorruptTable& e) {
        EXPECT_EQ(std::string(e.what()), p + ": not a Paradox table (unknown file version 0x78)");
    }
}

}  // namespace
