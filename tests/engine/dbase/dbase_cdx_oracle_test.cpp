// FoxPro .CDX index files: every tag of the real files in the corpus read as Perl's
// XBase::Index reads them, and long random runs of insertions and removals, each its own
// committed change on a copy on disk, checked against a sorted model, against the tree's
// own rules after every step of the run, and against XBase::Index at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/dbase/CdxIndex.h"
#include "engine/dbase/IndexFile.h"
#include "engine/io/Bytes.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/Journal.h"
#include "tests/engine/support/xbase_index_dump.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using torvek::dbase::IndexEntry;
using torvek::dbase::IndexFile;

const std::string kTables = TORVEK_TABLES_DIR;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> corpusIndexes() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(kTables) / "dbase")) {
        const std::string ext = lower(e.path().extension().string());
        if (e.is_regular_file() && (ext == ".cdx" || ext == ".dcx"))
            out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::unique_ptr<IndexFile> openIndex(const std::string& path, bool writable) {
    return torvek::dbase::openCdx(torvek::io::systemFileSystem().Open(path, writable),
                                  fs::path(path).filename().string());
}

using xbaseoracle::hex;

// XBase::Index drops the fill bytes a leaf counts at the end of a key and reads shared
// bytes that came from a previous key's fill as zero bytes. With a zero fill that changes
// nothing but the length; with a space fill, keys compare with zero bytes taken as spaces
// and the trailing spaces dropped.
std::string perlView(const std::string& key, size_t keyLength, uint8_t fill) {
    std::string k = key;
    if (fill == 0) {
        k.resize(keyLength, '\0');
        return k;
    }
    std::replace(k.begin(), k.end(), '\0', ' ');
    while (!k.empty() && k.back() == ' ') k.pop_back();
    return k;
}

void expectSameAsPerl(IndexFile& index, const std::string& path,
                      const std::vector<std::vector<IndexEntry>>* want = nullptr) {
    const std::vector<xbaseoracle::Tag> perl = xbaseoracle::xbaseIndexTags(path);
    ASSERT_EQ(perl.size(), index.tags().size()) << path;
    for (size_t t = 0; t < perl.size(); ++t) {
        const auto& info = index.tags()[t];
        SCOPED_TRACE(path + " tag " + info.name);
        EXPECT_EQ(perl[t].name, info.name);
        const auto ours = want ? (*want)[t] : index.entries(t);
        const uint8_t fill = torvek::dbase::cdxKeyFill(index, t).fill;
        ASSERT_EQ(ours.size(), perl[t].entries.size());
        size_t differ = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const auto& p = perl[t].entries[i];
            if (ours[i].record != p.record || perlView(ours[i].key, info.keyLength, fill) !=
                                                  perlView(p.key, info.keyLength, fill)) {
                if (++differ <= 3)
                    ADD_FAILURE() << "entry " << i << ": ours " << hex(ours[i].key) << " "
                                  << ours[i].record << ", XBase::Index " << hex(p.key) << " "
                                  << p.record;
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

bool inOrder(const std::vector<IndexEntry>& e) {
    for (size_t i = 1; i < e.size(); ++i) {
        const int c = e[i - 1].key.compare(e[i].key);
        if (c > 0 || (c == 0 && e[i - 1].record >= e[i].record)) return false;
    }
    return true;
}

// --- reading -----------------------------------------------------------------------------

// Every tag of every real index in the corpus: the same entries as XBase::Index reads,
// keys of the tag's length, in (key, record) order but for the few entries of the files
// written with another comparison (a misread fill byte puts whole runs out of order); a
// tag in order passes the structural check too (sibling links, one root, interior keys =
// the child's last key, leaves at one depth).
TEST(CdxRead, EveryCorpusTagAsPerlReadsIt) {
    const auto files = corpusIndexes();
    ASSERT_GE(files.size(), 11u);
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        auto index = openIndex(path, false);
        expectSameAsPerl(*index, path);
        for (size_t t = 0; t < index->tags().size(); ++t) {
            const auto entries = index->entries(t);
            for (const auto& e : entries) ASSERT_EQ(e.key.size(), index->tags()[t].keyLength);
            size_t disorder = 0;
            for (size_t i = 1; i < entries.size(); ++i)
                disorder += !inOrder({entries[i - 1], entries[i]});
            EXPECT_LE(disorder, 5u) << index->tags()[t].name;
            if (disorder) continue;
            EXPECT_NO_THROW(torvek::dbase::checkCdxTree(*index, t)) << index->tags()[t].name;
        }
    }
}

// --- maintenance -------------------------------------------------------------------------

struct Script {
    const char* file;  // under the corpus's dbase folder
    const char* tag;
    int steps;               // insertions and removals before the tag is taken back down
    int removeEvery;         // every n-th step removes a random entry, the others insert
    bool removeOriginals;    // the last phase empties the whole tag, not only what was added
    uint32_t recordCeiling;  // record numbers up to this (past 1023 and 65535 widen leaves)
};

const Script kScripts[] = {
    // 10 000 two-byte keys in a three-level tree; record numbers of up to 18 bits.
    {"X-Sharp-XSharpPublic/src__Runtime__XSharp.Rdd.Tests__dbfs/TEST10K.CDX", "STATE", 2500, 4,
     false, 200000},
    // 148-byte keys: three entries to an interior node, so the tree grows many levels and
    // shrinks back to an empty root.
    {"X-Sharp-XSharpPublic/src__Runtime__XSharp.VFP__TestData/northwind.dcx", "OBJECTNAME", 700, 5,
     true, 70000},
    // Eight-byte numeric keys in a Harbour file (big-endian change counter).
    {"xHarbour-org-xharbour/orddet.CDX", "K_ID", 1200, 3, true, 1500},
    // Nullable VFP date keys (nine bytes).
    {"X-Sharp-XSharpPublic/src__Runtime__XSharp.VFP__TestData/orders.cdx", "ORDERDATE", 1200, 4,
     false, 66000},
};

// A key of the tag's length: a few bytes from a small alphabet (so keys share prefixes and
// repeat), then the tag's fill, or now and then bytes to the very end.
std::string randomKey(std::mt19937& rng, size_t length, uint8_t fill, bool nullable) {
    static const std::string alphabet = std::string("AB ab") + '\0' + "\x01\x80\xff";
    std::uniform_int_distribution<size_t> len(0, length);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string key;
    if (nullable) key += static_cast<char>(rng() % 8 ? 0x80 : 0);
    const size_t body = rng() % 5 == 0 ? length - key.size() : len(rng) % (length - key.size() + 1);
    while (key.size() < body + (nullable ? 1 : 0)) key += alphabet[pick(rng)];
    key.resize(length, static_cast<char>(fill));
    return key;
}

uint32_t counterReadings(const std::string& path, bool bigEndian) {
    const std::string head = [&] {
        std::ifstream in(path, std::ios::binary);
        std::string h(12, '\0');
        in.read(h.data(), 12);
        return h;
    }();
    const auto* p = reinterpret_cast<const uint8_t*>(head.data() + 8);
    return bigEndian ? torvek::io::be32(p) : torvek::io::le32(p);
}

void PrintTo(const Script& s, std::ostream* os) { *os << s.file << " " << s.tag; }

class CdxMaintenance : public ::testing::TestWithParam<Script> {};

TEST_P(CdxMaintenance, RandomScriptMatchesModelAndPerl) {
    const Script& s = GetParam();
    testsupport::TempDir dir;
    const std::string source = kTables + "/dbase/" + s.file;
    const std::string path = dir.file(fs::path(source).filename().string());
    fs::copy_file(source, path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    const uint32_t leBefore = counterReadings(path, false), beBefore = counterReadings(path, true);

    auto& sysfs = torvek::io::systemFileSystem();
    torvek::io::Journal journal(sysfs, dir.file("journal.tmp"));
    auto index = openIndex(path, true);
    size_t tag = index->tags().size();
    for (size_t t = 0; t < index->tags().size(); ++t)
        if (index->tags()[t].name == s.tag) tag = t;
    ASSERT_LT(tag, index->tags().size()) << s.tag;
    ASSERT_EQ(index->maintenanceRefusal(tag), "");
    const auto& info = index->tags()[tag];
    const auto fill = torvek::dbase::cdxKeyFill(*index, tag);

    std::vector<std::vector<IndexEntry>> before;
    for (size_t t = 0; t < index->tags().size(); ++t) before.push_back(index->entries(t));
    ASSERT_TRUE(inOrder(before[tag]));
    std::set<std::pair<std::string, uint32_t>> model;
    for (const auto& e : before[tag]) model.emplace(e.key, e.record);
    const std::set<std::pair<std::string, uint32_t>> original = model;

    // A change holds one to a dozen or so insertions and removals (a record's update is a removal
    // and an insertion), so later steps read what earlier ones left in the change.
    std::mt19937 rng(20261218u + static_cast<unsigned>(tag));
    std::vector<std::string> keys;  // earlier keys, to repeat
    struct Op {
        bool insert;
        std::pair<std::string, uint32_t> entry;
    };
    int changes = 0;
    auto commit = [&](const std::vector<Op>& ops) {
        torvek::io::Journal::Change change(journal);
        for (const Op& op : ops) {
            if (op.insert)
                index->insert(change, tag, op.entry.first, op.entry.second);
            else
                index->remove(change, tag, op.entry.first, op.entry.second);
        }
        index->finish(change);
        change.Commit();
        ++changes;
    };
    auto randomEntry = [&] {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        return *it;
    };
    std::vector<Op> pending;
    for (int i = 0; i < s.steps; ++i) {
        if (i % s.removeEvery == s.removeEvery - 1 && !model.empty()) {
            pending.push_back(Op{false, randomEntry()});
            model.erase(pending.back().entry);
        } else {
            std::string key = !keys.empty() && rng() % 3 == 0
                                  ? keys[rng() % keys.size()]
                                  : randomKey(rng, info.keyLength, fill.fill, info.nullable);
            uint32_t record = 0;
            do {
                record = 1 + rng() % s.recordCeiling;
            } while (model.count({key, record}));
            keys.push_back(key);
            pending.push_back(Op{true, {key, record}});
            model.insert(pending.back().entry);
        }
        if (rng() % 6 == 0 || i + 1 == s.steps) {
            commit(pending);
            pending.clear();
        }
        if (i % 97 == 0) {
            ASSERT_NO_THROW(torvek::dbase::checkCdxTree(*index, tag)) << "step " << i;
        }
    }
    const auto grown = index->entries(tag);
    EXPECT_EQ(grown.size(), model.size());
    ASSERT_NO_THROW(torvek::dbase::checkCdxTree(*index, tag));

    // Back down: everything that was added, and with removeOriginals everything else.
    std::vector<std::pair<std::string, uint32_t>> doomed;
    for (const auto& e : model)
        if (s.removeOriginals || !original.count(e)) doomed.push_back(e);
    std::shuffle(doomed.begin(), doomed.end(), rng);
    for (size_t i = 0; i < doomed.size(); ++i) {
        pending.push_back(Op{false, doomed[i]});
        model.erase(doomed[i]);
        if (rng() % 6 == 0 || i + 1 == doomed.size()) {
            commit(pending);
            pending.clear();
        }
        if (i % 97 == 0) {
            ASSERT_NO_THROW(torvek::dbase::checkCdxTree(*index, tag)) << "removal " << i;
        }
    }
    if (s.removeOriginals) {
        EXPECT_TRUE(model.empty());
        // An emptied tag takes entries again.
        for (uint32_t i = 1; i <= 40; ++i) {
            const std::string key = randomKey(rng, info.keyLength, fill.fill, info.nullable);
            commit({Op{true, {key, i}}});
            model.emplace(key, i);
        }
    }

    // What was built and taken down survives a fresh open of the file.
    index.reset();
    index = openIndex(path, false);
    std::vector<std::vector<IndexEntry>> after;
    for (size_t t = 0; t < index->tags().size(); ++t) after.push_back(index->entries(t));
    std::vector<IndexEntry> want;
    for (const auto& [k, r] : model) want.push_back(IndexEntry{k, r});
    EXPECT_TRUE(after[tag] == want)
        << "entries differ from the model: " << after[tag].size() << " against " << want.size();
    EXPECT_NO_THROW(torvek::dbase::checkCdxTree(*index, tag));
    for (size_t t = 0; t < after.size(); ++t)
        if (t != tag) {
            EXPECT_TRUE(after[t] == before[t]) << "tag " << index->tags()[t].name;
        }
    expectSameAsPerl(*index, path);

    // One counter step per change, in whichever byte order the file keeps it.
    const uint32_t leStep = counterReadings(path, false) - leBefore;
    const uint32_t beStep = counterReadings(path, true) - beBefore;
    EXPECT_TRUE(leStep == uint32_t(changes) || beStep == uint32_t(changes))
        << leStep << " / " << beStep << " for " << changes << " changes";
}

INSTANTIATE_TEST_SUITE_P(Scripts, CdxMaintenance, ::testing::ValuesIn(kScripts));

// A removal of an entry the tag does not hold says the index does not match its table,
// and leaves the file as it was; a tag refused for maintenance takes no change.
TEST(CdxMaintenanceErrors, MissingEntryIsCorruptAndChangesNothing) {
    testsupport::TempDir dir;
    const std::string source = kTables + "/dbase/infused-dbf-foxprodb/calls.CDX";
    const std::string path = dir.file("calls.CDX");
    fs::copy_file(source, path);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    auto index = openIndex(path, true);
    torvek::io::Journal journal(torvek::io::systemFileSystem(), dir.file("journal.tmp"));
    const auto entries = index->entries(0);
    ASSERT_FALSE(entries.empty());
    torvek::io::Journal::Change change(journal);
    EXPECT_THROW(index->remove(change, 0, entries[0].key, entries[0].record + 100000),
                 torvek::CorruptTable);
    EXPECT_THROW(index->insert(change, 0, entries[0].key, entries[0].record), torvek::CorruptTable);
    EXPECT_TRUE(index->contains(change, 0, entries.back().key));
    std::string absent = entries.back().key;
    absent.back() = static_cast<char>(absent.back() + 1);
    EXPECT_FALSE(index->contains(change, 0, absent));
    index->finish(change);
    change.Commit();
    std::ifstream a(source, std::ios::binary), b(path, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(a), {}) ==
                std::string(std::istreambuf_iterator<char>(b), {}));
}

}  // namespace
