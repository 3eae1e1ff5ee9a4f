// Power cuts in the middle of random sequences of changes, on both formats. A table is
// brought to a random state by random updates, inserts, appends and deletes (memos of
// random lengths included); then the power goes at a random moment of one more change,
// with unsynced writes lost, applied or garbled. Reopened, every file of the table must be
// byte for byte as it was before that change or as it is after it. The fixed scenarios of
// the fault loops walk every moment of one change on a fresh table; this walks many
// states that only sequences of changes reach (reused blocks and blob space, split and
// emptied blocks, grown memo files).
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/formats/OpenTable.h"
#include "engine/io/FaultFileSystem.h"
#include "engine/io/MemFileSystem.h"
#include "engine/table/Errors.h"
#include "engine/table/Passwords.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/dbase_write_support.h"

using torvek::Value;
using torvek::io::FaultFileSystem;
using torvek::io::MemFileSystem;
using torvek::io::PowerCut;

namespace {

using Image = std::map<std::string, std::vector<uint8_t>>;

// Every file of the table as a reader sees it, the journal left aside (it is empty or gone
// when nothing is pending).
Image imageOf(MemFileSystem& mem) {
    Image im;
    for (const auto& name : mem.List("/t"))
        if (name.find("-journal") == std::string::npos) im[name] = mem.Contents("/t/" + name);
    return im;
}

torvek::OpenOptions on(torvek::io::FileSystem& f) {
    // The corpus's protected table has this password.
    static torvek::PasswordBook passwords{{}, {"123"}};
    torvek::OpenOptions o;
    o.fs = &f;
    o.passwords = &passwords;
    return o;
}

int fieldOf(torvek::TableFile& t, std::initializer_list<TFieldType> types) {
    for (size_t i = 0; i < t.fields().size(); ++i)
        for (TFieldType ty : types)
            if (t.fields()[i].type == ty) return static_cast<int>(i);
    return -1;
}

// Change number `step` of the sequence `seed`: the same on every copy of the same state.
void change(torvek::TableFile& t, uint32_t seed, int step) {
    std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(step));
    const int text = fieldOf(t, {ftString});
    const int memo = fieldOf(t, {ftMemo});
    const uint32_t n = t.recordCount();
    torvek::RecordEdit e;
    const int kind = n == 0 ? 2 : static_cast<int>(rng() % 4);
    const uint32_t pos = n ? rng() % n : 0;
    if (kind == 3) {
        t.remove(pos);
        return;
    }
    if (kind == 0) {
        e.rec.resize(t.recordSize());
        t.readRecord(pos, e.rec.data());
    } else {
        t.blankRecord(e);
    }
    if (text >= 0)
        t.setValue(
            e, text,
            Value::ofText(std::u16string(1 + rng() % 6, static_cast<char16_t>(u'a' + rng() % 26))));
    if (memo >= 0 && rng() % 2) {
        const size_t lengths[] = {0, 20, 300, 2047, 2049, 5000, 9000};
        t.setValue(e, memo,
                   Value::ofText(std::u16string(lengths[rng() % 7],
                                                static_cast<char16_t>(u'a' + rng() % 26))));
    }
    if (kind == 0)
        t.update(pos, e);
    else if (kind == 1)
        t.insert(pos, e);
    else
        t.append(e);
}

// Makes `steps` changes; a change the table refuses (a key already there, say) is skipped.
void run(torvek::TableFile& t, uint32_t seed, int from, int to) {
    for (int s = from; s < to; ++s) {
        try {
            change(t, seed, s);
        } catch (const EDatabaseError&) {
        }
    }
}

struct Case {
    const char* table;
    int rounds;
};

}  // namespace

TEST(CrashModel, APowerCutInAnyChangeOfAnySequenceLeavesBeforeOrAfter) {
    const std::string tables = TORVEK_TABLES_DIR;
    const std::vector<Case> cases = {
        {"/dbase/dans-dbase3plus/cars.dbf", 250},              // dBASE III memos
        {"/dbase/dans-dbase4/MEMOTEST.DBF", 250},              // dBASE IV memos
        {"/dbase/dans-russian-foxpro/rus.dbf", 250},           // FoxPro memos
        {"/paradox/paradoxdriver-fields/memo.db", 300},        // keyed, blob file
        {"/paradox/paradoxreader/PCL.DB", 250},                // five records a block
        {"/paradox/paradoxdriver-db/ORDERS.DB", 200},          // keyed, full blocks
        {"/paradox/paradoxdriver-encrypt/encrypted.db", 200},  // password-protected
    };
    using Fate = MemFileSystem::CrashFate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        int cuts = 0, finished = 0;
        for (int round = 0; round < c.rounds; ++round) {
            const uint32_t seed = static_cast<uint32_t>(round) + 1;
            std::mt19937 pick(seed);
            const int before = static_cast<int>(pick() % 25);
            const int cutAt = 1 + static_cast<int>(pick() % 14);
            const int fate = static_cast<int>(pick() % 3);

            // The states before and after change number `before`, made without faults.
            MemFileSystem clean;
            const std::string path = dbasewrite::loadIntoMemory(clean, tables + c.table);
            Image imBefore, imAfter;
            {
                auto t = torvek::openTableFile(path, on(clean));
                run(*t, seed, 0, before);
                imBefore = imageOf(clean);
                run(*t, seed, before, before + 1);
            }
            imAfter = imageOf(clean);

            MemFileSystem mem;
            dbasewrite::loadIntoMemory(mem, tables + c.table);
            {
                FaultFileSystem faulty(mem);
                auto t = torvek::openTableFile(path, on(faulty));
                run(*t, seed, 0, before);
                ASSERT_EQ(imageOf(mem), imBefore) << "round " << round;
                faulty.CutPowerAt(cutAt);
                bool done = false;
                try {
                    change(*t, seed, before);
                    done = true;
                } catch (const PowerCut&) {
                    ++cuts;
                } catch (const EDatabaseError&) {
                    done = true;  // refused: nothing was to be written
                }
                try {
                    t.reset();
                } catch (const PowerCut&) {
                }
                finished += done;
            }
            mem.Crash([&](const std::string&, size_t n) {
                return fate == 0   ? Fate::Lost
                       : fate == 1 ? Fate::Applied
                                   : (n % 2 ? Fate::Garbled : Fate::Applied);
            });
            try {
                auto reopened = torvek::openTableFile(path, on(mem));  // plays a journal back
                std::vector<uint8_t> rec(reopened->recordSize());
                for (uint32_t i = 0; i < reopened->recordCount(); ++i)
                    reopened->readRecord(i, rec.data());
            } catch (const EDatabaseError& e) {
                ADD_FAILURE() << "round " << round
                              << ": the table cannot be read after the cut: " << e.what();
            }
            const Image got = imageOf(mem);
            EXPECT_TRUE(got == imBefore || got == imAfter)
                << "round " << round << ": " << before << " changes, cut at " << cutAt << ", fate "
                << fate;
        }
        // Both kinds of ending must have happened for the run to mean anything.
        EXPECT_GT(cuts, c.rounds / 4);
        EXPECT_GT(finished, 0);
    }
}
