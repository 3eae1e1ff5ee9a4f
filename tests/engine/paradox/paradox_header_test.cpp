// The fixed header of Paradox files through its named fields: read and written back it is
// the bytes the file holds, a field changed by name changes its own bytes and no other, and
// a table that changes itself keeps in memory the header it wrote.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "engine/formats/OpenTable.h"
#include "engine/io/MemFileSystem.h"
#include "engine/io/Path.h"
#include "engine/paradox/ParadoxHeader.h"
#include "engine/paradox/ParadoxTable.h"
#include "engine/table/Errors.h"
#include "tests/engine/support/paradox_write_support.h"

using namespace pxtest;
using pxwrite::fileBytes;
using torvek::paradox::kFixedHeaderSize;
using torvek::paradox::PxFixedHeader;
using torvek::paradox::PxHeader;

namespace {

// Each named field with where the file keeps it, as this test knows it.
struct Named {
    const char* name;
    size_t at;
    size_t width;
    std::function<uint32_t(const PxFixedHeader&)> get;
    std::function<void(PxFixedHeader&, uint32_t)> set;
};

#define NAMED(member, at, width)                                                                   \
    Named {                                                                                        \
#member, at, width,                                                                        \
            [](const PxFixedHeader&                                                                \
                   h) { return uint32_t(h.member); },                                              \
                                                   [](PxFixedHeader & h,                           \
                                                      uint32_t                                     \
                                                          v) { h.member = decltype(h.member)(v); } \
    }

const Named kNamed[] = {
    NAMED(recordSize, 0x00, 2),     NAMED(headerSize, 0x02, 2),       NAMED(fileType, 0x04, 1),
    NAMED(blockKiB, 0x05, 1),       NAMED(numRecords, 0x06, 4),       NAMED(usedBlocks, 0x0A, 2),
    NAMED(fileBlocks, 0x0C, 2),     NAMED(firstBlock, 0x0E, 2),       NAMED(lastBlock, 0x10, 2),
    NAMED(indexField, 0x15, 1),     NAMED(indexRoot, 0x1E, 2),        NAMED(indexLevels, 0x20, 1),
    NAMED(numFields, 0x21, 2),      NAMED(storedKeyFields, 0x23, 2),  NAMED(encryption, 0x25, 4),
    NAMED(sortOrder, 0x29, 1),      NAMED(indexChangeCount, 0x2C, 1), NAMED(changeCount, 0x2D, 1),
    NAMED(writeProtected, 0x38, 1), NAMED(version, 0x39, 1),          NAMED(maxBlocks, 0x3A, 2),
    NAMED(autoInc, 0x49, 4),        NAMED(firstFreeBlock, 0x4D, 2),   NAMED(indexFlags, 0x55, 1),
};

#undef NAMED

uint32_t littleEndian(const std::vector<uint8_t>& b, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = width; i-- > 0;) v = v << 8 | b.at(at + i);
    return v;
}

std::vector<uint8_t> asVector(const std::array<uint8_t, kFixedHeaderSize>& a) {
    return {a.begin(), a.end()};
}

std::vector<uint8_t> fixedPart(const std::vector<uint8_t>& file) {
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(kFixedHeaderSize)};
}

// The table and the index files beside it that start with a Paradox header.
std::vector<std::string> familyOf(const std::string& table) {
    std::vector<std::string> out{table};
    const std::string stem = torvek::io::upperAscii(fs::path(table).stem().string());
    for (const auto& e : fs::directory_iterator(fs::path(table).parent_path())) {
        const std::string ext = torvek::io::upperAscii(e.path().extension().string());
        if (torvek::io::upperAscii(e.path().stem().string()) == stem &&
            (ext == ".PX" || (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'Y'))))
            out.push_back(e.path().string());
    }
    return out;
}

}  // namespace

// Every Paradox file of the corpus: its fixed header read and written again is the bytes it
// holds, each named field the value at its place; a table's whole header, parsed, gives
// back the same bytes, as does the header of the table opened.
TEST(ParadoxHeader, ReadAndWrittenAgainItIsTheFilesBytes) {
    int files = 0, tables = 0, opened = 0;
    for (const auto& table : corpusParadoxTables()) {
        for (const auto& path : familyOf(table)) {
            SCOPED_TRACE(path);
            const auto file = fileBytes(path);
            if (file.size() < kFixedHeaderSize) continue;
            const PxFixedHeader h = PxFixedHeader::parse(file.data());
            EXPECT_EQ(asVector(h.bytes()), fixedPart(file));
            EXPECT_TRUE(h.sameAs(file.data()));
            for (const auto& n : kNamed)
                EXPECT_EQ(n.get(h), littleEndian(file, n.at, n.width)) << n.name;
            ++files;
        }
        SCOPED_TRACE(table);
        const auto file = fileBytes(table);
        const PxHeader h =
            torvek::paradox::parsePxHeader(table, file.data(), file.size(), file.size());
        EXPECT_EQ(asVector(h.bytes()), fixedPart(file));
        ++tables;
        auto t = torvek::openTableFile(table, pxwrite::onFs(torvek::io::systemFileSystem(), true));
        auto* px = dynamic_cast<torvek::paradox::ParadoxTable*>(t.get());
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(asVector(px->header().bytes()), fixedPart(file));
        ++opened;
    }
    // The corpus holds 50 tables with a hundred index files beside them; every table opens.
    EXPECT_GT(files, 140);
    EXPECT_EQ(tables, static_cast<int>(corpusParadoxTables().size()));
    EXPECT_EQ(opened, tables);
}

// A field changed by name lands on its own bytes, little-endian, and leaves every other
// byte of a real header as it was; read again, the header gives the new value back.
TEST(ParadoxHeader, AFieldChangedByNameLandsOnItsOwnBytes) {
    const auto original = fixedPart(fileBytes(corpus("icelandic/FOLK861.DB")));
    for (const auto& n : kNamed) {
        SCOPED_TRACE(n.name);
        const PxFixedHeader before = PxFixedHeader::parse(original.data());
        PxFixedHeader h = before;
        // A value whose every byte differs from what the file holds there.
        uint32_t v = 0;
        for (size_t i = 0; i < n.width; ++i) v |= uint32_t(uint8_t(~original[n.at + i])) << (8 * i);
        n.set(h, v);
        ASSERT_EQ(n.get(h), v);
        auto expected = original;
        for (size_t i = 0; i < n.width; ++i) expected[n.at + i] = uint8_t(v >> (8 * i));
        const auto written = asVector(h.bytes());
        EXPECT_EQ(written, expected);
        const PxFixedHeader again = PxFixedHeader::parse(written.data());
        for (const auto& other : kNamed)
            EXPECT_EQ(other.get(again), &other == &n ? v : other.get(before)) << other.name;
    }
}

// Changes that take blocks from the end of the file and from the free list, give them back
// and number records: after each, the header the table keeps is the file's, a fresh parse of
// the file agrees with it field by field, and the table sees nothing to read again.
TEST(ParadoxHeader, ATableKeepsTheHeaderItWrote) {
    struct Case {
        const char* table;
        int appends;
        uint32_t removeAt;
        int removals, appendsAgain;
    };
    const Case cases[] = {
        // 300 records, 29 to a block of 3 KiB, 10 in the last: 20 appends fill it and start a
        // new block; removing the 29 records of the second block frees it; the appends that
        // fill the last block again take it back.
        {"icelandic/FOLK861.DB", 20, 29, 29, 30},
        // Protected, with an autoincrement field: 4 records in a block that holds 60. The
        // first block emptied takes the second's records and frees it.
        {"paradox/paradoxdriver-encrypt/encrypted.db", 60, 0, 60, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        torvek::io::MemFileSystem mem;
        const std::string path = pxwrite::loadIntoMem(mem, corpus(c.table));
        auto t = torvek::openTableFile(path, pxwrite::onFs(mem));
        auto* px = dynamic_cast<torvek::paradox::ParadoxTable*>(t.get());
        ASSERT_NE(px, nullptr);
        ASSERT_TRUE(t->writeRefusal().empty()) << t->writeRefusal();
        std::set<uint16_t> fileBlocksSeen, freeListHeads;
        auto check = [&](const std::string& step) {
            SCOPED_TRACE(step);
            const auto file = mem.Contents(path);
            ASSERT_EQ(asVector(px->header().bytes()), fixedPart(file));
            const PxHeader parsed =
                torvek::paradox::parsePxHeader(path, file.data(), file.size(), file.size());
            for (const auto& n : kNamed) EXPECT_EQ(n.get(parsed), n.get(px->header())) << n.name;
            EXPECT_EQ(parsed.numRecords, t->recordCount());
            EXPECT_FALSE(t->refresh());
            fileBlocksSeen.insert(parsed.fileBlocks);
            freeListHeads.insert(parsed.firstFreeBlock);
        };
        check("as opened");
        const uint8_t counter = px->header().changeCount;
        const uint32_t autoInc = px->header().autoInc;
        int changes = 0;
        auto append = [&](int n) {
            for (int i = 0; i < n; ++i) {
                torvek::RecordEdit e;
                t->blankRecord(e);
                t->append(e);
                ++changes;
            }
        };
        append(c.appends);
        check("after the appends");
        for (int i = 0; i < c.removals; ++i, ++changes) t->remove(c.removeAt);
        check("after the removals");
        append(c.appendsAgain);
        check("after appending again");
        EXPECT_EQ(px->header().changeCount, uint8_t(counter + changes));
        bool numbered = false;
        for (const auto& f : px->header().fields) numbered |= f.type == torvek::paradox::pxAutoInc;
        if (numbered) {
            EXPECT_EQ(px->header().autoInc, autoInc + c.appends + c.appendsAgain);
        }
        // The file grew by blocks, and a block went to the free list and came back.
        EXPECT_GT(fileBlocksSeen.size(), 1u);
        EXPECT_GT(freeListHeads.size(), 1u);
    }
}
