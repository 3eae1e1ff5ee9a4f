// The block chain: records come in chain order, not file order; any position is reachable
// directly; the chain beyond the first blocks is walked when needed, and damage found
// there is reported then, and again on every later read.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/paradox_support.h"
#include "tests/engine/support/pxlib_dump.h"

using namespace pxtest;

namespace {

std::vector<std::string> allRecords(torvek::TableFile& t) {
    std::vector<std::string> out;
    t.scan(0, t.recordCount(), [&](uint32_t, const uint8_t* rec) {
        out.emplace_back(reinterpret_cast<const char*>(rec), t.recordSize());
        return true;
    });
    return out;
}

void put16(std::string& b, size_t off, uint16_t v) {
    b[off] = static_cast<char>(v & 0xFF);
    b[off + 1] = static_cast<char>(v >> 8);
}

TEST(ParadoxChain, RecordsFollowTheChainNotTheFile) {
    // AREACODE.DB (level 3.0, 1-KiB blocks, header 0xEA bytes) with blocks 2 and 3
    // exchanged in the file and relinked: the chain runs 1, 3, 2, 4, ...
    const std::string original = corpus("paradox/paradoxdriver-areas/AREACODE.DB");
    TempDir dir;
    const std::string copy = dir.copyTable(original);
    std::string b = readFile(copy);
    const size_t hs = 0xEA, bs = 1024;
    auto at = [&](int n) { return hs + (n - 1) * bs; };
    const std::string block2 = b.substr(at(2), bs), block3 = b.substr(at(3), bs);
    b.replace(at(2), bs, block3);
    b.replace(at(3), bs, block2);
    put16(b, at(1), 3);      // 1 -> 3
    put16(b, at(3), 2);      // 3 (old 2) -> 2
    put16(b, at(3) + 2, 1);  // back to 1
    put16(b, at(2) + 2, 3);  // 2 (old 3) back to 3, still -> 4
    put16(b, at(4) + 2, 2);  // 4 back to 2
    writeFile(copy, b);

    auto a = torvek::openTableFile(original);
    auto t = torvek::openTableFile(copy);
    EXPECT_EQ(allRecords(*t), allRecords(*a));
    t->scan(0, t->recordCount(), [](uint32_t, const uint8_t*) { return true; });
    for (const auto& note : t->info().notes)
        EXPECT_EQ(note.find("link back"), std::string::npos) << note;
#ifdef TORVEK_PX_ORACLE
    const pxoracle::Dump ofCopy = pxoracle::pxlibDump(copy);
    EXPECT_EQ(ofCopy.out, pxoracle::pxlibDump(original).out);
    EXPECT_EQ(ofCopy.status, 0);
#endif
}

TEST(ParadoxChain, AnyPositionDirectly) {
    // ZIPCODES.DB: 43185 records in 686 blocks, the last one cut short by the end of the file.
    auto t = torvek::openTableFile(corpus("paradox/paradoxdriver-areas/ZIPCODES.DB"));
    ASSERT_EQ(t->recordCount(), 43185u);
    const std::vector<std::string> inOrder = allRecords(*t);
    ASSERT_EQ(inOrder.size(), 43185u);
    auto fresh = torvek::openTableFile(corpus("paradox/paradoxdriver-areas/ZIPCODES.DB"));
    std::vector<uint32_t> positions(inOrder.size());
    for (uint32_t i = 0; i < positions.size(); ++i) positions[i] = i;
    std::shuffle(positions.begin(), positions.end(), std::mt19937(861));
    std::string rec(fresh->recordSize(), '\0');
    size_t same = 0;
    for (uint32_t p : positions) {
        fresh->readRecord(p, reinterpret_cast<uint8_t*>(rec.data()));
        same += rec == inOrder[p];
    }
    EXPECT_EQ(same, positions.size());
}

TEST(ParadoxChain, DamageFarDownTheChainIsFoundWhenReached) {
    TempDir dir;
    const std::string copy = dir.copyTable(corpus("paradox/paradoxdriver-areas/ZIPCODES.DB"));
    patchByte(copy, 0x800 + (600 - 1) * 2048 + 4, 0x07);  // block 600's amount of data
    auto t = torvek::openTableFile(copy);
    std::vector<uint8_t> rec(t->recordSize());
    t->readRecord(0, rec.data());
    const std::string expected = copy + ": block 600 gives an invalid amount of data";
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            t->readRecord(t->recordCount() - 1, rec.data());
            ADD_FAILURE() << "read past the damage";
        } catch (const torvek::CorruptTable& e) {
            EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(t->scan(0, t->recordCount(), [](uint32_t, const uint8_t*) { return true; }),
                 torvek::CorruptTable);
    t->readRecord(1, rec.data());  // the walked part stays readable
}

TEST(ParadoxChain, AWrongHeaderCountIsFoundWhenTheWalkEnds) {
    // ZIPCODES.DB's 686 blocks hold 43185 records. With the header's count lowered, the
    // records past it are shown once the walk reaches the end of the chain; with it raised,
    // the missing ones are an error where they are asked for, and the rest stay readable.
    const std::string original = corpus("paradox/paradoxdriver-areas/ZIPCODES.DB");
    auto good = torvek::openTableFile(original);
    std::vector<uint8_t> want(good->recordSize()), got(good->recordSize());
    good->readRecord(43184, want.data());
    TempDir dir;
    const std::string copy = dir.copyTable(original);
    std::string b = readFile(copy);
    put16(b, 6, 43000 & 0xFFFF);
    put16(b, 8, 43000 >> 16);
    writeFile(copy, b);
    {
        auto t = torvek::openTableFile(copy);
        t->readRecord(42999, got.data());  // the header's last: the walk goes to the end
        ASSERT_EQ(t->recordCount(), 43185u);
        t->readRecord(43184, got.data());
        EXPECT_EQ(got, want);
        EXPECT_TRUE(t->info().readOnly);
        const auto& notes = t->info().notes;
        EXPECT_NE(std::find(notes.begin(), notes.end(),
                            "the header gives 43000 records but the blocks hold 43185; all 43185 "
                            "are shown"),
                  notes.end());
        EXPECT_EQ(allRecords(*t).size(), 43185u);
    }
    put16(b, 6, 43200 & 0xFFFF);
    writeFile(copy, b);
    auto t = torvek::openTableFile(copy);
    size_t visited = 0;
    t->scan(0, 0, [&](uint32_t, const uint8_t*) { return ++visited, true; });
    EXPECT_EQ(visited, 0u);  // an empty range reads nothing, and finds nothing wrong
    try {
        t->readRecord(43190, got.data());
        ADD_FAILURE() << "read a record the chain does not hold";
    } catch (const torvek::CorruptTable& e) {
        EXPECT_EQ(std::string(e.what()),
                  copy + ": the header gives 43200 records but the blocks hold only 43185");
    }
    EXPECT_EQ(t->recordCount(), 43185u);
    t->readRecord(43184, got.data());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(t->info().readOnly);
}

TEST(ParadoxChain, TheCursorTurnsReadOnlyWhenTheWalkFindsMoreRecords) {
    TempDir dir;
    const std::string copy = dir.copyTable(corpus("paradox/paradoxdriver-areas/ZIPCODES.DB"));
    patchByte(copy, 6, 43000 & 0xFF);
    patchByte(copy, 7, (43000 >> 8) & 0xFF);
    TTable t("Table1");
    t.SetTableName(copy);
    t.Open();
    t.Last();  // the walk reaches the end of the chain
    EXPECT_EQ(t.RecordCount(), 43185);
    EXPECT_FALSE(t.CanModify());
    EXPECT_NE(t.ReadOnlyReason().find("the record count in the header is wrong"), std::string::npos)
        << t.ReadOnlyReason();
    EXPECT_THROW(t.Edit(), torvek::io::Error);
}

}  // namespace
