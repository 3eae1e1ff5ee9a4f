// Values of the shared Paradox tables that pxlib cannot give us (blobs in the .MB, which
// Debian's pxlib crashes on, and 32-decimal BCD values, which it prints as garbage), checked
// against values verified by hand: the blob bytes were located from the record's blob
// descriptor and read from the .MB with a separate script, their lengths and FNV-1a
// hashes noted; BCD digits were read nibble by nibble from the record bytes.
#include <gtest/gtest.h>

#include "engine/codepage/CodePage.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/paradox_support.h"

using namespace pxtest;
using torvek::Value;
using torvek::ValueKind;

namespace {

uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

struct Opened {
    std::unique_ptr<torvek::TableFile> t;
    std::vector<uint8_t> rec;
    int field(const std::string& name) const {
        for (size_t i = 0; i < t->fields().size(); ++i)
            if (torvek::toUtf8(t->fields()[i].name) == name) return static_cast<int>(i);
        ADD_FAILURE() << "no field " << name;
        return 0;
    }
    Value at(uint32_t pos, const std::string& name) {
        rec.resize(t->recordSize());
        t->readRecord(pos, rec.data());
        return t->value(rec.data(), field(name));
    }
};

Opened open(const std::string& relative, int overrideCodePage = 0) {
    Opened o;
    torvek::OpenOptions options;
    options.overrideCodePage = overrideCodePage;
    o.t = torvek::openTableFile(corpus(relative), options);
    return o;
}

// The stored bytes of a value: memo text back in the table's code page, blobs as they are.
std::string storedBytes(const Opened& o, const Value& v) {
    if (v.kind == ValueKind::Text) {
        std::string bytes;
        EXPECT_TRUE(o.t->codePage().encode(v.text, bytes));
        return bytes;
    }
    EXPECT_EQ(v.kind, ValueKind::Bytes);
    return v.bytes;
}

struct BlobCase {
    const char* table;
    uint32_t pos;
    const char* field;
    ValueKind kind;
    size_t length;
    uint64_t hash;
    const char* where;
};

// Own blocks (type 2) of one and of many 4-KiB units, shared blocks (type 3), graphics
// (whose 8-byte header is not part of the image) and formatted memos.
const BlobCase kBlobs[] = {
    {"paradox/paradoxdriver-fields/memo.db", 0, "MEMO", ValueKind::Text, 555, 0x5860f34ab5a27f7bull,
     "own block"},
    {"paradox/paradoxdriver-db/CUSTOMER.DB", 1, "Comments", ValueKind::Text, 518,
     0x5bfc6c8f483dabb3ull, "shared block"},
    {"paradox/paradoxdriver-db/CUSTOMER.DB", 3, "Comments", ValueKind::Text, 56864,
     0x8ede7f7bdb1c0dc8ull, "15 units"},
    {"paradox/paradoxdriver-db/CUSTOMER.DB", 4, "Comments", ValueKind::Text, 426,
     0xbaa2d2eb72705ed8ull, "shared block"},
    {"paradox/paradoxdriver-fields/graphic240.db", 0, "Graph", ValueKind::Bytes, 20078,
     0xa1fb9c926be1fd92ull, "graphic"},
    {"paradox/rparadox/biolife.db", 27, "Graphic", ValueKind::Bytes, 38878, 0x855356754024a2f6ull,
     "graphic"},
    {"paradox/rparadox/biolife.db", 27, "Notes", ValueKind::Text, 420, 0x8cd238e3d2552595ull,
     "memo"},
    {"paradox/paradoxdriver-fields/fmemo.db", 1, "FMEMO", ValueKind::Bytes, 726,
     0xed4ff36a0446b4ccull, "formatted memo"},
    {"paradox/paradoxdriver-hist/fields.db", 0, "F", ValueKind::Bytes, 169, 0x6a0f6b8e7e1c14f2ull,
     "no leader"},
};

TEST(ParadoxValues, BlobContentsFromTheBlobFile) {
    for (const auto& c : kBlobs) {
        SCOPED_TRACE(std::string(c.table) + " " + c.field + " (" + c.where + ")");
        Opened o = open(c.table);
        const Value v = o.at(c.pos, c.field);
        ASSERT_EQ(v.kind, c.kind);
        const std::string bytes = storedBytes(o, v);
        EXPECT_EQ(bytes.size(), c.length);
        EXPECT_EQ(fnv1a(bytes), c.hash);
    }
}

// tests/fixtures/paradox/blobs.db, written by make_blobs.py beside it: the pattern of each
// blob is byte i = (seed * 31 + i * 7 + i / 256) mod 256.
std::string pattern(int seed, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((seed * 31 + i * 7 + i / 256) % 256);
    return out;
}

TEST(ParadoxValues, BinaryOleAndGraphicBlobsByteForByte) {
    Opened o;
    o.t = torvek::openTableFile(std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db");
    std::string image = pattern(9, 3000);
    image.replace(0, 6, std::string("BM\xB8\x0B\0\0", 6));
    struct Expect {
        uint32_t pos;
        const char* field;
        std::string bytes;  // empty: blank
    };
    const Expect cases[] = {
        {0, "Gogn", pattern(1, 7)},
        {0, "Hlutur", ""},
        {0, "Mynd", ""},
        {1, "Gogn", pattern(2, 300)},
        {1, "Hlutur", pattern(5, 40)},
        {1, "Mynd", image},
        {2, "Gogn", pattern(3, 9000)},
        {2, "Hlutur", pattern(6, 4)},
        {2, "Mynd", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.pos));
        const Value v = o.at(c.pos, c.field);
        if (c.bytes.empty()) {
            EXPECT_TRUE(v.isNull());
        } else {
            ASSERT_EQ(v.kind, ValueKind::Bytes);
            EXPECT_EQ(v.bytes, c.bytes);
        }
    }
    EXPECT_EQ(o.t->fields()[1].type, ftBlob);
    EXPECT_EQ(o.t->fields()[2].type, ftParadoxOle);
    EXPECT_EQ(o.t->fields()[3].type, ftGraphic);
}

TEST(ParadoxValues, GraphicIsAWholeImage) {
    Opened o = open("paradox/paradoxdriver-fields/graphic240.db");
    const Value v = o.at(0, "Graph");
    ASSERT_EQ(v.kind, ValueKind::Bytes);
    ASSERT_GE(v.bytes.size(), 6u);
    EXPECT_EQ(v.bytes.substr(0, 2), "BM");
    // The bitmap's own size field equals the value's length.
    const auto* p = reinterpret_cast<const uint8_t*>(v.bytes.data());
    EXPECT_EQ(p[2] | (p[3] << 8) | (p[4] << 16) | (p[5] << 24), static_cast<int>(v.bytes.size()));
}

TEST(ParadoxValues, SmallBlobsStayInTheRecord) {
    // A memo no longer than its leader is read from the record alone, even with another
    // memo of the same table in the .MB.
    Opened o = open("paradox/paradoxdriver-fields/memo.db");
    EXPECT_EQ(torvek::toUtf8(o.at(1, "MEMO").text), "01234567890\n");
    Opened c = open("paradox/paradoxdriver-db/CUSTOMER.DB");
    EXPECT_EQ(torvek::toUtf8(c.at(0, "Comments").text), "Small comment (less 100 symbols)");
    EXPECT_TRUE(c.at(5, "Comments").isNull());
    // A formatted memo of 169 bytes fits the 240-byte leader of F240 and is the same value
    // as the one of the leaderless F field, which lives in the .MB.
    Opened f = open("paradox/paradoxdriver-hist/fields.db");
    EXPECT_EQ(f.at(0, "F240").bytes, f.at(0, "F").bytes);
    EXPECT_TRUE(f.at(0, "0240").isNull());
    EXPECT_TRUE(f.at(0, "G").isNull());
}

struct BcdCase {
    const char* table;
    uint32_t pos;
    const char* field;
    const char* text;
};

// 32 decimals: the writer converted through a double and left nibbles above 9 after about
// 19 digits; they and everything after them read as zero.
const BcdCase kBcd[] = {
    {"paradox/paradoxdriver-fields/bcd.db", 0, "A", "1.23"},
    {"paradox/paradoxdriver-fields/bcd.db", 1, "A", "-1.23"},
    {"paradox/paradoxdriver-fields/bcd.db", 2, "A", "0.00"},
    {"paradox/paradoxdriver-fields/bcd.db", 0, "B", "1"},
    {"paradox/paradoxdriver-fields/bcd.db", 1, "B", "-1"},
    {"paradox/paradoxdriver-fields/bcd.db", 0, "C", "0.12299999999999999800000000000000"},
    {"paradox/paradoxdriver-fields/bcd.db", 1, "C", "-0.12299999999999999800000000000000"},
    {"paradox/paradoxdriver-fields/bcd.db", 2, "C", "0.99990000000000001180000000000000"},
    {"paradox/paradoxdriver-hist/fields.db", 0, "B", "0.10000000000000000560000000000000"},
};

TEST(ParadoxValues, BcdDigitsExactly) {
    for (const auto& c : kBcd) {
        SCOPED_TRACE(std::string(c.table) + " " + c.field + " " + std::to_string(c.pos));
        Opened o = open(c.table);
        const Value v = o.at(c.pos, c.field);
        ASSERT_EQ(v.kind, ValueKind::Decimal);
        EXPECT_EQ(torvek::toUtf8(v.text), c.text);
        EXPECT_DOUBLE_EQ(v.f, std::strtod(c.text, nullptr));
    }
    EXPECT_TRUE(open("paradox/paradoxdriver-fields/bcd.db").at(2, "B").isNull());
}

TEST(ParadoxValues, BlankIsNotZero) {
    // Open Balance: 0.00 in the first record, blank in the third.
    Opened o = open("paradox/paradoxdriver-mtdemo/CUSTOMER.DB");
    const Value zero = o.at(0, "Open Balance");
    ASSERT_EQ(zero.kind, ValueKind::Float);
    EXPECT_EQ(zero.f, 0.0);
    EXPECT_TRUE(o.at(2, "Open Balance").isNull());
    EXPECT_TRUE(o.t->isBlank(o.rec.data(), o.field("Open Balance")));
    o.at(0, "Open Balance");
    EXPECT_FALSE(o.t->isBlank(o.rec.data(), o.field("Open Balance")));
}

TEST(ParadoxValues, BlankBcdIsNeitherZeroNorGarbage) {
    // bcd_blank.db (make_bcd.py): a blank BCD is the digit count byte without 0x40 and
    // zeros (02 00 .. 00), or all zeros; every stored value, 0 included, has 0x40.
    struct Case {
        uint32_t pos;
        const char* text;  // nullptr: blank
    } cases[] = {{0, nullptr}, {1, "0.00"}, {2, "40.00"}, {3, "-40.00"}, {4, nullptr}};
    Opened o;
    o.t = torvek::openTableFile(std::string(TORVEK_FIXTURES_DIR) + "/paradox/bcd_blank.db");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        const Value v = o.at(c.pos, "Upphaed");
        EXPECT_EQ(o.t->isBlank(o.rec.data(), o.field("Upphaed")), c.text == nullptr);
        if (!c.text) {
            EXPECT_TRUE(v.isNull());
            continue;
        }
        ASSERT_EQ(v.kind, ValueKind::Decimal);
        EXPECT_EQ(torvek::toUtf8(v.text), c.text);
    }
}

TEST(ParadoxValues, DatesTimesAndTimestamps) {
    Opened d = open("paradox/paradoxdriver-fields/date5.db");
    EXPECT_EQ(d.at(0, "DATE").kind, ValueKind::Date);
    EXPECT_EQ(d.at(0, "DATE").i, torvek::daysFromCivil(2018, 1, 1));
    EXPECT_EQ(d.at(0, "TIME").kind, ValueKind::Time);
    EXPECT_EQ(d.at(0, "TIME").i, 10 * 3600 * 1000);
    Opened t = open("paradox/paradoxdriver-fields/timestamp.db");
    EXPECT_TRUE(t.at(0, "Timestamp").isNull());
    const Value ts = t.at(1, "Timestamp");
    ASSERT_EQ(ts.kind, ValueKind::DateTime);
    EXPECT_EQ(ts.i, torvek::daysFromCivil(2020, 2, 1) * 86400000 + 3601000);
    // Dates before 1970 and in the 1800s (tblsttes: Alabama admitted 14 December 1819).
    Opened s = open("paradox/paradoxdriver-geog/tblsttes.DB");
    EXPECT_EQ(s.at(1, "Date Admitted").i, torvek::daysFromCivil(1819, 12, 14));
}

TEST(ParadoxValues, IcelandicTextInTheDos861Mode) {
    // FOLK861.DB says code page 437 but holds 861 bytes, names too: read as 437 unless the
    // opener overrides the code page.
    Opened plain = open("icelandic/FOLK861.DB");
    EXPECT_EQ(plain.t->info().codePage, 437);
    EXPECT_EQ(torvek::toUtf8(plain.t->fields()[0].name), "Kennitala ì");
    Opened o = open("icelandic/FOLK861.DB", 861);
    EXPECT_EQ(o.t->info().codePage, 861);
    EXPECT_EQ(o.t->info().codePageSource, "override setting");
    EXPECT_EQ(torvek::toUtf8(o.t->fields()[0].name), "Kennitala Þ");
    EXPECT_EQ(torvek::toUtf8(o.t->fields()[4].name), "Staður");
    EXPECT_EQ(torvek::toUtf8(o.at(2, "Nafn").text), "Guðmundur Pálsson");
    EXPECT_EQ(std::string(o.t->rawText(o.rec.data(), 1)), "Gu\x8Cmundur P\xA0lsson");
}

}  // namespace
