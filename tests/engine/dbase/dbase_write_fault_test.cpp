// Every kind of change to a dBASE table under a power cut at each step and under an I/O
// error at each step: after the table is opened again (which plays back what the journal
// holds), every file is byte for byte as it was before the change or as it is after it.
#include <gtest/gtest.h>

#include "engine/formats/OpenTable.h"

#include <functional>

#include "tests/engine/support/dbase_write_support.h"

using namespace dbasewrite;
using torvek::io::FaultFileSystem;
using torvek::io::MemFileSystem;
using torvek::io::OpKind;
using torvek::io::PowerCut;

namespace {

// The memo and index members are tested by their first character, so "" and not a null pointer has
// to stand for a file the table does not have.
struct TableCase {
    const char*
        table;  // under the test corpus's tables folder, or the fixtures folder with "fixture:"
    const char* memo;        // the memo file's name in /t, "" for none
    const char* index = "";  // an index file kept with the table, in /t
};

// The order matters: the reader test takes the cars table as kCases[1] and expects it to hold 3
// records.
const TableCase kCases[] = {
    {"fixture:cursor/people.dbf", ""},
    {"dbase/dans-dbase3plus/cars.dbf", "cars.dbt"},      // dBASE III memo file
    {"dbase/dans-dbase4/MEMOTEST.DBF", "MEMOTEST.DBT"},  // dBASE IV memo file
    {"dbase/dans-russian-foxpro/rus.dbf", "rus.fpt"},    // FoxPro memo file
    // A structural index whose tags change with every one of the changes.
    {"dbase/xHarbour-org-xharbour/people.dbf", "", "people.CDX"},
};

// The prefix "fixture:" is 8 characters long, so substr(8) leaves the path below the fixtures
// folder: "fixture:cursor/people.dbf" gives "cursor/people.dbf".
std::string sourceOf(const TableCase& c) {
    const std::string t = c.table;
    if (t.rfind("fixture:", 0) == 0) return std::string(TORVEK_FIXTURES_DIR) + "/" + t.substr(8);
    return kTables + "/" + t;
}

// Gives -1 when the table has no field of that type. The append uses this to skip the memo; the
// update passes the result straight on, so each table in kCases needs a text field.
int firstField(torvek::TableFile& t, TFieldType type) {
    for (size_t i = 0; i < t.fields().size(); ++i)
        if (t.fields()[i].type == type) return static_cast<int>(i);
    return -1;
}

// The text depends only on its arguments, so a run with a fault writes the same memo as the run
// that made the after image. Seed 3 starts at 'd' and wraps from 'z' to 'a'.
std::string longText(size_t n, char seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (seed + i) % 26));
    return s;
}

// A change is run once without faults for the after image and then again on fresh copies, so run
// has to do the same thing each time and keep no state between calls.
struct Change {
    const char* name;
    bool needsMemo;
    std::function<void(torvek::TableFile&)> run;
    bool needsDeleted = false;  // the table must have a record marked deleted
};

// Works on the raw file, without the engine. The numbers are little-endian: the record count in
// bytes 4 to 7, the header length in 8 and 9, the record length in 10 and 11. Header bytes C1 02
// give 193 + 2 * 256 = 705, the offset of the first record, whose first byte is its deletion flag.
bool hasDeleted(const TableCase& c) {
    const std::string bytes = readBytes(sourceOf(c));
    const uint32_t count = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 |
                           uint32_t(uint8_t(bytes[7])) << 24;
    const size_t header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
    const size_t length = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
    // The second condition ends the scan at the end of the file if the header counts more records
    // than are there.
    for (size_t r = 0; r < count && header + r * length < bytes.size(); ++r)
        if (bytes[header + r * length] == '*') return true;
    return false;
}

// The reader test picks the append as kChanges[2], so a new entry belongs after it, or that index
// has to follow.
const std::vector<Change> kChanges = {
    {"update", false,
     [](torvek::TableFile& t) {
         torvek::RecordEdit e;
         e.rec.resize(t.recordSize());
         // The edit starts from the stored record, so the fields that are not set keep their
         // values.
         t.readRecord(0, e.rec.data());
         t.setValue(e, firstField(t, ftString), Value::ofText(u"Brey"));
         t.update(0, e);
     }},
    {"memo", true,
     [](torvek::TableFile& t) {
         torvek::RecordEdit e;
         e.rec.resize(t.recordSize());
         t.readRecord(0, e.rec.data());
         t.setValue(e, firstField(t, ftMemo), Value::ofText(torvek::fromUtf8(longText(700, 3))));
         t.update(0, e);
     }},
    {"append", false,
     [](torvek::TableFile& t) {
         torvek::RecordEdit e;
         t.blankRecord(e);
         t.setValue(e, firstField(t, ftString), Value::ofText(u"Nysk"));
         // The same append serves tables with and without a memo field; with one, the memo file
         // has to change together with the table.
         if (firstField(t, ftMemo) >= 0)
             t.setValue(e, firstField(t, ftMemo),
                        Value::ofText(torvek::fromUtf8(longText(1100, 7))));
         t.append(e);
     }},
    {"delete", false, [](torvek::TableFile& t) { t.remove(0); }},
    {"recall", false,
     [](torvek::TableFile& t) {
         // The loop looks for a record marked deleted, so the table is asked to show such records
         // first.
         t.setShowDeleted(true);
         std::vector<uint8_t> rec(t.recordSize());
         for (uint32_t pos = 0; pos < t.recordCount(); ++pos) {
             t.readRecord(pos, rec.data());
             if (!t.isDeleted(rec.data())) continue;
             t.recall(pos);
             return;
         }
         // applies() has already left out tables without a deleted record, so this is reached only
         // if hasDeleted and the table disagree.
         throw EDatabaseError("no deleted record to recall");
     },
     true},
};

bool applies(const Change& ch, const TableCase& tc) {
    return (!ch.needsMemo || *tc.memo) && (!ch.needsDeleted || hasDeleted(tc));
}

// The files are compared as one set, so a new table beside an old index equals neither the before
// nor the after image. A file the table does not have is an empty vector on both sides and does
// not affect the result.
struct Images {
    std::vector<uint8_t> table, memo, index;
    bool operator==(const Images& o) const {
        return table == o.table && memo == o.memo && index == o.index;
    }
};

// Holds a private copy of the table's files, loaded anew for each run so that no damage carries
// over. A table opened on mem has to be closed before the Scene goes.
struct Scene {
    MemFileSystem mem;
    std::string path;
    std::string memoPath, indexPath;
    explicit Scene(const TableCase& c) {
        path = loadIntoMemory(mem, sourceOf(c));
        if (*c.memo) memoPath = std::string("/t/") + c.memo;
        if (*c.index) indexPath = std::string("/t/") + c.index;
    }
    Images images() const {
        auto contents = [&](const std::string& p) {
            return p.empty() ? std::vector<uint8_t>{} : mem.Contents(p);
        };
        return {mem.Contents(path), contents(memoPath), contents(indexPath)};
    }
};

Images afterImage(const TableCase& c, const Change& ch) {
    Scene s(c);
    {
        // The inner block closes the table before the images are taken, so whatever closing writes
        // is part of the after image.
        auto t = torvek::openDbaseTable(s.path, onFs(s.mem));
        ch.run(*t);
    }
    return s.images();
}

// Opening again plays back a journal left behind; the images are read after that.
Images reopened(Scene& s) {
    auto t = torvek::openDbaseTable(s.path, onFs(s.mem));
    // Playing back the journal has to leave the table writable again, not merely readable.
    EXPECT_EQ(t->writeRefusal(), "");
    return s.images();
}

// A policy chooses a fate from the number it is handed. "every other" loses 0 and 2 and applies 1
// and 3; "last garbled" applies 0 and garbles all the later numbers.
std::vector<std::pair<const char*, MemFileSystem::CrashPolicy>> crashPolicies() {
    using Fate = MemFileSystem::CrashFate;
    return {
        {"all lost", [](const std::string&, size_t) { return Fate::Lost; }},
        {"all applied", [](const std::string&, size_t) { return Fate::Applied; }},
        {"all garbled", [](const std::string&, size_t) { return Fate::Garbled; }},
        {"every other",
         [](const std::string&, size_t n) { return n % 2 ? Fate::Applied : Fate::Lost; }},
        {"last garbled",
         [](const std::string&, size_t n) { return n == 0 ? Fate::Applied : Fate::Garbled; }},
    };
}

// For each table and change, the cut moves one step further with k until the change completes
// without meeting it. Each k is run once per crash policy, on a fresh Scene.
TEST(DbaseWriteFaults, PowerCutAtEveryStepLeavesTheBeforeOrAfterImage) {
    for (const auto& tc : kCases) {
        for (const auto& ch : kChanges) {
            if (!applies(ch, tc)) continue;
            SCOPED_TRACE(std::string(tc.table) + " " + ch.name);
            const Images before = Scene(tc).images();
            const Images after = afterImage(tc, ch);
            // If the change altered nothing, the two images would be equal and the checks below
            // could not tell a lost change from a finished one.
            ASSERT_FALSE(before == after);
            // Deleting and recalling alter only the record's flag, which this table's tags do not
            // ask about, so the index is not required to differ for them.
            if (*tc.index && std::string(ch.name) != "delete" && std::string(ch.name) != "recall") {
                ASSERT_NE(before.index, after.index) << "the index takes part in the change";
            }
            int cuts = 0;
            for (int k = 1;; ++k) {
                bool finished = false;
                for (const auto& [policyName, policy] : crashPolicies()) {
                    Scene s(tc);
                    FaultFileSystem fault(s.mem);
                    try {
                        auto t = torvek::openDbaseTable(s.path, onFs(fault));
                        // Set after the table is open, so that the cut falls in the change and not
                        // in the opening.
                        fault.CutPowerAt(k);
                        ch.run(*t);
                        finished = true;
                    } catch (const PowerCut&) {
                        ++cuts;
                    }
                    // The crash comes even when the change completed: one that has returned to its
                    // caller must survive it, so only the after image is accepted then.
                    s.mem.Crash(policy);
                    const Images got = reopened(s);
                    EXPECT_TRUE(got == before || got == after)
                        << "cut at change " << k << ", " << policyName;
                    if (finished) {
                        EXPECT_TRUE(got == after) << "completed at " << k << ", " << policyName;
                    }
                }
                if (finished) break;
                // Ends the test if a change never completes, since the loop over k has no limit of
                // its own.
                ASSERT_LT(k, 200);
            }
            // Five policies times five steps: a change that first completes at k = 6 was cut at k
            // = 1 to 5 under each policy, which makes 25.
            EXPECT_GE(cuts, 5 * 5)
                << "a change is at least journal, its sync, the file, its sync, the clearing";
        }
    }
}

// Fails the n-th operation of one kind, once or from then on, and raises n until the change
// succeeds. A kind the change does not use ends at n = 1.
TEST(DbaseWriteFaults, IoErrorAtEveryStepLeavesTheBeforeOrAfterImage) {
    for (const auto& tc : kCases) {
        for (const auto& ch : kChanges) {
            if (!applies(ch, tc)) continue;
            const Images before = Scene(tc).images();
            const Images after = afterImage(tc, ch);
            for (OpKind kind : {OpKind::Write, OpKind::Sync, OpKind::Truncate, OpKind::Read,
                                OpKind::Create, OpKind::SyncDir}) {
                for (bool forever : {false, true}) {
                    for (int n = 1;; ++n) {
                        SCOPED_TRACE(std::string(tc.table) + " " + ch.name + " kind " +
                                     std::to_string(int(kind)) + " n " + std::to_string(n) +
                                     (forever ? " forever" : " once"));
                        Scene s(tc);
                        FaultFileSystem fault(s.mem);
                        bool failed = false;
                        {
                            auto t = torvek::openDbaseTable(s.path, onFs(fault));
                            fault.FailAt(kind, n, forever);
                            try {
                                ch.run(*t);
                            } catch (const torvek::io::Error& e) {
                                failed = true;
                                // Tells two failures apart: with a refusal set, the table may be
                                // half changed and must reject further use; with none, the failure
                                // came before anything was written.
                                const std::string broken = t->writeRefusal();
                                if (!broken.empty()) {
                                    // Broken: every later call fails with the same message.
                                    EXPECT_EQ(broken, e.what());
                                    EXPECT_NE(broken.find("close it and open it again"),
                                              std::string::npos);
                                    std::vector<uint8_t> rec(t->recordSize());
                                    try {
                                        t->readRecord(0, rec.data());
                                        ADD_FAILURE() << "a read after a failed write worked";
                                    } catch (const torvek::io::Error& again) {
                                        EXPECT_EQ(std::string(again.what()), broken);
                                    }
                                    EXPECT_THROW(t->recordCount(), torvek::io::Error);
                                    // Another change must be rejected as well, because writing on
                                    // top of a half-made one could spoil what the journal needs to
                                    // restore.
                                    EXPECT_THROW(ch.run(*t), torvek::io::Error);
                                } else {
                                    // Read without opening the table again, so no playback can
                                    // hide a write that was made before the refusal.
                                    EXPECT_TRUE(s.images() == before)
                                        << "refused before writing: " << e.what();
                                }
                            }
                        }
                        fault.Heal();
                        const Images got = reopened(s);
                        EXPECT_TRUE(got == before || got == after);
                        // No error reached the caller, so the whole change must be there, and a
                        // higher n would have nothing new to hit.
                        if (!failed) {
                            EXPECT_TRUE(got == after);
                            break;
                        }
                        // A power cut on top of the failure still leaves one of the two.
                        s.mem.Crash(nullptr);
                        // The first reopening may have written files while playing back the
                        // journal; opening once more after the crash checks that this result lasts
                        // too.
                        const Images crashed = reopened(s);
                        EXPECT_TRUE(crashed == before || crashed == after);
                        ASSERT_LT(n, 100);
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// A journal left by a crash is played back by whoever opens the table next, a reader too,
// as long as nobody holds the table: until then the table may be half changed.
TEST(DbaseWriteFaults, AReaderAlsoUndoesAChangeThatWasCutOff) {
    const TableCase& tc = kCases[1];
    const Images before = Scene(tc).images();
    const Images after = afterImage(tc, kChanges[2]);
    int undone = 0;
    for (int k = 1; k < 40; ++k) {
        Scene s(tc);
        FaultFileSystem fault(s.mem);
        bool finished = false;
        try {
            auto t = torvek::openDbaseTable(s.path, onFs(fault));
            fault.CutPowerAt(k);
            kChanges[2].run(*t);  // an append with a memo
            finished = true;
        } catch (const PowerCut&) {
        }
        if (finished) break;
        // Everything written before the cut is kept, so a journal that was complete at the cut is
        // there for the reader to find.
        s.mem.Crash([](const std::string&, size_t) { return MemFileSystem::CrashFate::Applied; });
        auto reader = torvek::openDbaseTable(s.path, onFs(s.mem, true));
        // Taken while the reader is still open, so the playback must have happened during the
        // opening.
        const Images got = s.images();
        bool noted = false;
        for (const auto& n : reader->info().notes)
            noted |= n == "A change that was cut off was undone when the table was opened";
        // A cut before the journal is complete may leave nothing to undo and so no note; where the
        // note does appear, the files must be the before image.
        if (noted) {
            ++undone;
            EXPECT_TRUE(got == before) << k;
        }
        EXPECT_TRUE(got == before || got == after) << k;
        // The table has 3 records and the append makes 4, so the count the reader gives must agree
        // with the files it left.
        EXPECT_EQ(reader->recordCount(), got == before ? 3u : 4u) << k;
        EXPECT_FALSE(s.mem.Exists(s.path + "-journal")) << k;
    }
    EXPECT_GT(undone, 0) << "some cuts fall after the journal is complete";
}

}  // namespace
