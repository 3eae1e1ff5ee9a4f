// Positions among live records and physical record numbers: the map built from the
// deletion flags against a plain list, and a generated table of many records.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "bench/counting_fs.h"
#include "engine/cursor/TTable.h"
#include "engine/dbase/LiveRecords.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"
#include "tests/engine/support/dbase_test_util.h"

using namespace dbasetest;
using torvek::dbase::LiveRecords;

namespace {

struct Pattern {
    const char* name;
    uint32_t size;
    std::function<bool(uint32_t)> deleted;
};

TEST(DbaseLiveRecords, AgreesWithAPlainListOfLiveRecords) {
    std::mt19937 rng(861);
    std::vector<bool> random30(5000);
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
        for (uint32_t i = 0; i < p.size; ++i)
            if (!p.deleted(i)) expected.push_back(i);
        // Learnt a run at a time, as a table is read from its start: what has been learnt
        // answers right at every step, and the count is an upper bound until the end.
        constexpr uint32_t run = LiveRecords::kRunRecords;
        for (uint32_t first = 0; first < p.size; first += run) {
            ASSERT_FALSE(live.complete());
            const uint32_t end = std::min(p.size, first + run);
            for (uint32_t i = first; i < end; ++i)
                if (p.deleted(i)) live.markDeleted(i);
            live.learnt(end);
            const auto liveSoFar = static_cast<uint32_t>(
                std::lower_bound(expected.begin(), expected.end(), end) - expected.begin());
            ASSERT_EQ(live.knownLive(), liveSoFar);
            ASSERT_GE(live.liveCount(), expected.size());
            if (liveSoFar > 0) {
                ASSERT_EQ(live.physicalOf(liveSoFar - 1), expected[liveSoFar - 1]);
                ASSERT_EQ(live.positionOf(expected[liveSoFar - 1]), liveSoFar - 1);
            }
            if (end < p.size) {
                EXPECT_EQ(live.positionOf(end), -1);  // not learnt yet
            }
        }
        ASSERT_TRUE(live.complete());
        ASSERT_EQ(live.liveCount(), expected.size());
        EXPECT_EQ(live.deletedCount(), p.size - expected.size());
        for (uint32_t pos = 0; pos < expected.size(); ++pos)
            ASSERT_EQ(live.physicalOf(pos), expected[pos]) << pos;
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
            const auto it = std::upper_bound(expected.begin(), expected.end(), i);
            const int64_t want = it == expected.end() ? -1 : static_cast<int64_t>(*it);
            const int64_t got = live.nextLive(i);
            if (got >= 0 || (want >= 0 && want - i <= 448)) {
                ASSERT_EQ(got, want) << i;
            }
        }
        EXPECT_EQ(live.positionOf(p.size), -1);
        EXPECT_EQ(live.positionOf(UINT64_MAX), -1);
    }
}

// Deletions and appended records while the map is still being learnt, and after it is
// complete, against a plain list of the file's flags.
TEST(DbaseLiveRecords, KeepsRightThroughChangesWhileLearning) {
    constexpr uint32_t run = LiveRecords::kRunRecords;
    for (const uint32_t learntFirst : {0u, run, 3 * run, 6 * run}) {
        SCOPED_TRACE(learntFirst);
        std::mt19937 rng(learntFirst + 7);
        std::vector<bool> deleted(2900);  // the file's flags, as the writer leaves them
        for (size_t i = 0; i < deleted.size(); ++i) deleted[i] = rng() % 5 == 0;
        LiveRecords live(static_cast<uint32_t>(deleted.size()));
        auto learnUpTo = [&](uint32_t upTo) {
            for (uint32_t i = live.known(); i < upTo; ++i)
                if (deleted[i]) live.markDeleted(i);
            live.learnt(upTo);
        };
        auto check = [&] {
            std::vector<uint32_t> expected;
            for (uint32_t i = 0; i < live.known(); ++i)
                if (!deleted[i]) expected.push_back(i);
            ASSERT_EQ(live.knownLive(), expected.size());
            for (uint32_t pos = 0; pos < expected.size(); ++pos) {
                ASSERT_EQ(live.physicalOf(pos), expected[pos]) << pos;
                ASSERT_EQ(live.positionOf(expected[pos]), pos) << pos;
            }
        };
        learnUpTo(std::min<uint32_t>(learntFirst, live.physicalCount()));
        for (int step = 0; step < 40; ++step) {
            if (rng() % 3 == 0) {
                deleted.push_back(false);  // appended live, past what is learnt
                live.appendLive();
            } else if (live.known() > 0) {
                const uint32_t victim = rng() % live.known();
                if (!deleted[victim]) {
                    deleted[victim] = true;
                    live.deleteRecord(victim);
                }
            }
            ASSERT_NO_FATAL_FAILURE(check());
        }
        uint32_t next = live.known();
        while (!live.complete()) {
            next = std::min<uint32_t>(live.physicalCount(), (next / run + 1) * run);
            learnUpTo(next);
        }
        ASSERT_NO_FATAL_FAILURE(check());
        ASSERT_EQ(live.liveCount(), std::count(deleted.begin(), deleted.end(), false));
        // Once complete, appends and deletions are taken at once.
        deleted.push_back(false);
        live.appendLive();
        deleted[deleted.size() - 2] = true;
        live.deleteRecord(static_cast<uint32_t>(deleted.size() - 2));
        ASSERT_TRUE(live.complete());
        ASSERT_NO_FATAL_FAILURE(check());
        ASSERT_EQ(live.liveCount(), std::count(deleted.begin(), deleted.end(), false));
    }
}

// A table from the shared generator: every 997th record is deleted.
class GeneratedTable : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        path_ = dir_->file("folk.dbf");
#ifdef TORVEK_GENERATED_FOLK_DBF
        // A build for another system (run under an emulator) makes the table while it
        // builds, with the build machine's Python.
        static_assert(TORVEK_GENERATED_FOLK_RECORDS == kRecords);
        std::filesystem::copy_file(TORVEK_GENERATED_FOLK_DBF, path_);
#else
        const std::string cmd = "/usr/bin/python3 " + shellQuote(kTables + "/../tools/gen_dbf.py") +
                                " " + shellQuote(path_) + " " + std::to_string(kRecords) + " cp850";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
#endif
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
    const uint32_t deleted = kRecords / 997;  // records 996, 1993, ...
    ASSERT_EQ(t->recordCount(), kRecords - deleted);
    EXPECT_EQ(t->info().physicalRecords, kRecords);
    EXPECT_EQ(t->info().codePage, 850);
    for (uint32_t pos : {0u, 995u, 996u, 997u, 1990u, 1991u, 20'000u, t->recordCount() - 1}) {
        const uint32_t physical = pos + pos / 996;  // 996 live records before each deleted one
        EXPECT_EQ(t->recNo(pos), physical + 1) << pos;
        EXPECT_EQ(t->positionOf(t->recordId(pos)), pos);
    }
    EXPECT_EQ(t->positionOf(996), -1);
}

TEST_F(GeneratedTable, RandomReadsMatchTheSequentialScan) {
    auto t = torvek::openDbaseTable(path_, {});
    const uint32_t n = t->recordCount();
    std::vector<std::vector<uint8_t>> scanned;
    t->scan(0, n, [&](uint32_t pos, const uint8_t* rec) {
        EXPECT_EQ(pos, scanned.size());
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
    for (uint32_t pos = n; pos-- > n - 2000;) {
        t->readRecord(pos, buf.data());
        ASSERT_EQ(buf, scanned[pos]) << pos;
    }
    // A scan from the middle, stopped early by the visitor.
    uint32_t seen = 0;
    t->scan(12'345, n, [&](uint32_t pos, const uint8_t* rec) {
        EXPECT_EQ(pos, 12'345 + seen);
        EXPECT_EQ(std::memcmp(rec, scanned[pos].data(), t->recordSize()), 0);
        return ++seen < 5000;
    });
    EXPECT_EQ(seen, 5000u);
    // Ranges past the end are cut to the records there are.
    seen = 0;
    t->scan(n - 3, n + 100, [&](uint32_t, const uint8_t*) { return ++seen, true; });
    EXPECT_EQ(seen, 3u);
    EXPECT_THROW(t->readRecord(n, buf.data()), torvek::io::Error);
}

TEST_F(GeneratedTable, FiltersOnRawBytesSeeTheSameValues) {
    auto t = torvek::openDbaseTable(path_, {});
    const int laun = 6;
    ASSERT_EQ(torvek::toUtf8(t->fields()[laun].name), "LAUN");
    size_t checked = 0;
    t->scan(0, t->recordCount(), [&](uint32_t, const uint8_t* rec) {
        double fast = 0;
        bool isNull = true;
        EXPECT_TRUE(t->fastNumber(rec, laun, fast, isNull));
        const torvek::Value v = t->value(rec, laun);
        EXPECT_EQ(isNull, v.isNull());
        EXPECT_DOUBLE_EQ(fast, v.f);
        return ++checked < 2000;
    });
    EXPECT_EQ(checked, 2000u);
}

// Opening reads none of the records; a screenful at the start, one record changed or a
// record in the middle costs what it touches, never the whole file.
TEST_F(GeneratedTable, OpensAndReadsOnlyWhatIsAskedFor) {
    TempDir dir;
    const std::string path = copyTable(path_, dir);
    const uint64_t fileSize = std::filesystem::file_size(path);
    benchio::CountingFs fs(torvek::io::systemFileSystem());
    torvek::OpenOptions opts;
    opts.fs = &fs;
    auto t = torvek::openDbaseTable(path, opts);
    EXPECT_LT(fs.c.readBytes, 64u * 1024) << "opening";
    EXPECT_FALSE(t->recordCountFinal());
    EXPECT_EQ(t->recordCountBound(), kRecords);  // the header's count until the flags are read

    std::vector<uint8_t> buf(t->recordSize());
    for (uint32_t pos = 0; pos < 40; ++pos) t->readRecord(pos, buf.data());
    EXPECT_LT(fs.c.readBytes, 1u << 20) << "the first screenful";

    torvek::RecordEdit edit;
    t->readRecord(10, buf.data());
    edit.rec = buf;
    t->setValue(edit, 1, torvek::Value::ofText(u"Jón Jónsson"));
    EXPECT_EQ(t->update(10, edit), 10u);
    EXPECT_LT(fs.c.readBytes, 1u << 20) << "changing a record";

    // A record in the middle: the flags before it are read, the rest of the file is not.
    const uint32_t middle = 20'000;
    EXPECT_EQ(t->recNo(middle), middle + middle / 996 + 1);
    EXPECT_LT(fs.c.readBytes, fileSize * 3 / 4) << "a record in the middle";
    EXPECT_FALSE(t->recordCountFinal());

    // The count is exact when asked for, and then final.
    EXPECT_EQ(t->recordCount(), kRecords - kRecords / 997);
    EXPECT_TRUE(t->recordCountFinal());
    EXPECT_EQ(t->recordCountBound(), t->recordCount());
    t->readRecord(10, buf.data());
    EXPECT_EQ(torvek::toUtf8(t->value(buf.data(), 1).text), "Jón Jónsson");
}

// Reads in any order on a freshly opened table, before its flags are all read, against a
// table read from start to end.
TEST_F(GeneratedTable, ReadsBeforeTheCountIsKnownMatchAFullRead) {
    auto whole = torvek::openDbaseTable(path_, {});
    const uint32_t n = whole->recordCount();
    std::vector<std::vector<uint8_t>> records;
    whole->scan(0, n, [&](uint32_t, const uint8_t* rec) {
        records.emplace_back(rec, rec + whole->recordSize());
        return true;
    });
    struct Step {
        const char* what;
        std::function<void(torvek::TableFile&)> run;
    };
    std::vector<uint8_t> buf(whole->recordSize());
    auto readAt = [&](torvek::TableFile& t, uint32_t pos) {
        t.readRecord(pos, buf.data());
        ASSERT_EQ(buf, records[pos]) << pos;
    };
    auto scanFrom = [&](torvek::TableFile& t, uint32_t from, uint32_t count) {
        uint32_t seen = 0;
        t.scan(from, t.recordCountBound(), [&](uint32_t pos, const uint8_t* rec) {
            EXPECT_EQ(pos, from + seen);
            EXPECT_EQ(std::memcmp(rec, records[pos].data(), buf.size()), 0) << pos;
            return ++seen < count;
        });
        EXPECT_EQ(seen, std::min(count, n - from));
    };
    const std::vector<Step> steps = {
        {"a far record first", [&](auto& t) { readAt(t, 31'000); }},
        {"a scan from the start, stopped early", [&](auto& t) { scanFrom(t, 0, 7'000); }},
        {"a scan from the middle to the end", [&](auto& t) { scanFrom(t, 17'123, n); }},
        {"the way back from record numbers",
         [&](auto& t) {
             EXPECT_EQ(t.positionOf(39'999), 39'999 - 39'999 / 997);
             EXPECT_EQ(t.positionOf(996 * 3 + 2), -1);
         }},
        {"the last record", [&](auto& t) { readAt(t, n - 1); }},
        {"past the last",
         [&](auto& t) {
             EXPECT_FALSE(t.reach(n));
             EXPECT_THROW(t.readRecord(n, buf.data()), torvek::io::Error);
             EXPECT_TRUE(t.recordCountFinal());
             EXPECT_EQ(t.recordCountBound(), n);
         }},
    };
    for (const Step& first : steps) {
        SCOPED_TRACE(first.what);
        auto t = torvek::openDbaseTable(path_, {});
        first.run(*t);
        // Whatever came first, the rest reads the same.
        std::mt19937 rng(5);
        for (int k = 0; k < 500; ++k) ASSERT_NO_FATAL_FAILURE(readAt(*t, rng() % n));
        EXPECT_EQ(t->recordCount(), n);
    }
}

// A cursor on a table whose last records are deleted: moving past what the header counts
// stops on the last live record, and a table of deleted records only is empty.
TEST_F(GeneratedTable, ACursorStopsOnTheLastLiveRecord) {
    TempDir dir;
    const std::string path = copyTable(path_, dir);
    std::string bytes = readBytes(path);
    const uint32_t headerLength = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
    const uint32_t recordLength = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
    constexpr uint32_t kDeletedAtEnd = 5'000;
    for (uint32_t i = kRecords - kDeletedAtEnd; i < kRecords; ++i)
        bytes[headerLength + size_t(i) * recordLength] = '*';
    writeBytes(path, bytes);
    const uint32_t lastLive = kRecords - kDeletedAtEnd - 1;  // physical
    const int64_t live = lastLive + 1 - (lastLive + 1) / 997;

    struct Move {
        const char* what;
        std::function<void(TTable&)> run;
    };
    const std::vector<Move> moves = {
        {"Last", [](TTable& t) { t.Last(); }},
        {"MoveBy far", [](TTable& t) { EXPECT_EQ(t.MoveBy(1'000'000), live - 1); }},
        {"MoveToViewIndex past the end", [](TTable& t) { t.MoveToViewIndex(kRecords - 10); }},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        TTable t;
        t.SetTableName(path);
        t.Open();
        EXPECT_FALSE(t.RecordCountFinal());
        m.run(t);
        EXPECT_EQ(t.RecNo(), lastLive + 1);
        EXPECT_EQ(t.ViewIndex(), live - 1);
        EXPECT_TRUE(t.Eof() || std::string(m.what) == "MoveToViewIndex past the end");
        EXPECT_TRUE(t.RecordCountFinal());
        EXPECT_EQ(t.RecordCount(), live);
        EXPECT_EQ(t.ViewCount(), live);
        EXPECT_EQ(t.RecNoAt(live), -1);
    }

    for (uint32_t i = 0; i < kRecords; ++i) bytes[headerLength + size_t(i) * recordLength] = '*';
    writeBytes(path, bytes);
    TTable t;
    t.SetTableName(path);
    t.Open();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.ViewCount(), 0);
    t.Last();
    EXPECT_EQ(t.RecNo(), -1);
}

// Deleting, changing and appending records while only part of the deletion flags has
// been read: positions stay right before and after a reopen.
TEST_F(GeneratedTable, ChangesWhileTheFlagsAreBeingReadKeepPositionsRight) {
    TempDir dir;
    const std::string path = copyTable(path_, dir);
    std::vector<uint32_t> live;  // physical indexes of the live records, in order
    for (uint32_t i = 0; i < kRecords; ++i)
        if (i % 997 != 996) live.push_back(i);
    auto check = [&](TTable& t) {
        ASSERT_EQ(t.RecordCount(), static_cast<int64_t>(live.size()));
        for (size_t p : {size_t(0), size_t(99), size_t(100), size_t(19'999), size_t(20'000),
                         size_t(29'999), size_t(30'000), live.size() - 1})
            ASSERT_EQ(t.RecNoAt(static_cast<int64_t>(p)), live[p] + 1) << p;
    };
    {
        TTable t;
        t.SetTableName(path);
        t.Open();
        ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
        for (const int64_t at : {100, 30'000}) {  // the second far past what has been read
            t.MoveToViewIndex(at);
            ASSERT_EQ(t.RecNo(), live[static_cast<size_t>(at)] + 1);
            ASSERT_FALSE(t.RecordCountFinal());
            t.Delete();
            live.erase(live.begin() + at);
            ASSERT_EQ(t.RecNo(), live[static_cast<size_t>(at)] + 1);
        }
        t.MoveToViewIndex(20'000);
        t.Edit();
        t.FieldByName(u"NAFN")->SetAsString(u"Þóra Þórsdóttir");
        t.Post();
        EXPECT_EQ(t.ViewIndex(), 20'000);
        EXPECT_EQ(t.RecNo(), live[20'000] + 1);
        t.Append();
        t.FieldByName(u"NAFN")->SetAsString(u"Ný Færsla");
        t.Post();
        live.push_back(kRecords);
        EXPECT_EQ(t.ViewIndex(), static_cast<int64_t>(live.size()) - 1);
        EXPECT_EQ(t.RecNo(), kRecords + 1);
        ASSERT_NO_FATAL_FAILURE(check(t));
    }
    TTable again;
    again.SetTableName(path);
    again.Open();
    ASSERT_NO_FATAL_FAILURE(check(again));
    again.MoveToViewIndex(20'000);
    EXPECT_EQ(torvek::toUtf8(again.FieldByName(u"NAFN")->AsString()), "Þóra Þórsdóttir");
    again.Last();
    EXPECT_EQ(torvek::toUtf8(again.FieldByName(u"NAFN")->AsString()), "Ný Færsla");
}

}  // namespace
