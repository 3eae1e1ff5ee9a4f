// Changes to Paradox tables under power cuts and I/O errors at every step, and a long run
// of random changes checked against a plain list of records.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "engine/codepage/CodePage.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/FaultFileSystem.h"
#include "engine/table/Errors.h"
#include "tests/engine/support/paradox_write_support.h"

using namespace pxwrite;
using pxtest::corpus;
using torvek::Value;
using torvek::io::FaultFileSystem;
using torvek::io::MemFileSystem;
using torvek::io::OpKind;
using torvek::io::PowerCut;

namespace {

using Op = std::function<void(torvek::TableFile&)>;

torvek::RecordEdit textRecord(torvek::TableFile& t, const std::u16string& text) {
    torvek::RecordEdit e;
    t.blankRecord(e);
    t.setValue(e, 0, Value::ofText(text));
    return e;
}

constexpr const char* kProtectedTable =
    "paradox/paradoxdriver-encrypt/encrypted.db";  // password 123

// A record of the protected table: an autoincrement number and a text.
torvek::RecordEdit protectedRecord(torvek::TableFile& t, const std::u16string& text) {
    torvek::RecordEdit e;
    t.blankRecord(e);
    t.setValue(e, 1, Value::ofText(text));
    return e;
}

// Record `pos` as it is stored, with `field` given `v`.
torvek::RecordEdit changedRecord(torvek::TableFile& t, uint32_t pos, int field, const Value& v) {
    torvek::RecordEdit e;
    e.rec.resize(t.recordSize());
    t.readRecord(pos, e.rec.data());
    t.setValue(e, field, v);
    return e;
}

// A copy of record `from` of ORDERS.DB with another order number (its key).
torvek::RecordEdit orderRecord(torvek::TableFile& t, uint32_t from, double key) {
    return changedRecord(t, from, 0, Value::ofFloat(key));
}

// Record `pos` of memo.db (a numbered key and a memo with a 240-byte leader) with a memo of
// `n` characters.
void setMemo(torvek::TableFile& t, uint32_t pos, size_t n, char16_t c) {
    t.update(pos, changedRecord(t, pos, 1, Value::ofText(std::u16string(n, c))));
}

constexpr const char* kMemoTable = "paradox/paradoxdriver-fields/memo.db";

struct Scenario {
    const char* name;
    const char* table;
    Op setup;  // brings the table to the state the change starts from (no faults)
    Op change;
};

// PCL.DB: 161 records, five to a 1-KiB block, the last block holding one.
const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"update", "paradox/paradoxreader/PCL.DB", nullptr,
         [](torvek::TableFile& t) {
             auto e = textRecord(t, u"changed");
             t.update(42, e);
         }},
        {"insert with split", "paradox/paradoxreader/PCL.DB", nullptr,
         [](torvek::TableFile& t) { t.insert(12, textRecord(t, u"new")); }},
        {"append into the last block", "paradox/paradoxreader/PCL.DB", nullptr,
         [](torvek::TableFile& t) { t.append(textRecord(t, u"end")); }},
        {"append allocating a block", "paradox/paradoxreader/PCL.DB",
         [](torvek::TableFile& t) {
             for (int i = 0; i < 4; ++i) t.append(textRecord(t, u"fill"));
         },
         [](torvek::TableFile& t) { t.append(textRecord(t, u"end")); }},
        {"delete", "paradox/paradoxreader/PCL.DB", nullptr,
         [](torvek::TableFile& t) { t.remove(7); }},
        {"delete freeing a block", "paradox/paradoxreader/PCL.DB", nullptr,
         [](torvek::TableFile& t) { t.remove(160); }},
        {"delete emptying the first block", "paradox/paradoxreader/PCL.DB",
         [](torvek::TableFile& t) {
             for (int i = 0; i < 4; ++i) t.remove(0);
         },
         [](torvek::TableFile& t) { t.remove(0); }},
        {"insert reusing a free block", "paradox/paradoxreader/PCL.DB",
         [](torvek::TableFile& t) { t.remove(160); },
         [](torvek::TableFile& t) { t.insert(3, textRecord(t, u"reused")); }},
        {"first record of an empty table", "paradox/rparadox/empty.db", nullptr,
         [](torvek::TableFile& t) {
             torvek::RecordEdit e;
             t.blankRecord(e);
             t.setValue(e, 0, Value::ofInt(7));
             t.append(e);
         }},
        {"small blob and autoincrement", "", nullptr,
         [](torvek::TableFile& t) {
             torvek::RecordEdit e;
             t.blankRecord(e);
             t.setValue(e, 1, Value::ofBytes("abc"));
             t.append(e);
         }},
        {"keyed update", "paradox/paradoxdriver-db/ORDERS.DB", nullptr,
         [](torvek::TableFile& t) {
             // A field outside the key: the table and its index (.PX) change together.
             t.update(100, changedRecord(t, 100, 4, Value::ofText(u"Ship")));
         }},
        // ORDERS.DB: 224 records keyed by order number, 28 to a full 2-KiB block.
        {"keyed insert with split", "paradox/paradoxdriver-db/ORDERS.DB", nullptr,
         [](torvek::TableFile& t) { t.insert(0, orderRecord(t, 50, 1050.5)); }},
        {"keyed delete", "paradox/paradoxdriver-db/ORDERS.DB", nullptr,
         [](torvek::TableFile& t) { t.remove(30); }},
        {"key change moving the record", "paradox/paradoxdriver-db/ORDERS.DB", nullptr,
         [](torvek::TableFile& t) { t.update(3, orderRecord(t, 3, 5000)); }},
        // The blob file (memo.db's: a shared block holding record 0's memo) in the change.
        {"large memo written", kMemoTable, nullptr,
         [](torvek::TableFile& t) { setMemo(t, 1, 10000, u'L'); }},
        {"small memo written", kMemoTable, nullptr,
         [](torvek::TableFile& t) { setMemo(t, 1, 300, u's'); }},
        {"memo replaced", kMemoTable, [](torvek::TableFile& t) { setMemo(t, 1, 5000, u'a'); },
         [](torvek::TableFile& t) { setMemo(t, 1, 700, u'b'); }},
        {"large memo reusing freed space", kMemoTable,
         [](torvek::TableFile& t) {
             setMemo(t, 1, 12000, u'a');
             setMemo(t, 1, 20, u'b');
         },
         [](torvek::TableFile& t) { setMemo(t, 0, 9000, u'c'); }},
        {"record with a blob deleted", kMemoTable, nullptr,
         [](torvek::TableFile& t) { t.remove(0); }},
        // Password-protected (4 records of a 2-KiB block holding 60): the blocks are written
        // scrambled, whole 256-byte chunks at a time.
        {"protected table update", kProtectedTable, nullptr,
         [](torvek::TableFile& t) { t.update(2, protectedRecord(t, u"changed")); }},
        {"protected table append allocating a block", kProtectedTable,
         [](torvek::TableFile& t) {
             for (int i = 0; i < 56; ++i) t.append(protectedRecord(t, u"fill"));
         },
         [](torvek::TableFile& t) { t.append(protectedRecord(t, u"end")); }},
        // CUSTOMER.DB: keyed, a secondary index on City (.X06/.Y06) changed in the same change.
        {"secondary index: new record", "paradox/paradoxdriver-db/CUSTOMER.DB", nullptr,
         [](torvek::TableFile& t) {
             // Numbered anew: its key is an autoincrement.
             t.append(changedRecord(t, 2, 5, Value::ofText(u"Reykjavik")));
         }},
        {"secondary index: indexed field changed", "paradox/paradoxdriver-db/CUSTOMER.DB", nullptr,
         [](torvek::TableFile& t) {
             t.update(4, changedRecord(t, 4, 5, Value::ofText(u"Akureyri")));
         }},
        {"secondary index: record deleted", "paradox/paradoxdriver-db/CUSTOMER.DB", nullptr,
         [](torvek::TableFile& t) { t.remove(10); }},
        // C.DB: two single-field indexes (.X02, .X03) over a three-field key, both changed.
        {"two secondary indexes", "paradox/paradoxdriver-joins/C.DB", nullptr,
         [](torvek::TableFile& t) {
             torvek::RecordEdit e = changedRecord(t, 0, 0, Value::ofInt(77));
             t.setValue(e, 1, Value::ofInt(78));
             t.append(e);
         }},
        // The index has no block in use left: the file is cut back to its header.
        {"keyed table emptied", "paradox/paradoxdriver-fields/long.db",
         [](torvek::TableFile& t) {
             while (t.recordCount() > 1) t.remove(0);
         },
         [](torvek::TableFile& t) { t.remove(0); }},
    };
    return all;
}

std::string tablePath(const Scenario& s) {
    return *s.table ? corpus(s.table) : std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db";
}

struct Image {
    std::map<std::string, std::vector<uint8_t>> files;
    bool operator==(const Image& o) const { return files == o.files; }
};

// The table and every file of its family: blobs, primary and secondary indexes.
Image imageOf(MemFileSystem& mem, const std::string& db) {
    Image im;
    const std::string stem = db.substr(db.rfind('/') + 1, db.size() - 3 - db.rfind('/') - 1);
    for (const std::string& name : mem.List("/t")) {
        const std::string base = name.substr(name.rfind('/') + 1);
        if (base.size() > stem.size() && base.compare(0, stem.size(), stem) == 0 &&
            base[stem.size()] == '.')
            im.files[base] = mem.Contents("/t/" + base);
    }
    return im;
}

// The table after `setup`, ready for the change under test.
std::string prepare(MemFileSystem& mem, const Scenario& s) {
    const std::string db = loadIntoMem(mem, tablePath(s));
    if (s.setup) {
        auto t = torvek::openTableFile(db, onFs(mem));
        s.setup(*t);
    }
    return db;
}

class ParadoxFaults : public ::testing::TestWithParam<size_t> {};

TEST_P(ParadoxFaults, PowerCutAtEveryStepLeavesBeforeOrAfterImage) {
    const Scenario& s = scenarios()[GetParam()];
    MemFileSystem clean;
    const std::string db = prepare(clean, s);
    const Image before = imageOf(clean, db);
    {
        auto t = torvek::openTableFile(db, onFs(clean));
        s.change(*t);
    }
    const Image after = imageOf(clean, db);
    ASSERT_FALSE(before == after);

    using Fate = MemFileSystem::CrashFate;
    const std::vector<MemFileSystem::CrashPolicy> policies = {
        [](const std::string&, size_t) { return Fate::Lost; },
        [](const std::string&, size_t) { return Fate::Applied; },
        [](const std::string&, size_t) { return Fate::Garbled; },
        [](const std::string&, size_t n) { return n % 2 ? Fate::Applied : Fate::Lost; },
    };
    int cuts = 0;
    for (int k = 1;; ++k) {
        bool finished = false;
        for (size_t p = 0; p < policies.size(); ++p) {
            MemFileSystem mem;
            prepare(mem, s);
            {
                FaultFileSystem fs(mem);
                auto t = torvek::openTableFile(db, onFs(fs));
                fs.CutPowerAt(k);
                try {
                    s.change(*t);
                    finished = true;
                } catch (const PowerCut&) {
                    ++cuts;
                }
                try {
                    t.reset();  // closing after the cut cannot reach the disk either
                } catch (const PowerCut&) {
                }
            }
            mem.Crash(policies[p]);
            {
                auto reopened = torvek::openTableFile(db, onFs(mem));  // plays the journal back
                recordsOf(*reopened);
            }
            const Image got = imageOf(mem, db);
            EXPECT_TRUE(got == before || got == after)
                << s.name << ": cut at change " << k << ", policy " << p;
            if (finished) {
                EXPECT_TRUE(got == after) << s.name << " " << k;
            }
        }
        if (finished) break;
        ASSERT_LT(k, 200);
    }
    EXPECT_GE(cuts, 4) << s.name;
}

TEST_P(ParadoxFaults, IoErrorAtEveryStepLeavesBeforeOrAfterImage) {
    const Scenario& s = scenarios()[GetParam()];
    MemFileSystem clean;
    const std::string db = prepare(clean, s);
    const Image before = imageOf(clean, db);
    {
        auto t = torvek::openTableFile(db, onFs(clean));
        s.change(*t);
    }
    const Image after = imageOf(clean, db);
    int failures = 0;
    for (OpKind kind : {OpKind::Write, OpKind::Sync, OpKind::Truncate, OpKind::Read, OpKind::Create,
                        OpKind::SyncDir}) {
        for (bool forever : {false, true}) {
            for (int n = 1; n < 10; ++n) {
                MemFileSystem mem;
                prepare(mem, s);
                bool failed = false;
                {
                    FaultFileSystem fs(mem);
                    auto t = torvek::openTableFile(db, onFs(fs));
                    fs.FailAt(kind, n, forever);
                    try {
                        s.change(*t);
                    } catch (const torvek::io::Error& e) {
                        failed = true;
                        ++failures;
                        // Once a write failed, the table object stays unusable.
                        std::vector<uint8_t> rec(t->recordSize());
                        fs.Heal();
                        if (t->writeRefusal() != "") {
                            EXPECT_THROW(t->readRecord(0, rec.data()), torvek::io::Error);
                            EXPECT_THROW(s.change(*t), torvek::io::Error);
                        }
                    }
                }
                auto reopened = torvek::openTableFile(db, onFs(mem));
                recordsOf(*reopened);
                reopened.reset();
                const Image got = imageOf(mem, db);
                EXPECT_TRUE(got == before || got == after)
                    << s.name << ": op " << int(kind) << " #" << n
                    << (forever ? " for ever" : " once");
                if (!failed) {
                    EXPECT_TRUE(got == after) << s.name;
                }
            }
        }
    }
    EXPECT_GT(failures, 10) << s.name;
}

INSTANTIATE_TEST_SUITE_P(EveryChange, ParadoxFaults,
                         ::testing::Range<size_t>(0, scenarios().size()),
                         [](const auto& paramInfo) {
                             std::string n = scenarios()[paramInfo.param].name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Random inserts, deletes, key changes and other updates of a keyed table against a plain
// map from key to record; the index is checked against the chain as it goes.
TEST(ParadoxModel, RandomKeyedChangesMatchAMapInKeyOrder) {
    MemFileSystem mem;
    const std::string db = loadIntoMem(mem, corpus("paradox/paradoxdriver-db/ORDERS.DB"));
    const std::string px = "/t/ORDERS.PX";
    auto t = torvek::openTableFile(db, onFs(mem));
    ASSERT_EQ(t->writeRefusal(), "");
    constexpr size_t kKey = 8;
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> model;
    for (auto& r : recordsOf(*t)) model[{r.begin(), r.begin() + kKey}] = r;
    auto inOrder = [&] {
        Records out;
        for (auto& [k, r] : model) out.push_back(r);
        return out;
    };
    auto placeOf = [&](const std::vector<uint8_t>& rec) {
        return uint32_t(
            std::distance(model.begin(), model.find({rec.begin(), rec.begin() + kKey})));
    };
    std::mt19937 rng(20261215);
    int counts[5] = {};
    for (int step = 0; step < 1500; ++step) {
        const uint32_t n = t->recordCount();
        int op = static_cast<int>(rng() % 4);  // insert, delete, key change, other update
        if (n == 0) op = 0;
        const uint32_t pos = n ? static_cast<uint32_t>(rng() % n) : 0;
        const double key = double(rng() % 2000 + 1);
        torvek::RecordEdit e;
        e.rec.resize(t->recordSize());
        if (n)
            t->readRecord(pos, e.rec.data());
        else
            t->blankRecord(e);
        t->setValue(e, 4, Value::ofText(u"s" + torvek::fromUtf8(std::to_string(step % 100000))));
        if (op == 0 || op == 2) t->setValue(e, 0, Value::ofFloat(key));
        const std::vector<uint8_t> newKey(e.rec.begin(), e.rec.begin() + kKey);
        if ((op == 0 || op == 2) && model.count(newKey)) {
            const bool sameRecord =
                op == 2 && std::equal(newKey.begin(), newKey.end(), inOrder()[pos].begin());
            if (!sameRecord) {
                try {
                    if (op == 0)
                        t->insert(pos, e);
                    else
                        t->update(pos, e);
                    ADD_FAILURE() << "a duplicate key was stored at step " << step;
                } catch (const torvek::io::Error& err) {
                    EXPECT_STREQ(err.what(), "Key violation");
                }
                ++counts[4];
                continue;
            }
        }
        switch (op) {
            case 0:
                model[newKey] = e.rec;
                ASSERT_EQ(t->insert(pos, e), placeOf(e.rec)) << "step " << step;
                break;
            case 1: {
                auto it = model.begin();
                std::advance(it, pos);
                model.erase(it);
                t->remove(pos);
                break;
            }
            default: {
                auto it = model.begin();
                std::advance(it, pos);
                model.erase(it);
                model[newKey] = e.rec;
                ASSERT_EQ(t->update(pos, e), placeOf(e.rec)) << "step " << step;
                break;
            }
        }
        ++counts[op];
        ASSERT_EQ(t->recordCount(), model.size()) << "step " << step;
        if (step % 100 == 0) {
            ASSERT_EQ(recordsOf(*t), inOrder()) << "step " << step;
            expectIndexDescribesTable(mem.Contents(db), mem.Contents(px));
        }
        if (step % 250 == 0) {
            t.reset();
            t = torvek::openTableFile(db, onFs(mem));
            ASSERT_EQ(recordsOf(*t), inOrder()) << "after reopening at step " << step;
        }
    }
    t.reset();
    t = torvek::openTableFile(db, onFs(mem));
    EXPECT_EQ(recordsOf(*t), inOrder());
    expectIndexDescribesTable(mem.Contents(db), mem.Contents(px));
    for (int c : counts) EXPECT_GT(c, 30);
    expectPxlibAgreesOnMem(mem, db);
}

// Thousands of random changes against a plain list of records, checked after every step
// and after reopening; small blocks make splits and freed blocks frequent.
TEST(ParadoxModel, RandomChangesMatchAPlainList) {
    MemFileSystem mem;
    const std::string db = loadIntoMem(mem, corpus("paradox/paradoxreader/PCL.DB"));
    auto t = torvek::openTableFile(db, onFs(mem));
    Records model = recordsOf(*t);
    std::mt19937 rng(20240601);
    int counts[4] = {};
    for (int step = 0; step < 3000; ++step) {
        const uint32_t n = t->recordCount();
        // Drift between growing and shrinking, so that the table empties and fills again.
        const int phase = (step / 500) % 2;
        int op = static_cast<int>(rng() % 4);
        if (n == 0 && (op == 0 || op == 3)) op = 2;
        if (phase == 1 && op == 1 && rng() % 3) op = 3;
        const uint32_t pos = n ? static_cast<uint32_t>(rng() % n) : 0;
        auto e = textRecord(*t, u"r" + torvek::fromUtf8(std::to_string(step)));
        t->setValue(e, 16, Value::ofInt(step % 30000));
        switch (op) {
            case 0:
                ASSERT_EQ(t->update(pos, e), pos);
                model[pos] = e.rec;
                break;
            case 1:
                ASSERT_EQ(t->insert(pos, e), pos);
                model.insert(model.begin() + pos, e.rec);
                break;
            case 2:
                ASSERT_EQ(t->append(e), n);
                model.push_back(e.rec);
                break;
            case 3:
                t->remove(pos);
                model.erase(model.begin() + pos);
                break;
        }
        ++counts[op];
        ASSERT_EQ(t->recordCount(), model.size()) << "step " << step;
        // Spot checks every step, everything every 50 and after reopening every 250.
        if (!model.empty()) {
            std::vector<uint8_t> rec(t->recordSize());
            const uint32_t at = std::min<uint32_t>(pos, static_cast<uint32_t>(model.size() - 1));
            t->readRecord(at, rec.data());
            ASSERT_EQ(rec, model[at]) << "step " << step;
        }
        if (step % 50 == 0) {
            ASSERT_EQ(recordsOf(*t), model) << "step " << step;
        }
        if (step % 250 == 0) {
            t.reset();
            t = torvek::openTableFile(db, onFs(mem));
            ASSERT_EQ(recordsOf(*t), model) << "after reopening at step " << step;
        }
    }
    t.reset();
    t = torvek::openTableFile(db, onFs(mem));
    EXPECT_EQ(recordsOf(*t), model);
    for (int c : counts) EXPECT_GT(c, 300);
    // The result is a table pxlib reads as we do.
    expectPxlibAgreesOnMem(mem, db);
}

// Random memo values of 0 to 10000 characters stored, replaced, added with new records and
// deleted with them, against a plain list of values; the blob file is checked against the
// records (every blob named once, every descriptor naming its blob) as it goes.
TEST(ParadoxModel, RandomMemoChangesMatchAPlainList) {
    MemFileSystem mem;
    const std::string db = loadIntoMem(mem, corpus(kMemoTable));
    const std::string mb = "/t/memo.mb";
    auto t = torvek::openTableFile(db, onFs(mem));
    ASSERT_EQ(t->writeRefusal(), "");
    auto memoAt = [&](uint32_t pos) {
        std::vector<uint8_t> rec(t->recordSize());
        t->readRecord(pos, rec.data());
        const Value v = t->value(rec.data(), 1);
        return v.isNull() ? std::u16string() : v.text;
    };
    std::vector<std::u16string> model;
    for (uint32_t i = 0; i < t->recordCount(); ++i) model.push_back(memoAt(i));
    std::mt19937 rng(20261216);
    auto randomMemo = [&](int step) {
        // Lengths spread over the leader, the shared blocks and own blocks alike.
        const size_t n = rng() % 3 == 0 ? rng() % 300 : rng() % 10001;
        std::u16string s(n, u'x');
        for (size_t i = 0; i < n; ++i) s[i] = char16_t(u'a' + (step + i * 7 + rng() % 3) % 26);
        return s;
    };
    int counts[3] = {};
    uint64_t largest = 0;
    for (int step = 0; step < 800; ++step) {
        const uint32_t n = t->recordCount();
        int op = static_cast<int>(rng() % 3);  // replace, append, delete
        if (n == 0) op = 1;
        if (n > 40 && op == 1) op = 2;
        const uint32_t pos = n ? static_cast<uint32_t>(rng() % n) : 0;
        const std::u16string memo = randomMemo(step);
        torvek::RecordEdit e;
        switch (op) {
            case 0:
                e.rec.resize(t->recordSize());
                t->readRecord(pos, e.rec.data());
                t->setValue(e, 1, memo.empty() ? Value::null() : Value::ofText(memo));
                ASSERT_EQ(t->update(pos, e), pos);
                model[pos] = memo;
                break;
            case 1:
                t->blankRecord(e);
                t->setValue(e, 1, memo.empty() ? Value::null() : Value::ofText(memo));
                ASSERT_EQ(t->append(e), n);
                model.push_back(memo);
                break;
            case 2:
                t->remove(pos);
                model.erase(model.begin() + pos);
                break;
        }
        ++counts[op];
        ASSERT_EQ(t->recordCount(), model.size()) << "step " << step;
        if (op != 2) {
            ASSERT_TRUE(memoAt(op == 0 ? pos : n) == model[op == 0 ? pos : n]) << "step " << step;
        }
        largest = std::max<uint64_t>(largest, mem.Contents(mb).size());
        if (step % 40 == 0) {
            for (uint32_t i = 0; i < model.size(); ++i)
                ASSERT_TRUE(memoAt(i) == model[i]) << "step " << step << " record " << i;
            expectBlobFileMatches(*t, mem.Contents(mb));
            if (::testing::Test::HasFailure()) return;
        }
        if (step % 200 == 0) {
            t.reset();
            t = torvek::openTableFile(db, onFs(mem));
        }
    }
    t.reset();
    t = torvek::openTableFile(db, onFs(mem));
    for (uint32_t i = 0; i < model.size(); ++i)
        EXPECT_TRUE(memoAt(i) == model[i]) << "record " << i;
    expectBlobFileMatches(*t, mem.Contents(mb));
    for (int c : counts) EXPECT_GT(c, 150);
    // Freed space is used again: at most 41 records of at most 10000 characters (3 units
    // each), and the values being replaced, fit in far less than 800 steps of appending.
    EXPECT_LE(largest, 4096u * (2 + 42 * 3 * 2));
    pxtest::TempDir dir;
    for (const char* name : {"memo.db", "memo.mb", "memo.px"}) {
        const auto bytes = mem.Contents(std::string("/t/") + name);
        pxtest::writeFile((dir.path() / name).string(), std::string(bytes.begin(), bytes.end()));
    }
    expectPxlibAgrees((dir.path() / "memo.db").string());
}

}  // namespace
