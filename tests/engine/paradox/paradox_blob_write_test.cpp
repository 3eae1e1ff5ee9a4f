// Storing memo and blob values of Paradox tables: values that fit the leader stay in the
// record, longer ones go to the blob file (.MB) in shared or own blocks; replaced and
// deleted values are freed and their space used again. Every result is read back by a
// fresh open, checked against the raw bytes of the blob file and compared with pxlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/File.h"
#include "engine/io/Journal.h"
#include "engine/paradox/ParadoxBlobFile.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/table/Errors.h"
#include "tests/engine/support/paradox_write_support.h"

using namespace pxwrite;
using pxtest::corpus;
using pxtest::TempDir;
using torvek::Value;
using torvek::io::MemFileSystem;
namespace fs = std::filesystem;

namespace {

// A copy of a table with its blob file and primary index, without secondary indexes
// (which this program does not keep up to date, so their presence stops every change).
std::string copyForWriting(const TempDir& dir, const std::string& table) {
    const std::string path = dir.copyTable(table);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        std::string ext = entry.path().extension().string();
        if (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'x' || ext[1] == 'Y' || ext[1] == 'y'))
            fs::remove(entry.path());
    }
    return path;
}

std::string mbOf(const std::string& db) {
    for (const char* ext : {".mb", ".MB"}) {
        const std::string p = fs::path(db).replace_extension(ext).string();
        if (fs::exists(p)) return p;
    }
    ADD_FAILURE() << "no blob file beside " << db;
    return {};
}

// Text of `n` characters (letters, digits and inner spaces and line breaks), different
// for each seed.
std::u16string memoText(size_t n, int seed) {
    std::u16string s(n, u'a');
    for (size_t i = 0; i < n; ++i) {
        const unsigned k = unsigned(seed * 131 + i * 7 + i / 97) % 40;
        s[i] = k < 26   ? char16_t(u'a' + k)
               : k < 36 ? char16_t(u'0' + k - 26)
               : k < 39 ? u' '
                        : u'\n';
    }
    if (n) s[n - 1] = u'.';
    if (n) s[0] = u'M';
    return s;
}

std::string bytesOf(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((seed * 37 + i * 11 + i / 251) & 0xFF);
    return s;
}

bool same(const Value& a, const Value& b) {
    return a.kind == b.kind && a.text == b.text && a.bytes == b.bytes && a.i == b.i;
}

int fieldIndex(torvek::TableFile& t, const char* name) {
    for (size_t i = 0; i < t.fields().size(); ++i)
        if (torvek::toUtf8(t.fields()[i].name) == name) return int(i);
    ADD_FAILURE() << "no field " << name;
    return 0;
}

struct Descriptor {
    uint32_t where = 0, length = 0;
    uint16_t mod = 0;
};

Descriptor descriptorOf(torvek::TableFile& t, uint32_t pos, int field) {
    std::vector<uint8_t> rec(t.recordSize());
    t.readRecord(pos, rec.data());
    const auto& d = t.fields()[size_t(field)];
    const size_t end = fieldOffset(t, size_t(field)) + size_t(d.width);
    const std::vector<uint8_t> desc(rec.begin() + end - 10, rec.begin() + end);
    return {le32At(desc, 0), le32At(desc, 4), le16At(desc, 8)};
}

Value valueAt(torvek::TableFile& t, uint32_t pos, int field) {
    std::vector<uint8_t> rec(t.recordSize());
    t.readRecord(pos, rec.data());
    return t.value(rec.data(), field);
}

// Where a value of `length` bytes must be: in the record (0), a shared block (3) or an
// own block (2) of the given units.
void expectPlaced(const Descriptor& d, size_t leader, const std::vector<uint8_t>& mb) {
    if (d.length <= leader) {
        EXPECT_EQ(d.where, 0u);
        EXPECT_EQ(d.mod, 0);
        return;
    }
    const size_t off = d.where & 0xFFFFFF00u;
    ASSERT_LT(off, mb.size());
    if (d.length > 2048) {
        EXPECT_EQ(d.where & 0xFF, 0xFFu) << d.length << " bytes";
        EXPECT_EQ(mb[off], 2);
        EXPECT_EQ(le16At(mb, off + 1), (d.length + 9 + 4095) / 4096);
    } else {
        EXPECT_LT(d.where & 0xFF, 64u) << d.length << " bytes";
        EXPECT_EQ(mb[off], 3);
    }
    EXPECT_EQ(d.mod, le16At(mb, 3)) << "the newest blob carries the header's count";
}

// Memo values of every length class through the cursor: blank, in the leader, at its
// edge, shared blocks up to and at the threshold, own blocks of one and many units.
TEST(ParadoxBlobWrite, MemosOfEveryLengthRoundTripThroughTheCursor) {
    struct Case {
        const char* table;
        const char* field;
        int record;
    };
    const Case cases[] = {
        {"paradox/paradoxdriver-fields/memo.db", "MEMO", 0},      // leader 240
        {"paradox/paradoxdriver-db/CUSTOMER.DB", "Comments", 2},  // leader 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const std::string path = copyForWriting(dir, corpus(c.table));
        const std::string mbPath = mbOf(path);
        size_t leader = 0;
        {
            auto t = torvek::openTableFile(path, {true});
            leader = size_t(t->fields()[size_t(fieldIndex(*t, c.field))].width) - 10;
        }
        const size_t lengths[] = {1,    leader, leader + 1, 2047,   2048, 2049,
                                  4087, 4088,   20000,      100000, 0};
        int seed = 0;
        for (size_t n : lengths) {
            SCOPED_TRACE(std::to_string(n) + " characters");
            const std::u16string text = memoText(n, ++seed);
            {
                TTable t;
                t.SetTableName(path);
                t.Open();
                ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
                t.First();
                t.MoveBy(c.record);
                const int f = t.FieldByName(torvek::fromUtf8(c.field))->Index();
                t.Edit();
                t.SetFieldText(f, text);
                t.Post();
                EXPECT_EQ(t.Fields(f)->AsString(), text);
            }
            auto t = torvek::openTableFile(path, {true});
            const int f = fieldIndex(*t, c.field);
            const Value v = valueAt(*t, uint32_t(c.record), f);
            if (n == 0) {
                EXPECT_TRUE(v.isNull());
            } else {
                ASSERT_EQ(v.kind, torvek::ValueKind::Text);
                EXPECT_TRUE(v.text == text);
            }
            const auto mb = fileBytes(mbPath);
            const Descriptor d = descriptorOf(*t, uint32_t(c.record), f);
            EXPECT_EQ(d.length, n);
            expectPlaced(d, leader, mb);
            expectBlobFileMatches(*t, mb);
        }
        expectPxlibAgrees(path);
    }
}

// Binary, OLE and graphic values (through the table interface: the cursor edits text):
// a picture is stored after its 8-byte header and read back without it.
TEST(ParadoxBlobWrite, BinaryOleAndGraphicValuesRoundTrip) {
    TempDir dir;
    const std::string path =
        copyForWriting(dir, std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db");
    struct Case {
        uint32_t record;
        const char* field;
        std::string bytes;
    };
    std::string image = bytesOf(6000, 4);
    image.replace(0, 2, "BM");
    const Case cases[] = {
        {0, "Gogn", bytesOf(5000, 1)},    // in the record before: now an own block
        {0, "Hlutur", bytesOf(100, 2)},   // blank before: a shared block
        {0, "Mynd", image},               // a picture of two units with its header
        {1, "Mynd", "BMtiny"},            // replaces a picture: a shared block
        {1, "Gogn", bytesOf(10, 3)},      // replaces a shared blob with one in the record
        {2, "Gogn", ""},                  // an own block blanked
        {2, "Hlutur", bytesOf(2049, 5)},  // the record's value replaced by an own block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + " " + c.field);
        {
            auto t = torvek::openTableFile(path);
            torvek::RecordEdit e;
            e.rec.resize(t->recordSize());
            t->readRecord(c.record, e.rec.data());
            t->setValue(e, fieldIndex(*t, c.field),
                        c.bytes.empty() ? Value::null() : Value::ofBytes(c.bytes));
            ASSERT_EQ(t->changeRefusal(torvek::ChangeKind::Update, c.record, &e), "");
            t->update(c.record, e);
        }
        auto t = torvek::openTableFile(path, {true});
        const int f = fieldIndex(*t, c.field);
        const Value v = valueAt(*t, c.record, f);
        if (c.bytes.empty()) {
            EXPECT_TRUE(v.isNull());
        } else {
            EXPECT_EQ(v.bytes, c.bytes);
        }
        const Descriptor d = descriptorOf(*t, c.record, f);
        const bool picture = std::string(c.field) == "Mynd";
        EXPECT_EQ(d.length, c.bytes.empty() ? 0 : c.bytes.size() + (picture ? 8 : 0));
        if (picture) {
            // The header before the image, as the pictures of the corpus have it.
            const auto mb = fileBytes(mbOf(path));
            const size_t off = d.where & 0xFFFFFF00u;
            const size_t data = (d.where & 0xFF) == 0xFF
                                    ? off + 9
                                    : off + mb.at(off + 12 + 5 * (d.where & 0xFF)) * 16u;
            EXPECT_EQ(le32At(mb, data), 0x00010000u);
            EXPECT_EQ(le32At(mb, data + 4), c.bytes.size());
        }
        expectBlobFileMatches(*t, fileBytes(mbOf(path)));
    }
    // Values read and written back unchanged are stored unchanged.
    {
        auto t = torvek::openTableFile(path);
        for (uint32_t r = 0; r < t->recordCount(); ++r) {
            torvek::RecordEdit e;
            e.rec.resize(t->recordSize());
            t->readRecord(r, e.rec.data());
            std::vector<Value> before;
            for (int f = 1; f < 4; ++f) before.push_back(t->value(e.rec.data(), f));
            for (int f = 1; f < 4; ++f) t->setValue(e, f, before[size_t(f - 1)]);
            t->update(r, e);
            for (int f = 1; f < 4; ++f)
                EXPECT_TRUE(same(valueAt(*t, r, f), before[size_t(f - 1)])) << r << " " << f;
        }
        expectBlobFileMatches(*t, fileBytes(mbOf(path)));
    }
    expectPxlibAgrees(path);
}

// A picture small enough for a field's leader stays in the record with its header, and
// reads back as the image alone.
TEST(ParadoxBlobWrite, APictureThatFitsTheLeaderStaysInTheRecord) {
    TempDir dir;
    const std::string path = copyForWriting(dir, corpus("paradox/paradoxdriver-hist/fields.db"));
    const auto mbBefore = fileBytes(mbOf(path));
    const std::string image = "BM" + bytesOf(40, 7);
    {
        auto t = torvek::openTableFile(path);
        torvek::RecordEdit e;
        e.rec.resize(t->recordSize());
        t->readRecord(0, e.rec.data());
        t->setValue(e, fieldIndex(*t, "G240"), Value::ofBytes(image));
        t->update(0, e);
    }
    auto t = torvek::openTableFile(path, {true});
    EXPECT_EQ(valueAt(*t, 0, fieldIndex(*t, "G240")).bytes, image);
    EXPECT_EQ(descriptorOf(*t, 0, fieldIndex(*t, "G240")).length, image.size() + 8);
    EXPECT_EQ(fileBytes(mbOf(path)), mbBefore);
}

// Replacing a value again and again reuses the space the previous values left: the blob
// file stops growing once it holds the largest two values side by side.
TEST(ParadoxBlobWrite, RepeatedReplacesReuseFreedSpace) {
    TempDir dir;
    const std::string path = copyForWriting(dir, corpus("paradox/paradoxdriver-fields/memo.db"));
    const std::string mbPath = mbOf(path);
    const size_t cycle[] = {3000, 9000, 500, 100, 15000, 2048, 0, 40000, 240, 241};
    std::vector<uint64_t> sizeAfterCycle;
    auto t = torvek::openTableFile(path);
    int seed = 0;
    for (int round = 0; round < 5; ++round) {
        for (size_t n : cycle) {
            SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(n));
            std::string text;
            ASSERT_TRUE(t->codePage().encode(memoText(n, ++seed), text));
            for (uint32_t r : {0u, 1u}) {
                torvek::RecordEdit e;
                e.rec.resize(t->recordSize());
                t->readRecord(r, e.rec.data());
                t->setValue(e, 1, Value::ofText(memoText(n + r * 37, seed)));
                t->update(r, e);
            }
            expectBlobFileMatches(*t, fileBytes(mbPath));
        }
        sizeAfterCycle.push_back(fs::file_size(mbPath));
    }
    for (size_t i = 2; i < sizeAfterCycle.size(); ++i)
        EXPECT_EQ(sizeAfterCycle[i], sizeAfterCycle[1]) << "cycle " << i;
    // Two records, two values of at most 40000 bytes each, the old ones while replaced.
    EXPECT_LE(sizeAfterCycle.back(), 4096u * (1 + 4 * 10 + 2));
    t.reset();
    expectPxlibAgrees(path);
}

// Deleting records frees their blobs: an own block becomes free with its units, a shared
// block's entries are cleared and the block turns free with its last entry, and neighbouring
// free blocks make one run. The next value takes the run instead of growing the file.
TEST(ParadoxBlobWrite, DeletingFreesBlobsAndTheSpaceIsUsedAgain) {
    TempDir dir;
    const std::string path = copyForWriting(dir, corpus("paradox/paradoxdriver-db/CUSTOMER.DB"));
    const std::string mbPath = mbOf(path);
    const auto sizeBefore = fs::file_size(mbPath);
    auto t = torvek::openTableFile(path);
    const int f = fieldIndex(*t, "Comments");
    // Records 1 and 4 are in the shared block at 4096, record 3 in the 14 units at 8192.
    for (uint32_t r : {4u, 3u}) {
        ASSERT_EQ(t->changeRefusal(torvek::ChangeKind::Delete, r, nullptr), "");
        t->remove(r);
        expectBlobFileMatches(*t, fileBytes(mbPath));
    }
    auto mb = fileBytes(mbPath);
    EXPECT_EQ(mb[8192], 4);
    EXPECT_EQ(le16At(mb, 8193), 14);
    EXPECT_EQ(mb[4096], 3);  // still holds the first record's memo and another one
    // The rest of the shared block's values go with their records (or a blank value).
    for (uint32_t r = t->recordCount(); r-- > 0;) {
        const Descriptor d = descriptorOf(*t, r, f);
        if (d.length <= 100) continue;
        torvek::RecordEdit e;
        e.rec.resize(t->recordSize());
        t->readRecord(r, e.rec.data());
        t->setValue(e, f, Value::null());
        t->update(r, e);
    }
    mb = fileBytes(mbPath);
    const auto blocks = mbBlocks(mb);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].off, 4096u);
    EXPECT_EQ(blocks[1].type, 4);
    EXPECT_EQ(blocks[1].units, 15);
    // A value of 15 units takes the whole run, a small one then the end of the file.
    torvek::RecordEdit e;
    e.rec.resize(t->recordSize());
    t->readRecord(0, e.rec.data());
    t->setValue(e, f, Value::ofText(memoText(15 * 4096 - 9, 1)));
    t->update(0, e);
    EXPECT_EQ(descriptorOf(*t, 0, f).where, 4096u | 0xFF);
    EXPECT_EQ(fs::file_size(mbPath), sizeBefore);
    t->readRecord(1, e.rec.data());
    t->setValue(e, f, Value::ofText(memoText(700, 2)));
    t->update(1, e);
    EXPECT_EQ(descriptorOf(*t, 1, f).where, uint32_t(sizeBefore) | 63);
    EXPECT_EQ(fs::file_size(mbPath), sizeBefore + 4096);
    expectBlobFileMatches(*t, fileBytes(mbPath));
    t.reset();
    expectPxlibAgrees(path);
}

// A record stored with another record's descriptor (a record copied whole) gets a blob of
// its own: no two records share one, and deleting either leaves the other whole.
TEST(ParadoxBlobWrite, ACopiedRecordGetsItsOwnBlobs) {
    TempDir dir;
    const std::string path =
        copyForWriting(dir, std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db");
    auto t = torvek::openTableFile(path);
    for (uint32_t from : {1u, 2u}) {
        torvek::RecordEdit e;
        e.rec.resize(t->recordSize());
        t->readRecord(from, e.rec.data());
        t->append(e);
    }
    expectBlobFileMatches(*t, fileBytes(mbOf(path)));
    std::vector<std::vector<Value>> copies;
    for (uint32_t r : {3u, 4u}) {
        copies.emplace_back();
        for (int f = 1; f < 4; ++f) {
            copies.back().push_back(valueAt(*t, r, f));
            EXPECT_TRUE(same(copies.back().back(), valueAt(*t, r - 2, f))) << r << " " << f;
        }
    }
    t->remove(2);
    t->remove(1);
    for (uint32_t r : {1u, 2u})
        for (int f = 1; f < 4; ++f)
            EXPECT_TRUE(same(valueAt(*t, r, f), copies[r - 1][size_t(f - 1)])) << r << " " << f;
    expectBlobFileMatches(*t, fileBytes(mbOf(path)));
}

// A new key moves the record; its descriptors move with it and the blob file is untouched.
TEST(ParadoxBlobWrite, AKeyChangeMovesTheDescriptorsAndLeavesTheBlobFile) {
    TempDir dir;
    const std::string path = copyForWriting(dir, corpus("paradox/paradoxdriver-fields/memo.db"));
    const auto mbBefore = fileBytes(mbOf(path));
    auto t = torvek::openTableFile(path);
    const Value memo = valueAt(*t, 0, 1);
    const Descriptor d = descriptorOf(*t, 0, 1);
    ASSERT_GT(d.length, 240u);
    torvek::RecordEdit e;
    e.rec.resize(t->recordSize());
    t->readRecord(0, e.rec.data());
    // The numbered key written directly (the field refuses values): 100, above the others.
    const uint8_t key[4] = {0x80, 0, 0, 100};
    std::memcpy(e.rec.data(), key, 4);
    ASSERT_EQ(t->update(0, e), 1u);
    EXPECT_TRUE(same(valueAt(*t, 1, 1), memo));
    const Descriptor moved = descriptorOf(*t, 1, 1);
    EXPECT_EQ(moved.where, d.where);
    EXPECT_EQ(moved.mod, d.mod);
    EXPECT_EQ(fileBytes(mbOf(path)), mbBefore);
    t.reset();
    expectPxlibAgrees(path);
}

// A blob file that is not what it should be is never written: the change is refused
// naming the file, and every file stays as it was.
TEST(ParadoxBlobWrite, ADamagedBlobFileIsRefusedAndLeftAlone) {
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    // blobs.mb: the header, a shared block at 4096, own blocks at 8192 (1 unit) and 12288 (3).
    struct Case {
        const char* name;
        Patch patch;
        bool deleteRecord;  // else a new value is stored
    };
    const Case cases[] = {
        {"unknown block type", [](auto& mb) { mb[12288] = 7; }, false},
        {"units past the end", [](auto& mb) { mb[12289] = 200; }, false},
        {"zero units", [](auto& mb) { mb[12289] = 0, mb[12290] = 0; }, false},
        {"cut inside a block", [](auto& mb) { mb.resize(mb.size() - 100); }, false},
        {"overlapping entries", [](auto& mb) { mb[4096 + 12 + 5 * 62] = mb[4096 + 12 + 5 * 63]; },
         false},
        {"entry past its block", [](auto& mb) { mb[4096 + 12 + 5 * 63 + 1] = 250; }, false},
        {"own blob longer than its block", [](auto& mb) { mb[8192 + 5] = 0x10; }, false},
        {"the record's blob is a free block", [](auto& mb) { mb[12288] = 4; }, true},
        {"the record's blob has another length", [](auto& mb) { mb[12288 + 3] ^= 1; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemFileSystem mem;
        const std::string db =
            loadIntoMem(mem, std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db");
        auto mb = mem.Contents("/t/blobs.mb");
        ASSERT_EQ(mb.size(), 4096u * 6);
        c.patch(mb);
        mem.Put("/t/blobs.mb", mb);
        const auto dbBefore = mem.Contents(db);
        auto t = torvek::openTableFile(db, onFs(mem));
        try {
            if (c.deleteRecord) {
                t->remove(2);
            } else {
                torvek::RecordEdit e;
                e.rec.resize(t->recordSize());
                t->readRecord(0, e.rec.data());
                t->setValue(e, 1, Value::ofBytes(bytesOf(700, 1)));
                t->update(0, e);
            }
            ADD_FAILURE() << "the change was made";
        } catch (const torvek::CorruptTable& e) {
            EXPECT_NE(std::string(e.what()).find("blobs.mb"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
        }
        // Changes that do not touch the blob file are still made.
        torvek::RecordEdit e;
        e.rec.resize(t->recordSize());
        t->readRecord(0, e.rec.data());
        t->setValue(e, 1, Value::ofBytes("short"));
        t->update(0, e);
        t.reset();
        EXPECT_EQ(mem.Contents("/t/blobs.mb"), mb);
        EXPECT_NE(mem.Contents(db), dbBefore);
    }
}

// A blob file that cannot be written leaves the table writable: only changes that would
// store or free a blob in it are refused, saying why.
TEST(ParadoxBlobWrite, ABlobFileThatCannotBeWrittenRefusesOnlyWhatNeedsIt) {
    MemFileSystem mem;
    const std::string db = loadIntoMem(mem, std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db");
    const auto mbBefore = mem.Contents("/t/blobs.mb");
    mem.Put("/t/blobs.mb", mbBefore, true);
    auto t = torvek::openTableFile(db, onFs(mem));
    ASSERT_EQ(t->writeRefusal(), "");
    const auto& notes = t->info().notes;
    EXPECT_NE(
        std::find(
            notes.begin(), notes.end(),
            "the blob file blobs.mb is not writable: the values kept in it cannot be changed"),
        notes.end());
    struct Case {
        uint32_t record;
        std::string bytes;
        const char* says;  // empty: allowed
    };
    const Case cases[] = {
        {0, bytesOf(11, 1),
         "field 'Gogn': the value goes to the blob file blobs.mb, which is not writable"},
        {1, bytesOf(5, 1),
         "field 'Gogn': the value it replaces is kept in the blob file blobs.mb, which is not "
         "writable"},
        {0, bytesOf(10, 1), ""},
    };
    for (const auto& c : cases) {
        torvek::RecordEdit e;
        e.rec.resize(t->recordSize());
        t->readRecord(c.record, e.rec.data());
        t->setValue(e, 1, Value::ofBytes(c.bytes));
        EXPECT_EQ(t->changeRefusal(torvek::ChangeKind::Update, c.record, &e), c.says);
        if (*c.says) {
            try {
                t->update(c.record, e);
                ADD_FAILURE() << "stored: " << c.says;
            } catch (const torvek::io::Error& err) {
                EXPECT_NE(std::string(err.what()).find("blobs.mb, which is not writable"),
                          std::string::npos)
                    << err.what();
            }
        } else {
            t->update(c.record, e);
            EXPECT_EQ(valueAt(*t, c.record, 1).bytes, c.bytes);
        }
    }
    EXPECT_EQ(t->changeRefusal(torvek::ChangeKind::Delete, 2, nullptr),
              "the record has values in the blob file blobs.mb, which is not writable");
    EXPECT_THROW(t->remove(2), torvek::io::Error);
    EXPECT_EQ(t->changeRefusal(torvek::ChangeKind::Delete, 0, nullptr), "");
    t->remove(0);
    t.reset();
    EXPECT_EQ(mem.Contents("/t/blobs.mb"), mbBefore);

    // Held by another program: the table opens for writing, the blob file's changes wait.
    TempDir dir;
    const std::string path =
        copyForWriting(dir, std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db");
    auto other = torvek::io::systemFileSystem().Open(mbOf(path), true);
    ASSERT_TRUE(other->TryLock(true));
    auto u = torvek::openTableFile(path);
    EXPECT_EQ(u->writeRefusal(), "");
    EXPECT_EQ(
        u->changeRefusal(torvek::ChangeKind::Delete, 2, nullptr),
        "the record has values in the blob file blobs.mb, which is in use by another program");
}

// The blob file of a protected table is scrambled whole in 256-byte chunks: the same
// changes made to a plain and a scrambled copy leave files that unscramble to each other.
TEST(ParadoxBlobWrite, ScrambledBlobFilesAreWrittenInWholeChunks) {
    const uint32_t key = 0x0A25E09A;
    MemFileSystem mem;
    auto plain = fileBytes(corpus("paradox/paradoxdriver-db/CUSTOMER.MB"));
    auto scrambled = plain;
    torvek::paradox::encryptBlobChunks(scrambled.data(), scrambled.size(), key);
    mem.Put("/p/c.mb", plain);
    mem.Put("/s/c.mb", scrambled);
    mem.SyncDir("/p");
    mem.SyncDir("/s");
    const std::string small = bytesOf(300, 1), large = bytesOf(9000, 2), tiny = bytesOf(20, 3);
    for (const auto& [dirName, k] : {std::pair<std::string, uint32_t>{"/p", 0}, {"/s", key}}) {
        torvek::paradox::ParadoxBlobFile bf(mem.Open(dirName + "/c.mb", true), k, true);
        torvek::io::Journal journal(mem, dirName + "/c.mb-journal");
        auto commit = [&](torvek::paradox::ParadoxBlobFile::Change& c) {
            torvek::io::Journal::Change change(journal);
            bf.write(c, change);
            change.Commit();
            bf.adopt(c);
        };
        auto c = bf.beginChange();
        const auto a = bf.add(*c, small);
        const auto b = bf.add(*c, large);
        bf.release(*c, 8192 | 0xFF, 56864);
        commit(*c);
        c = bf.beginChange();
        bf.release(*c, a.where, uint32_t(small.size()));
        const auto d = bf.add(*c, tiny);
        commit(*c);
        EXPECT_EQ(bf.read(b.where & 0xFFFFFF00u, uint8_t(b.where), uint32_t(large.size())), large);
        EXPECT_EQ(bf.read(d.where & 0xFFFFFF00u, uint8_t(d.where), uint32_t(tiny.size())), tiny);
    }
    auto got = mem.Contents("/s/c.mb");
    ASSERT_EQ(got.size() % 256, 0u);
    torvek::paradox::decryptBlobChunks(got.data(), got.size(), key);
    EXPECT_EQ(got, mem.Contents("/p/c.mb"));
    EXPECT_NE(mem.Contents("/p/c.mb"), plain);
}

// A change that is planned but never made (the record was refused after its blobs were
// placed: a key violation, say) leaves the map of the file as it was, so that the next
// change neither loses space nor hands out space that is still in use.
TEST(ParadoxBlobWrite, AChangeDroppedBeforeItIsMadeLeavesTheMapAsItWas) {
    MemFileSystem mem;
    mem.Put("/c/c.mb", fileBytes(corpus("paradox/paradoxdriver-db/CUSTOMER.MB")));
    mem.SyncDir("/c");
    torvek::paradox::ParadoxBlobFile bf(mem.Open("/c/c.mb", true), 0, true);
    auto mapOf = [&] {
        std::vector<std::tuple<uint32_t, uint8_t, uint16_t, uint32_t, uint64_t>> out;
        for (const auto& [off, b] : bf.blocks())
            out.emplace_back(off, b.type, b.units, b.length, b.entries);
        return out;
    };
    const auto before = mapOf();
    const auto fileBefore = mem.Contents("/c/c.mb");
    {
        auto c = bf.beginChange();
        bf.add(*c, bytesOf(300, 1));         // a shared block's entry
        bf.add(*c, bytesOf(9000, 2));        // a block of its own, at the end of the file
        bf.release(*c, 8192 | 0xFF, 56864);  // the large memo of the corpus file, freed
        EXPECT_NE(mapOf(), before);
    }  // dropped, never written
    EXPECT_EQ(mapOf(), before);
    EXPECT_EQ(mem.Contents("/c/c.mb"), fileBefore);
    // The next change finds the freed memo still in use and the end of the file where it was.
    auto c = bf.beginChange();
    const auto placed = bf.add(*c, bytesOf(9000, 3));
    EXPECT_EQ(placed.where & 0xFFFFFF00u, fileBefore.size());
    EXPECT_EQ(bf.read(8192, 0xFF, 56864).size(), 56864u);
}

// Every blob file of the corpus maps without complaint: what the checks refuse is damage,
// not a file another program wrote.
TEST(ParadoxBlobWrite, EveryCorpusBlobFileMaps) {
    int seen = 0;
    for (const auto& table : pxtest::corpusParadoxTables()) {
        const std::string stem = fs::path(table).stem().string();
        for (const char* ext : {".mb", ".MB"}) {
            const std::string mb = (fs::path(table).parent_path() / (stem + ext)).string();
            if (!fs::exists(mb)) continue;
            SCOPED_TRACE(mb);
            const auto bytes = fileBytes(mb);
            if (bytes[0] != 0) continue;  // scrambled: checked with its table's key elsewhere
            MemFileSystem mem;
            mem.Put("/m.mb", bytes);
            torvek::paradox::ParadoxBlobFile bf(mem.Open("/m.mb", false), 0);
            EXPECT_NO_THROW(EXPECT_EQ(bf.blocks().size(), mbBlocks(bytes).size() - 1));
            EXPECT_EQ(bf.threshold(), 2048u);
            ++seen;
        }
    }
    EXPECT_GE(seen, 9);
}

}  // namespace
