// Positions among live records and physical record numbers: the map built from the
// deletion flags against a plain list, and a generated table of many records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "engine/dbase/LiveRecords.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"
#include "tests/engine/dbase_test_util.h"

using namespace dbasetest;
using torvek::dbase::LiveRecords;

namespace {

// One deletion layout for the test below. `deleted` is asked once for each record number from 0 to
// size - 1, and `name` labels failures through SCOPED_TRACE.
struct Pattern {
    const char* name;
    uint32_t size;
    std::function<bool(uint32_t)> deleted;
};

TEST(DbaseLiveRecords, AgreesWithAPlainListOfLiveRecords) {
    std::mt19937 rng(861);
    std::vector<bool> random30(5000);
    // Remainders 0, 1 and 2 out of ten mark a record deleted, about 30%. The flags are drawn up
    // front with a fixed seed, so each run sees the same layout. The last pattern indexes this
    // vector, so its size must not exceed 5000.
    for (size_t i = 0; i < random30.size(); ++i) random30[i] = rng() % 10 < 3;
    const std::vector<Pattern> patterns = {
        {"empty table", 0, [](uint32_t) { return false; }},
        {"one live", 1, [](uint32_t) { return false; }},
        {"one deleted", 1, [](uint32_t) { return true; }},
        {"none deleted", 1000, [](uint32_t) { return false; }},
        {"all deleted", 1000, [](uint32_t) { return true; }},
        {"every 997th", 5000, [](uint32_t i) { return i % 997 == 996; }},
        {"every other", 1025, [](uint32_t i) { return i % 2 == 0; }},
        {"first 600", 1300, [](uint32_t i) { return i < 600; }},
        {"last 70", 577, [](uint32_t i) { return i >= 507; }},
        {"word edges", 513, [](uint32_t i) { return i % 64 == 0 || i % 64 == 63; }},
        {"whole runs of 512", 2048, [](uint32_t i) { return (i / 512) % 2 == 1; }},
        {"63 records, last deleted", 63, [](uint32_t i) { return i == 62; }},
        {"64 records, first deleted", 64, [](uint32_t i) { return i == 0; }},
        {"65 records, last deleted", 65, [](uint32_t i) { return i == 64; }},
        {"random 30%", 5000, [&](uint32_t i) { return random30[i]; }},
    };
    for (const auto& p : patterns) {
        SCOPED_TRACE(p.name);
        LiveRecords live(p.size);
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < p.size; ++i) {
            if (p.deleted(i))
                live.markDeleted(i);
            else
                expected.push_back(i);
        }
        // All marks are made, in rising record order, before finish(), and every query comes after
        // it.
        live.finish();
        ASSERT_EQ(live.liveCount(), expected.size());
        EXPECT_EQ(live.deletedCount(), p.size - expected.size());
        for (uint32_t pos = 0; pos < expected.size(); ++pos)
            ASSERT_EQ(live.physicalOf(pos), expected[pos]) << pos;
        // Both lists rise, so one cursor is enough: `next` is the position the next live record
        // must have. In "first 600", record 599 must give -1 and record 600 position 0.
        size_t next = 0;
        for (uint32_t i = 0; i < p.size; ++i) {
            const bool isLive = next < expected.size() && expected[next] == i;
            EXPECT_EQ(live.isDeleted(i), !isLive);
            ASSERT_EQ(live.positionOf(i), isLive ? static_cast<int64_t>(next) : -1) << i;
            if (isLive) ++next;
        }
        // The quick step to the next live record: right when it answers, and it answers
        // whenever the next live record is near.
        for (uint32_t i = 0; i < p.size; ++i) {
            // upper_bound finds the first live record strictly after i, whether or not i itself is
            // live. In "every other", i = 1 gives 3.
            const auto it = std::upper_bound(expected.begin(), expected.end(), i);
            const int64_t want = it == expected.end() ? -1 : static_cast<int64_t>(*it);
            const int64_t got = live.nextLive(i);
            // A -1 passes only if no live record follows or the next one is more than 448 away. In
            // "first 600", i = 0 may give up because 600 is too far, but i = 152 is exactly 448
            // away and must answer. Any non-negative answer has to be exact.
            if (got >= 0 || (want >= 0 && want - i <= 448)) {
                ASSERT_EQ(got, want) << i;
            }
        }
        // p.size is the first number past the end; for the empty table that is record 0 itself.
        EXPECT_EQ(live.positionOf(p.size), -1);
        EXPECT_EQ(live.positionOf(UINT64_MAX), -1);
    }
}

// A table from the shared generator: every 997th record is deleted.
class GeneratedTable : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so the tests share one generated file and only read it.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        path_ = dir_->file("folk.dbf");
        const std::string cmd = "/usr/bin/python3 " + shellQuote(kTables + "/../tools/gen_dbf.py") +
                                " " + shellQuote(path_) + " " + std::to_string(kRecords) + " cp850";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static constexpr uint32_t kRecords = 40'000;
    static inline TempDir* dir_ = nullptr;
    static inline std::string path_;
};

TEST_F(GeneratedTable, PositionsSkipEvery997thRecord) {
    auto t = torvek::openDbaseTable(path_, {});
    // 40,000 / 997 rounds down to 40, which leaves 39,960 live records.
    const uint32_t deleted = kRecords / 997;  // records 996, 1993, ...
    ASSERT_EQ(t->recordCount(), kRecords - deleted);
    EXPECT_EQ(t->info().physicalRecords, kRecords);
    EXPECT_EQ(t->info().codePage, 850);
    // The positions sit on both sides of the gaps: 995 maps to record 995, but 996 maps to 997
    // because 996 is deleted. The last one, 39,959, adds 40 and reaches record 39,999.
    for (uint32_t pos : {0u, 995u, 996u, 997u, 1990u, 1991u, 20'000u, t->recordCount() - 1}) {
        const uint32_t physical = pos + pos / 996;  // 996 live records before each deleted one
        // recNo counts from 1, while `physical` counts from 0.
        EXPECT_EQ(t->recNo(pos), physical + 1) << pos;
        EXPECT_EQ(t->positionOf(t->recordId(pos)), pos);
    }
    // Record 996 is the first deleted one, so it has no position.
    EXPECT_EQ(t->positionOf(996), -1);
}

TEST_F(GeneratedTable, RandomReadsMatchTheSequentialScan) {
    auto t = torvek::openDbaseTable(path_, {});
    const uint32_t n = t->recordCount();
    std::vector<std::vector<uint8_t>> scanned;
    t->scan(0, n, [&](uint32_t pos, const uint8_t* rec) {
        EXPECT_EQ(pos, scanned.size());
        // The bytes are copied, so the later comparisons do not depend on how long `rec` stays
        // valid.
        scanned.emplace_back(rec, rec + t->recordSize());
        return true;
    });
    ASSERT_EQ(scanned.size(), n);
    std::mt19937 rng(1);
    std::vector<uint8_t> buf(t->recordSize());
    for (int k = 0; k < 3000; ++k) {
        const uint32_t pos = rng() % n;
        t->readRecord(pos, buf.data());
        ASSERT_EQ(buf, scanned[pos]) << pos;
    }
    // Reading in order takes the quick step from one record to the next.
    for (uint32_t pos = 0; pos < n; ++pos) {
        t->readRecord(pos, buf.data());
        ASSERT_EQ(buf, scanned[pos]) << pos;
    }
    // The test compares before it decrements, so the body sees n - 1 down to n - 2000. The
    // arithmetic is unsigned and needs n to be at least 2000.
    for (uint32_t pos = n; pos-- > n - 2000;) {
        t->readRecord(pos, buf.data());
        ASSERT_EQ(buf, scanned[pos]) << pos;
    }
    // A scan from the middle, stopped early by the visitor.
    uint32_t seen = 0;
    t->scan(12'345, n, [&](uint32_t pos, const uint8_t* rec) {
        EXPECT_EQ(pos, 12'345 + seen);
        EXPECT_EQ(std::memcmp(rec, scanned[pos].data(), t->recordSize()), 0);
        // The 5000th call returns false and is itself counted, so `seen` ends at exactly 5000,
        // well before the end of the table.
        return ++seen < 5000;
    });
    EXPECT_EQ(seen, 5000u);
    // Ranges past the end are cut to the records there are.
    seen = 0;
    // The comma expression counts the record and then returns true, so only the end of the table
    // can stop this scan.
    t->scan(n - 3, n + 100, [&](uint32_t, const uint8_t*) { return ++seen, true; });
    EXPECT_EQ(seen, 3u);
    // Unlike scan, readRecord does not cut a position past the end; n is the first one it must
    // refuse.
    EXPECT_THROW(t->readRecord(n, buf.data()), torvek::io::Error);
}

TEST_F(GeneratedTable, FiltersOnRawBytesSeeTheSameValues) {
    auto t = torvek::openDbaseTable(path_, {});
    const int laun = 6;
    // The index is fixed by hand, so a changed field order stops the test here instead of
    // comparing another column.
    ASSERT_EQ(torvek::toUtf8(t->fields()[laun].name), "LAUN");
    size_t checked = 0;
    t->scan(0, t->recordCount(), [&](uint32_t, const uint8_t* rec) {
        double fast = 0;
        bool isNull = true;
        EXPECT_TRUE(t->fastNumber(rec, laun, fast, isNull));
        const torvek::Value v = t->value(rec, laun);
        EXPECT_EQ(isNull, v.isNull());
        // Compared for null values too, so `fast` must then agree with whatever `v.f` holds.
        EXPECT_DOUBLE_EQ(fast, v.f);
        return ++checked < 2000;
    });
    // Shows that the visitor ended the scan, and that the checks above did not pass merely because
    // few or no records were visited.
    EXPECT_EQ(checked, 2000u);
}

}  // namespace
