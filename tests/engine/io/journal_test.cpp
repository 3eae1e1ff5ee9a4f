// The rollback journal under power cuts and I/O errors at every step of a change.
#include <gtest/gtest.h>

#include <random>

#include "engine/io/FaultFileSystem.h"
#include "engine/io/Journal.h"
#include "engine/io/MemFileSystem.h"
#include "engine/table/Errors.h"

using namespace torvek::io;

namespace {

const std::string kTable = "/t/a.db";
const std::string kMemo = "/t/a.mb";
const std::string kIndex = "/t/a.px";
const std::string kJournal = "/t/a.db-journal";

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

void seed(MemFileSystem& fs) {
    fs.Put(kTable, randomBytes(5000, 1));
    fs.Put(kMemo, randomBytes(3000, 2));
    fs.Put(kIndex, randomBytes(4000, 3));
    fs.SyncDir("/t");
}

// One change over both files: overwrites across sector borders, growth and shrinking.
void change(FileSystem& fs, Journal& j) {
    auto t = fs.Open(kTable, true);
    auto m = fs.Open(kMemo, true);
    auto ix = fs.Open(kIndex, true);
    Journal::Change c(j);
    std::vector<uint8_t> x(700, 0x11), y(100, 0x22), z(1500, 0x33);
    c.Write(*t, 500, x.data(), x.size());
    c.Write(*t, 4990, y.data(), y.size());  // grows the table
    c.Truncate(*m, 1000);
    c.Write(*m, 1200, z.data(), z.size());  // regrows past a gap that must read as zeros
    uint8_t back[4];
    c.Read(*m, 1000, 4, back);
    EXPECT_EQ(back[0], 0);
    c.Truncate(*ix, 700);  // a file that only shrinks: what is cut must come back on a crash
    c.Commit();
}

struct Images {
    std::vector<uint8_t> table, memo, index;
    bool operator==(const Images& o) const {
        return table == o.table && memo == o.memo && index == o.index;
    }
};

Images images(const MemFileSystem& fs) {
    return {fs.Contents(kTable), fs.Contents(kMemo), fs.Contents(kIndex)};
}

Images afterImage() {
    MemFileSystem fs;
    seed(fs);
    Journal j(fs, kJournal);
    change(fs, j);
    return images(fs);
}

Images beforeImage() {
    MemFileSystem fs;
    seed(fs);
    return images(fs);
}

}  // namespace

TEST(Journal, ChangeAppliesAndLeavesNoJournalBehind) {
    MemFileSystem fs;
    seed(fs);
    Journal j(fs, kJournal);
    change(fs, j);
    Images after = images(fs);
    EXPECT_EQ(after.table.size(), 5090u);
    EXPECT_EQ(after.table[500], 0x11);
    EXPECT_EQ(after.memo.size(), 2700u);
    EXPECT_EQ(after.memo[1100], 0);
    EXPECT_EQ(after.memo[1200], 0x33);
    EXPECT_EQ(after.index.size(), 700u);
    EXPECT_LE(j.SyncsOfLastCommit(), 6);           // dir + journal + three files + journal cleared
    EXPECT_FALSE(Journal::Recover(fs, kJournal));  // a cleared journal is ignored
    EXPECT_EQ(images(fs), after);
    EXPECT_FALSE(fs.Exists(kJournal));
}

TEST(Journal, PowerCutAtEveryStepLeavesBeforeOrAfterImage) {
    const Images before = beforeImage(), after = afterImage();
    ASSERT_FALSE(before == after);
    using Fate = MemFileSystem::CrashFate;
    const std::vector<std::pair<const char*, MemFileSystem::CrashPolicy>> policies = {
        {"all lost", [](const std::string&, size_t) { return Fate::Lost; }},
        {"all applied", [](const std::string&, size_t) { return Fate::Applied; }},
        {"all garbled", [](const std::string&, size_t) { return Fate::Garbled; }},
        {"every other",
         [](const std::string&, size_t n) { return n % 2 ? Fate::Applied : Fate::Lost; }},
        {"last garbled",
         [](const std::string&, size_t n) { return n == 0 ? Fate::Applied : Fate::Garbled; }},
    };
    int cuts = 0;
    for (int k = 1;; ++k) {
        bool finished = false;
        for (const auto& [name, policy] : policies) {
            MemFileSystem mem;
            seed(mem);
            FaultFileSystem fs(mem);
            fs.CutPowerAt(k);
            try {
                Journal j(fs, kJournal);
                change(fs, j);
                finished = true;
            } catch (const PowerCut&) {
                ++cuts;
            }
            mem.Crash(policy);
            Journal::Recover(mem, kJournal);
            Images got = images(mem);
            EXPECT_TRUE(got == before || got == after) << "cut at change " << k << ", " << name;
            if (finished) {
                EXPECT_TRUE(got == after) << k;
            }
        }
        if (finished) break;
        ASSERT_LT(k, 100);
    }
    EXPECT_GT(cuts, 5);
}

TEST(Journal, IoErrorAtEveryStepLeavesBeforeOrAfterImage) {
    const Images before = beforeImage(), after = afterImage();
    for (OpKind kind : {OpKind::Write, OpKind::Sync, OpKind::Truncate, OpKind::Read, OpKind::Create,
                        OpKind::SyncDir}) {
        for (bool forever : {false, true}) {
            for (int n = 1; n < 12; ++n) {
                MemFileSystem mem;
                seed(mem);
                FaultFileSystem fs(mem);
                fs.FailAt(kind, n, forever);
                bool failed = false;
                try {
                    Journal j(fs, kJournal);
                    change(fs, j);
                } catch (const torvek::io::Error&) {
                    failed = true;
                }
                // The next open plays the journal back, as after a crash.
                Journal::Recover(mem, kJournal);
                Images got = images(mem);
                EXPECT_TRUE(got == before || got == after)
                    << int(kind) << " " << n << " " << forever;
                if (!failed) {
                    EXPECT_TRUE(got == after);
                }
                // Even with the power cut on top, the result is one of the two.
                mem.Crash(nullptr);
                Journal::Recover(mem, kJournal);
                got = images(mem);
                EXPECT_TRUE(got == before || got == after) << int(kind) << " " << n << " crash";
            }
        }
    }
}

TEST(Journal, DamagedOrForeignJournalsAreHandled) {
    MemFileSystem fs;
    seed(fs);
    const Images before = images(fs);
    // Garbage: never finished, so ignored and removed.
    fs.Put(kJournal, randomBytes(200, 9));
    EXPECT_FALSE(Journal::Recover(fs, kJournal));
    EXPECT_FALSE(fs.Exists(kJournal));
    EXPECT_EQ(images(fs), before);

    // A valid journal that names a file outside its folder is refused.
    {
        MemFileSystem other;
        other.Put("/t/x", randomBytes(600, 3));
        other.SyncDir("/t");
        FaultFileSystem cut(other);
        Journal j(cut, kJournal);
        auto f = cut.Open("/t/x", true);
        Journal::Change c(j);
        uint8_t b = 1;
        c.Write(*f, 0, &b, 1);
        cut.CutPowerAt(6);  // create, dir sync, write, truncate, sync: the journal is down
        EXPECT_THROW(c.Commit(), PowerCut);
        other.Crash(nullptr);
        std::vector<uint8_t> jb = other.Contents(kJournal);
        ASSERT_GT(jb.size(), 40u);
        // Rename the file inside the journal to "../x" and fix the checksums.
        size_t at = 32 + 2;
        ASSERT_EQ(jb[at], 'x');
        std::vector<uint8_t> body(jb.begin() + 32, jb.end());
        body[0] = 4;
        body.insert(body.begin() + 2, {'.', '.', '/'});
        std::vector<uint8_t> head(jb.begin(), jb.begin() + 32);
        uint64_t len = body.size();
        for (int i = 0; i < 8; ++i) head[16 + i] = uint8_t(len >> (8 * i));
        uint32_t crc = crc32(body.data(), body.size());
        for (int i = 0; i < 4; ++i) head[24 + i] = uint8_t(crc >> (8 * i));
        crc = crc32(head.data(), 28);
        for (int i = 0; i < 4; ++i) head[28 + i] = uint8_t(crc >> (8 * i));
        head.insert(head.end(), body.begin(), body.end());
        other.Put(kJournal, head);
        EXPECT_THROW(Journal::Recover(other, kJournal), torvek::CorruptTable);
    }
}

// The journal's checksum is the standard CRC-32 (journals written by earlier builds must
// still check out): its check value, and the same result as the bit-by-bit definition for
// every length and starting offset that the eight-byte steps could get wrong, also when
// continued from an earlier part.
TEST(Journal, ChecksumIsTheStandardCrc32) {
    using torvek::io::crc32;
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("", 0), 0u);
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    std::mt19937 rnd(7);
    std::vector<uint8_t> data(300);
    for (auto& b : data) b = static_cast<uint8_t>(rnd());
    for (size_t from = 0; from < 9; ++from)
        for (size_t n = 0; from + n <= data.size(); n += 1 + n / 16) {
            const uint8_t* p = data.data() + from;
            ASSERT_EQ(crc32(p, n), bitwise(p, n)) << from << "+" << n;
            ASSERT_EQ(crc32(p + n / 2, n - n / 2, crc32(p, n / 2)), bitwise(p, n))
                << from << "+" << n;
        }
}
