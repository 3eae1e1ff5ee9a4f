// Keyed Paradox tables with secondary indexes take every change, and the indexes come
// out right: checked from their raw bytes (paradox_secondary_support.h) and read by pxlib.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "engine/formats/OpenTable.h"
#include "engine/io/Error.h"
#include "engine/paradox/KeyOrder.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/paradox/ParadoxHeader.h"
#include "tests/engine/support/paradox_secondary_support.h"
#include "tests/engine/support/pxlib_dump.h"

using namespace pxwrite;
using pxsecondary::expectIndexRight;
using pxsecondary::indexFilesOf;
using pxsecondary::treeOf;
using pxtest::corpus;
using pxtest::TempDir;
using torvek::Value;

namespace {

// A value for a field of the table's kind that the random changes give it.
bool randomValue(std::mt19937& rnd, const torvek::FieldDef& d, bool mixedCase, Value& out) {
    const std::string& t = d.nativeType;
    if (t == "A") {
        static const char upper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
        static const char mixed[] = "ABCDEFabcdefXYZxyz019 ";
        const char* set = mixedCase ? mixed : upper;
        const size_t n = std::strlen(set);
        std::u16string s;
        const int len = 1 + int(rnd() % std::min<unsigned>(8, unsigned(d.width)));
        for (int i = 0; i < len; ++i) s += char16_t(set[rnd() % n]);
        while (!s.empty() && s.back() == u' ') s.pop_back();
        if (s.empty()) s.push_back(u'Q');
        out = Value::ofText(s);
    } else if (t == "N" || t == "$") {
        out = Value::ofFloat(double(int(rnd() % 2000) - 500));
    } else if (t == "S") {
        out = Value::ofInt(int(rnd() % 2000) - 500);
    } else if (t == "I") {
        out = Value::ofInt(int(rnd() % 100000) - 5000);
    } else if (t == "D") {
        out = Value::ofDate(730000 + int(rnd() % 3000));
    } else {
        return false;
    }
    return true;
}

struct Outcome {
    int made = 0, refused = 0;
};

// `steps` random appends, updates and deletes; refusals of a duplicate key or of a key
// whose place the driver cannot tell are counted, not failures.
Outcome randomChanges(const std::string& path, int steps, unsigned seed, bool mixedCase,
                      torvek::PasswordBook* passwords = nullptr) {
    std::mt19937 rnd(seed);
    Outcome run;
    torvek::OpenOptions options = onFs(torvek::io::systemFileSystem());
    options.passwords = passwords;
    auto f = torvek::openTableFile(path, options);
    EXPECT_EQ(f->writeRefusal(), "");
    const auto& defs = f->fields();
    for (int i = 0; i < steps; ++i) {
        const uint32_t n = f->recordCount();
        const int op = n == 0 ? 0 : int(rnd() % 10);
        try {
            if (op < 4) {
                torvek::RecordEdit e;
                f->blankRecord(e);
                for (size_t k = 0; k < defs.size(); ++k) {
                    Value v;
                    if (randomValue(rnd, defs[k], mixedCase, v)) f->setValue(e, int(k), v);
                }
                f->append(e);
            } else if (op < 8) {
                const uint32_t pos = rnd() % n;
                torvek::RecordEdit e;
                e.rec.resize(f->recordSize());
                f->readRecord(pos, e.rec.data());
                for (int changes = 0; changes < 2; ++changes) {
                    const size_t k = rnd() % defs.size();
                    Value v;
                    if (randomValue(rnd, defs[k], mixedCase, v)) f->setValue(e, int(k), v);
                }
                f->update(pos, e);
            } else {
                f->remove(rnd() % n);
            }
            ++run.made;
        } catch (const torvek::io::Error& e) {
            const std::string why = e.what();
            EXPECT_TRUE(why.find("Key violation") != std::string::npos ||
                        why.find("cannot be told") != std::string::npos ||
                        why.find("cannot be placed") != std::string::npos)
                << why;
            ++run.refused;
        }
    }
    return run;
}

// pxlib opens every index file as a table and finds one entry per record.
void expectPxlibReadsIndexes(const std::string& table) {
#ifdef TORVEK_PX_ORACLE
    auto t = torvek::openTableFile(table, torvek::OpenOptions{true});
    const size_t records = t->recordCount();
    for (const auto& x : indexFilesOf(table)) {
        const pxoracle::Dump d = pxoracle::pxlibDump(x);
        EXPECT_EQ(d.status, 0) << "pxlib could not read " << x;
        EXPECT_EQ(d.records().size(), records) << x;
    }
#else
    (void)table;
#endif
}

// The order each index gives the records (the engine's reading of it) is the order of
// the entries in the index file's block chain, each matched to the record with its key.
void expectIndexOrdersRight(const std::string& table) {
    auto t = torvek::openTableFile(table, torvek::OpenOptions{true});
    const auto dbBytes = fileBytes(table);
    const auto db = pxsecondary::rawHeader(dbBytes);
    const int p = le16At(dbBytes, 0x23);
    ASSERT_GE(p, 1);
    const size_t keyBytes =
        db.offsets[size_t(p - 1)] +
        pxsecondary::widthOf(db.fields[size_t(p - 1)].first, db.fields[size_t(p - 1)].second);
    const auto xs = indexFilesOf(table);
    EXPECT_EQ(t->indexNames().size(), xs.size());
    std::vector<uint8_t> rec(t->recordSize());
    for (const auto& x : xs) {
        SCOPED_TRACE(x);
        const auto order = t->indexOrder(std::filesystem::path(x).filename().string());
        const auto entries = pxsecondary::chainRecords(fileBytes(x));
        ASSERT_EQ(order.size(), entries.size());
        ASSERT_EQ(order.size(), t->recordCount());
        for (size_t i = 0; i < order.size(); ++i) {
            t->readRecord(order[i], rec.data());
            const auto& e = entries[i].first;
            ASSERT_EQ(std::memcmp(rec.data(), e.data() + e.size() - 2 - keyBytes, keyBytes), 0)
                << "entry " << i;
        }
    }
}

// Scrambles (`on`) or unscrambles every block of a Paradox file with `key` and keeps the
// key in the header where the file's kind keeps it: a table or index entry file of level
// 4 and later at 5C (25 holding FF00FF00), a primary index or index tree at 25.
// A blob file is scrambled whole, its header block too.
void scrambleFile(const std::string& path, uint32_t key, bool on) {
    auto b = fileBytes(path);
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".MB" || ext == ".mb") {
        if (on)
            torvek::paradox::encryptBlobChunks(b.data(), b.size(), key);
        else
            torvek::paradox::decryptBlobChunks(b.data(), b.size(), key);
        pxtest::writeFile(path, std::string(b.begin(), b.end()));
        return;
    }
    const size_t headerSize = le16At(b, 2), bs = b.at(5) * 1024u;
    const bool at5C =
        b.at(0x25) == 0x00 && b.at(0x26) == 0xFF && b.at(0x27) == 0x00 && b.at(0x28) == 0xFF;
    for (size_t n = 1; headerSize + n * bs <= b.size(); ++n) {
        uint8_t* block = b.data() + headerSize + (n - 1) * bs;
        if (on)
            torvek::paradox::encryptDataBlock(block, bs, key, uint32_t(n));
        else
            torvek::paradox::decryptDataBlock(block, bs, key, uint32_t(n));
    }
    const uint32_t stored = on ? key : 0;
    for (int i = 0; i < 4; ++i) b.at((at5C ? 0x5C : 0x25) + i) = uint8_t(stored >> (8 * i));
    pxtest::writeFile(path, std::string(b.begin(), b.end()));
}

}  // namespace

// Real tables from Delphi applications and JDBC driver tests, each with one to thirteen
// maintained secondary indexes (single-field and composite, case-insensitive, descending,
// drivers 'DBWINUS0', 'ascii', 'ANSIINTL' and 'ANSII850'): their stored indexes are right
// as found, and after a few hundred random changes (enough to split and free blocks) every
// index still holds each record once, in order, with the block that holds it.
TEST(ParadoxSecondary, RandomChangesKeepEveryIndexRight) {
    struct Case {
        const char* table;
        int steps;
        bool mixedCase;   // text of both cases (drivers whose order of case is known)
        bool exactHints;  // the file came with exact block numbers
    };
    const std::vector<Case> cases = {
        {"paradox/paradoxdriver-db/CUSTOMER.DB", 300, true, true},
        {"paradox/paradoxdriver-db/AREACODES.DB", 300, true, true},
        {"paradox/paradoxdriver-joins/C.DB", 200, true, true},
        {"paradox/paradoxdriver-joins/fk4.db", 200, true, true},
        {"paradox/delphi-hr-personal/employe.db", 250, true, true},
        {"paradox/delphi-database-samples/SearchIndex.db", 300, true, true},
        {"paradox/delphi-database-samples/Sort.db", 300, true, true},
        {"paradox/delphi-electro-store/BDESDD.DB", 150, true, false},
        {"paradox/delphi-electro-store/Produtos.DB", 200, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const std::string path = dir.copyTable(corpus(c.table));
        const auto xs = indexFilesOf(path);
        ASSERT_FALSE(xs.empty());
        // The engine's own key order for tables of drivers other than byte order.
        const auto db = fileBytes(path);
        auto orderOf = [&](const std::string& x) -> pxsecondary::Before {
            const auto xb = fileBytes(x);
            const auto xh = pxsecondary::rawHeader(xb);
            if (xh.driver == "ascii" || xh.driver == "DBWINUS0") return {};
            auto t = torvek::openTableFile(path, torvek::OpenOptions{true});
            torvek::paradox::PxHeader h;
            h.version = xb.at(0x39);
            h.sortOrder = xb.at(0x29);
            h.sortOrderName = xh.driver;
            std::vector<torvek::paradox::KeyField> fields;
            for (int j = 0; j + 1 < xh.numFields; ++j) {
                const bool down = (le16At(xb, le16At(xb, 0x66) + 0x58 + 2 * j) & 0x8000) != 0;
                fields.push_back(
                    {xh.fields[j].first,
                     int(pxsecondary::widthOf(xh.fields[j].first, xh.fields[j].second)),
                     int(xh.offsets[j]), down && j < xh.numFields - 1 - le16At(db, 0x23)});
            }
            auto order = std::make_shared<torvek::paradox::KeyOrder>(fields, h, t->codePage());
            return [order](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
                return order->compare(a.data(), b.data()) < 0;
            };
        };
        for (const auto& x : xs) expectIndexRight(path, x, orderOf(x), c.exactHints);
        const Outcome run = randomChanges(path, c.steps, 1234, c.mixedCase);
        EXPECT_GT(run.made, c.steps / 2) << run.refused << " refused";
        for (const auto& x : xs) expectIndexRight(path, x, orderOf(x), c.exactHints);
        expectIndexDescribesTable(fileBytes(path), fileBytes(pxPathOf(path)));
        expectPxlibAgrees(path);
        expectPxlibReadsIndexes(path);
        expectIndexOrdersRight(path);
    }
}

// A password-protected keyed table keeps its primary and secondary indexes scrambled as
// it found them. The protected copies are made from real tables by scrambling every block
// of the table and its index files with the password's key; after random changes, pxlib
// reads the still-scrambled index files as it reads the plain ones they unscramble to,
// and those pass every check the plain tables pass.
TEST(ParadoxSecondary, ProtectedTableKeepsItsIndexesScrambled) {
    const std::string password = "Leyndarmál";
    const uint32_t key = torvek::paradox::passwordChecksum(password);
    for (const char* table :
         {"paradox/paradoxdriver-db/CUSTOMER.DB", "paradox/delphi-database-samples/Sort.db"}) {
        SCOPED_TRACE(table);
        TempDir dir;
        const std::string path = dir.copyTable(corpus(table));
        std::vector<std::string> files = indexFilesOf(path);
        for (size_t i = 0, n = files.size(); i < n; ++i) files.push_back(treeOf(files[i]));
        files.push_back(pxPathOf(path));
        files.push_back(path);
        std::vector<std::string> scrambled = files;  // and the blob file, which pxlib skips
        const auto blobs = std::filesystem::path(path).replace_extension(".MB");
        if (std::filesystem::exists(blobs)) scrambled.push_back(blobs.string());
        for (const auto& f : scrambled) scrambleFile(f, key, true);

        torvek::PasswordBook book;
        book.known = {password};
        const Outcome run = randomChanges(path, 200, 99, true, &book);
        EXPECT_GT(run.made, 100) << run.refused << " refused";
#ifdef TORVEK_PX_ORACLE
        std::map<std::string, std::string> scrambledReads;
        for (const auto& f : files) {
            const pxoracle::Dump d = pxoracle::pxlibDump(f);
            EXPECT_EQ(d.status, 0) << "pxlib could not read " << f;
            scrambledReads[f] = d.out;
        }
#endif
        for (const auto& f : scrambled) scrambleFile(f, key, false);
#ifdef TORVEK_PX_ORACLE
        for (const auto& f : files) EXPECT_EQ(pxoracle::pxlibDump(f).out, scrambledReads[f]) << f;
#endif
        for (const auto& x : indexFilesOf(path)) expectIndexRight(path, x);
        expectIndexDescribesTable(fileBytes(path), fileBytes(pxPathOf(path)));
        expectPxlibAgrees(path);
        expectPxlibReadsIndexes(path);
        expectIndexOrdersRight(path);
    }
}
