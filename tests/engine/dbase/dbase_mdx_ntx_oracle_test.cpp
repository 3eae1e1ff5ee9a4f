// The .MDX, .NTX and .NDX index files: what the engine reads from the real files equals
// what Perl's XBase::Index reads, and random scripts of insertions and removals, committed
// change by change through the journal on a copy on disk, leave a file whose entries
// equal a sorted model both for the engine and for Perl's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dbase/IndexFile.h"
#include "engine/io/Bytes.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/Journal.h"
#include "tests/engine/support/xbase_index_dump.h"
#include "tests/support/TempDir.h"

namespace {

using torvek::dbase::IndexEntry;
using torvek::dbase::IndexFile;
using torvek::dbase::IndexFormat;
using torvek::io::Journal;

// Two suites share the helpers below. The first opens corpus files read-only through openIndex and
// compares tag data and entries with fixed expectations and with Perl's reading. The second copies
// a file, or builds one, into a temporary folder and changes it at random while a sorted vector,
// the model, takes the same steps. A change runs from Journal::Change through insert and remove to
// finish and Commit, and Perl is asked between commits, because it reads the file from disk by its
// path. Keys of the .MDX number script must be entered in mdxValues before they are compared,
// since the model's order is looked up there.
const std::string kTables = TORVEK_TABLES_DIR;

// The reader gets the open file and, apart from it, the bare file name, from which a single-tag
// index takes its tag name. A format outside the three gives a null pointer, which the callers
// here do not test for.
std::unique_ptr<IndexFile> openIndex(IndexFormat format, const std::string& path, bool writable) {
    auto file = torvek::io::systemFileSystem().Open(path, writable);
    const std::string name = std::filesystem::path(path).filename().string();
    switch (format) {
        case IndexFormat::Mdx: return torvek::dbase::openMdx(std::move(file), name);
        case IndexFormat::Ntx: return torvek::dbase::openNtx(std::move(file), name);
        case IndexFormat::Ndx: return torvek::dbase::openNdx(std::move(file), name);
        default: return nullptr;
    }
}

using xbaseoracle::hex;

// Reports the first difference as text, so that a failing EXPECT_EQ prints where two lists part.
// Sizes are compared first, which lets the loop use one index for both lists, and keys are shown
// in hex because number keys hold bytes that do not print.
std::string describe(const std::vector<IndexEntry>& a, const std::vector<IndexEntry>& b) {
    if (a.size() != b.size())
        return std::to_string(a.size()) + " entries against " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return "entry " + std::to_string(i) + ": " + hex(a[i].key) + "/" +
                   std::to_string(a[i].record) + " against " + hex(b[i].key) + "/" +
                   std::to_string(b[i].record);
    return "";
}

// A missing tag is recorded as a failure but does not stop the test: the caller goes on with tag
// 0, so later failures in the same test may just follow from this one.
size_t tagNamed(IndexFile& index, const std::string& name) {
    for (size_t i = 0; i < index.tags().size(); ++i)
        if (index.tags()[i].name == name) return i;
    ADD_FAILURE() << "no tag " << name;
    return 0;
}

// --- the real files ---------------------------------------------------------------------

struct RealFile {
    const char* path;  // under the corpus
    IndexFormat format;
    const char* tag;  // tag to compare ("" for the single tag)
    // Compared letter for letter, case included: the tag TEST2 has the expression test2 in lower
    // case.
    const char* expression;
    char keyType;
    // In bytes as the index stores the key, so a number has a different length by format: 5 in the
    // .NTX file here, 12 in the .MDX file.
    size_t keyLength;
};

const RealFile kRealFiles[] = {
    {"dbase/dbd-xbase/ntx-char.ntx", IndexFormat::Ntx, "", "ntx_char->v1", 'C', 78},
    {"dbase/X-Sharp-XSharpPublic/src__Runtime__XSharp.Rdd.Tests/TESTNTX2.NTX", IndexFormat::Ntx, "",
     "ID", 'N', 5},
    {"dbase/dbd-xbase/ndx-char.ndx", IndexFormat::Ndx, "", "v1", 'C', 78},
    {"dbase/xbasej/classId.ndx", IndexFormat::Ndx, "", "classId", 'C', 9},
    {"dbase/idataconnect-jdbfdriver/TEST.MDX", IndexFormat::Mdx, "TEST1", "TEST1", 'C', 50},
    {"dbase/idataconnect-jdbfdriver/TEST.MDX", IndexFormat::Mdx, "TEST2", "test2", 'N', 12},
};

class RealIndexFiles : public ::testing::TestWithParam<RealFile> {};

// The index is opened without write access, as these are the corpus files themselves and not
// copies.
TEST_P(RealIndexFiles, EntriesAndTagEqualPerlsReading) {
    const RealFile& f = GetParam();
    const std::string path = kTables + "/" + f.path;
    auto index = openIndex(f.format, path, false);
    const size_t tag = *f.tag ? tagNamed(*index, f.tag) : 0;
    const auto& info = index->tags().at(tag);
    EXPECT_EQ(info.expression, f.expression);
    EXPECT_EQ(info.keyType, f.keyType);
    EXPECT_EQ(info.keyLength, f.keyLength);
    EXPECT_EQ(index->maintenanceRefusal(tag), "");

    const std::vector<IndexEntry> ours = index->entries(tag);
    const std::vector<IndexEntry> perl = xbaseoracle::xbaseIndexEntries(path, f.tag);
    // Two empty lists would compare as equal, so a reader that found nothing on both sides would
    // pass without this line.
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(describe(ours, perl), "");
}

// The prefix makes these tests run as Files/RealIndexFiles, apart from the plain tests below that
// use the suite name RealIndexFiles.
INSTANTIATE_TEST_SUITE_P(Files, RealIndexFiles, ::testing::ValuesIn(kRealFiles));

TEST(RealIndexFiles, SingleTagFilesAreNamedAfterTheFile) {
    auto ntx = openIndex(IndexFormat::Ntx, kTables + "/dbase/dbd-xbase/ntx-char.ntx", false);
    auto ndx = openIndex(IndexFormat::Ndx, kTables + "/dbase/xbasej/classId.ndx", false);
    // The expected name is the file name in capitals without its extension.
    EXPECT_EQ(ntx->tags().at(0).name, "NTX-CHAR");
    EXPECT_EQ(ndx->tags().at(0).name, "CLASSID");
    EXPECT_EQ(ntx->tags().size(), 1u);
}

// The numbers of TEST.DBF's field TEST2 (10, 20, 15 in records 1-3) are TEST.MDX's keys
// in the order of their values; the number coder of these tests gives the same exponent
// and digits.
std::string mdxNumber(int64_t mantissa, int scale);

TEST(RealIndexFiles, MdxNumberKeysAreTheTableValuesInDecimal) {
    auto index =
        openIndex(IndexFormat::Mdx, kTables + "/dbase/idataconnect-jdbfdriver/TEST.MDX", false);
    const std::vector<IndexEntry> keys = index->entries(tagNamed(*index, "TEST2"));
    // Record number to table value. The loop looks records up with at(), so an entry for a record
    // outside 1 to 3 throws and fails the test.
    const std::map<uint32_t, int64_t> values = {{1, 10}, {2, 20}, {3, 15}};
    ASSERT_EQ(keys.size(), values.size());
    for (const IndexEntry& e : keys) {
        const std::string mine = mdxNumber(values.at(e.record), 0);
        EXPECT_EQ(e.key[0], mine[0]) << e.record;
        EXPECT_EQ(e.key.substr(2), mine.substr(2)) << e.record;
        // The mask keeps the sign bit and the two lowest bits and leaves out the digit count
        // between them. The coder drops trailing zeros, so for 10 it counts one digit and gives
        // 0x05; a writer that counted both digits would give 0x09, and both become 0x01 under the
        // mask.
        EXPECT_EQ(static_cast<uint8_t>(e.key[1]) & 0x83, static_cast<uint8_t>(mine[1]) & 0x83);
    }
}

// --- random scripts ---------------------------------------------------------------------

// An .MDX number: 0x34 + digits before the point, then sign and digit count, then the
// digits two a byte (zero: no digits).
std::string mdxNumber(int64_t mantissa, int scale) {
    // The value coded is the mantissa with `scale` decimals. For 1250 and scale 2, that is 12.50,
    // two digits stand before the point, the digits shorten to 125, and the key starts 0x36 0x0D
    // 0x12 0x50. Ten bytes remain for digits, room for 20, and an int64_t has at most 19.
    std::string key(12, '\0');
    const bool negative = mantissa < 0;
    std::string digits = std::to_string(negative ? -mantissa : mantissa);
    // Zero leaves early so that it has one key whatever its scale; below, the scale would move the
    // first byte.
    if (mantissa == 0) {
        key[0] = 0x34;
        key[1] = 0x01;
        return key;
    }
    // Counted before the trailing zeros go, because they still belong to the size of the number.
    // It can be negative: 5 with scale 3 is 0.005, which gives 1 - 3 = -2 and a first byte of
    // 0x32.
    int before = static_cast<int>(digits.size()) - scale;  // digits before the point
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    digits = digits.substr(lead);
    key[0] = static_cast<char>(0x34 + before);
    key[1] = static_cast<char>((negative ? 0x80 : 0) | (digits.size() << 2) | 1);
    // Digits with an even index go to the high half of a byte and those with an odd index to the
    // low half. They are or-ed into zeroed bytes, so an odd number of digits leaves a zero half at
    // the end.
    for (size_t i = 0; i < digits.size(); ++i)
        key[2 + i / 2] = static_cast<char>(key[2 + i / 2] | ((digits[i] - '0') << (i % 2 ? 0 : 4)));
    return key;
}

// Taking the bits as an integer and writing them with putLe64 gives the same eight bytes whatever
// the byte order of the machine.
std::string littleEndianDouble(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    std::string key(8, '\0');
    torvek::io::putLe64(reinterpret_cast<uint8_t*>(key.data()), bits);
    return key;
}

// One script: a key maker, the model's order of keys, and how long it runs.
struct Script {
    std::string name;
    IndexFormat format;
    std::string source;  // a corpus file copied into the temporary folder, or "" for `make`
    std::function<std::string(const std::string& dir)> make;
    std::string tag;       // the tag changed ("" = the single tag)
    std::string otherTag;  // an .MDX tag that must stay as it is
    size_t keyLength;
    // Must return keyLength bytes; the test asserts that the tag has this same length before it
    // inserts.
    std::function<std::string(std::mt19937&)> key;
    // A strict order. Two keys count as equal when neither is less than the other, and then the
    // record number decides the place of the entry.
    std::function<bool(const std::string&, const std::string&)> keyLess;
    int grow;  // insertions in the growing phase
};

// A key of `length` bytes from few letters, so that keys repeat.
std::string textKey(std::mt19937& rng, size_t length) {
    // One to four letters out of eight make 4680 possible keys, and a quarter of the draws have a
    // single letter, so 1200 insertions are bound to repeat some. Padding with spaces keeps the
    // length fixed and sorts ab before abc, as a space is below the letters.
    static const char letters[] = "abcdefgh";
    std::uniform_int_distribution<int> len(1, 4), letter(0, 7);
    std::string k;
    for (int i = len(rng); i > 0; --i) k.push_back(letters[letter(rng)]);
    k.resize(length, ' ');
    return k;
}

bool bytesLess(const std::string& a, const std::string& b) { return a < b; }

// The numbers the .MDX scripts use: a mantissa and a scale, compared exactly.
struct Decimal {
    int64_t mantissa;
    int scale;
    // Brings numbers of different scale to four decimals so that integers can be compared: 125
    // with scale 2 becomes 12500, and 1 with scale 0 becomes 10000. A scale above 4 would not be
    // reduced; the script draws 0 to 3.
    int64_t scaled() const {
        int64_t v = mantissa;
        for (int s = scale; s < 4; ++s) v *= 10;
        return v;
    }
};
// Maps a coded key to its number in ten-thousandths, so that the order of the model does not
// depend on decoding keys. Equal numbers share one entry: 10 with scale 1 and 1 with scale 0 give
// the same key and the same 10000.
std::map<std::string, int64_t>& mdxValues() {
    static std::map<std::string, int64_t> values;
    return values;
}

std::string emptyNumericNdx(const std::string& dir) {
    // A dBASE III index of one empty leaf: numeric keys (doubles), 31 of 16-byte items a
    // block, expression AMOUNT.
    std::string bytes(1024, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        torvek::io::putLe32(reinterpret_cast<uint8_t*>(bytes.data()) + at, v);
    };
    auto put16 = [&](size_t at, uint32_t v) {
        torvek::io::putLe16(reinterpret_cast<uint8_t*>(bytes.data()) + at, v);
    };
    // The header names block 1 as the root and 2 as the number of blocks, which must fit the 1024
    // bytes: the header and one leaf of 512 bytes, left all zero and therefore holding no keys.
    put32(0, 1);
    put32(4, 2);
    // The key length has to equal the keyLength of the ndx-number script, or the test stops at its
    // assertion.
    put16(12, 8);
    put16(14, 31);
    put16(16, 1);
    put16(18, 16);
    std::memcpy(bytes.data() + 24, "AMOUNT", 6);
    const std::string path = dir + "/AMOUNTS.NDX";
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the caller opens the path.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The parameter is a position in the list that scripts() returns.
class RandomScripts : public ::testing::TestWithParam<int> {};

std::vector<Script> scripts() {
    std::vector<Script> s;
    s.push_back({"ntx", IndexFormat::Ntx, "dbase/dbd-xbase/ntx-char.ntx", nullptr, "", "", 78,
                 [](std::mt19937& r) { return textKey(r, 78); }, bytesLess, 1500});
    s.push_back({"ndx-char", IndexFormat::Ndx, "dbase/dbd-xbase/ndx-char.ndx", nullptr, "", "", 78,
                 [](std::mt19937& r) { return textKey(r, 78); }, bytesLess, 1200});
    s.push_back({"ndx-number", IndexFormat::Ndx, "", emptyNumericNdx, "", "", 8,
                 [](std::mt19937& r) {
                     // Quarters from -75 to 75 are exact in binary, so equal numbers have equal
                     // bytes, and 601 values over 1500 insertions must repeat.
                     std::uniform_int_distribution<int> v(-300, 300);
                     return littleEndianDouble(v(r) / 4.0);
                 },
                 [](const std::string& a, const std::string& b) {
                     // The keys are turned back into doubles because little-endian bytes do not
                     // sort in the order of the numbers, least of all the negative ones.
                     double x, y;
                     uint64_t bx = torvek::io::le64(reinterpret_cast<const uint8_t*>(a.data()));
                     uint64_t by = torvek::io::le64(reinterpret_cast<const uint8_t*>(b.data()));
                     std::memcpy(&x, &bx, 8);
                     std::memcpy(&y, &by, 8);
                     return x < y;
                 },
                 1500});
    s.push_back({"mdx-char", IndexFormat::Mdx, "dbase/idataconnect-jdbfdriver/TEST.MDX", nullptr,
                 "TEST1", "TEST2", 50, [](std::mt19937& r) { return textKey(r, 50); }, bytesLess,
                 1200});
    s.push_back({"mdx-number", IndexFormat::Mdx, "dbase/idataconnect-jdbfdriver/TEST.MDX", nullptr,
                 "TEST2", "TEST1", 12,
                 [](std::mt19937& r) {
                     std::uniform_int_distribution<int> scale(0, 3), magnitude(0, 6);
                     std::uniform_int_distribution<int64_t> digits(0, 999999);
                     int64_t m = digits(r);
                     // Divides by ten 6 - magnitude times, so that short numbers come up as often
                     // as long ones: 123456 with magnitude 2 becomes 12, and magnitude 0 gives
                     // zero.
                     for (int i = magnitude(r); i < 6; ++i) m /= 10;
                     if (r() % 2) m = -m;
                     const Decimal d{m, scale(r)};
                     const std::string key = mdxNumber(d.mantissa, d.scale);
                     // Must happen before the key is handed out, since the comparison below finds
                     // it with at() and throws on a key it does not know.
                     mdxValues()[key] = d.scaled();
                     return key;
                 },
                 [](const std::string& a, const std::string& b) {
                     return mdxValues().at(a) < mdxValues().at(b);
                 },
                 4000});
    return s;
}

TEST_P(RandomScripts, ModelAndPerlAgreeWithTheFile) {
    const Script script = scripts().at(static_cast<size_t>(GetParam()));
    SCOPED_TRACE(script.name);
    testsupport::TempDir dir;
    std::string path;
    if (script.make) {
        path = script.make(dir.path().string());
    } else {
        path = dir.file(std::filesystem::path(script.source).filename().string());
        std::filesystem::copy_file(kTables + "/" + script.source, path);
        // The copy can inherit a read-only mode from the corpus file, and the index is opened for
        // writing next.
        std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
    auto index = openIndex(script.format, path, true);
    const size_t tag = script.tag.empty() ? 0 : tagNamed(*index, script.tag);
    ASSERT_EQ(index->maintenanceRefusal(tag), "");
    ASSERT_EQ(index->tags()[tag].keyLength, script.keyLength);
    // Taken before the first change, as the later checks compare the other tag with this state.
    const std::vector<IndexEntry> otherBefore =
        script.otherTag.empty() ? std::vector<IndexEntry>{}
                                : index->entries(tagNamed(*index, script.otherTag));
    // A fixed seed for each script makes a failure come back on the next run with the same
    // standard library.
    std::mt19937 rng(20240611u + static_cast<unsigned>(GetParam()));
    // The model begins with the entries already in the file. They must be sorted by `less` below,
    // because binary_search and upper_bound rely on it.
    std::vector<IndexEntry> model = index->entries(tag);
    if (script.tag == "TEST2") {
        // The file's keys 10, 15, 20 in the model's terms.
        for (const IndexEntry& e : model) {
            int64_t value = 0;
            // The first byte less 0x34 says how many digits to take, two to a byte: a key with
            // 0x36 and a first digit byte of 0x15 gives 15. This suits the whole positive numbers
            // in the file; it reads neither sign nor decimals.
            for (int i = 0; i < e.key[0] - 0x34; ++i)
                value =
                    value * 10 + ((static_cast<uint8_t>(e.key[2 + i / 2]) >> (i % 2 ? 0 : 4)) & 15);
            mdxValues()[e.key] = Decimal{value, 0}.scaled();
        }
    }
    auto less = [&](const IndexEntry& a, const IndexEntry& b) {
        if (script.keyLess(a.key, b.key)) return true;
        if (script.keyLess(b.key, a.key)) return false;
        return a.record < b.record;
    };
    std::uniform_int_distribution<uint32_t> recordNumber(1, 2000000000u);
    Journal journal(torvek::io::systemFileSystem(), path + ".journal");
    uint64_t changes = 0;
    // Reads bytes 2 and 3 of the file through a stream of its own, so it sees what was committed
    // to disk and not what the index object holds in memory.
    auto counter = [&] {
        uint8_t b[4] = {};
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(b), 4);
        return torvek::io::le16(b + 2);
    };
    const uint16_t counterBefore = counter();

    // One change of 1 to 10 steps; `insertShare` of them insertions, the rest removals of
    // entries the model holds.
    auto change = [&](double insertShare) {
        Journal::Change c(journal);
        std::uniform_int_distribution<int> steps(1, 10);
        std::uniform_real_distribution<double> coin(0, 1);
        for (int n = steps(rng); n > 0; --n) {
            if (model.empty() || coin(rng) < insertShare) {
                IndexEntry e{script.key(rng), recordNumber(rng)};
                // Three in ten insertions take a key already in the model, which builds runs of
                // equal keys where the record number alone sets the order.
                if (coin(rng) < 0.3 && !model.empty())  // the key of an entry already there
                    e.key = model[rng() % model.size()].key;
                // The same key with the same record is skipped but still uses up a step, so a
                // change can hold fewer steps than drawn, or none, and is committed all the same.
                if (std::binary_search(model.begin(), model.end(), e, less)) continue;
                index->insert(c, tag, e.key, e.record);
                model.insert(std::upper_bound(model.begin(), model.end(), e, less), e);
            } else {
                const size_t at = rng() % model.size();
                index->remove(c, tag, model[at].key, model[at].record);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        // Called once per change and before Commit, so that what it writes belongs to the same
        // change. The .NTX counter is expected to rise once per change, not once per key.
        index->finish(c);
        c.Commit();
        ++changes;
    };
    auto check = [&](const char* when) {
        EXPECT_EQ(describe(index->entries(tag), model), "") << when;
        // A search down the tree finds the keys the model holds, and only those.
        Journal::Change c(journal);
        // The stride limits the searches to 300 at most: 1500 entries give a stride of 6 and 250
        // searches.
        for (size_t i = 0; i < model.size(); i += 1 + model.size() / 300)
            EXPECT_TRUE(index->contains(c, tag, model[i].key)) << when << ": " << hex(model[i].key);
        for (int i = 0; i < 100; ++i) {
            const std::string key = script.key(rng);
            // Compares through keyLess, as the model does, and scans the whole model, so the
            // expected answer does not lean on its being sorted. With an empty model the tree must
            // find none of the hundred keys.
            const bool held = std::any_of(model.begin(), model.end(), [&](const IndexEntry& e) {
                return !script.keyLess(e.key, key) && !script.keyLess(key, e.key);
            });
            EXPECT_EQ(index->contains(c, tag, key), held) << when << ": " << hex(key);
        }
        EXPECT_EQ(describe(xbaseoracle::xbaseIndexEntries(path, script.tag), model), "")
            << "Perl, " << when;
        if (!script.otherTag.empty()) {
            const size_t other = tagNamed(*index, script.otherTag);
            // Both tags live in one file, so a page wrongly taken from the other tag would show
            // here.
            EXPECT_EQ(describe(index->entries(other), otherBefore), "") << when;
            EXPECT_EQ(describe(xbaseoracle::xbaseIndexEntries(path, script.otherTag), otherBefore),
                      "")
                << when;
        }
    };

    // Grow (mostly insertions), shrink back to nothing, grow again on the freed pages.
    size_t inserted = 0;
    // Counts net growth: a change that takes the model from 100 to 106 entries adds 6, and one
    // that shrinks it takes nothing off the count.
    while (inserted < static_cast<size_t>(script.grow)) {
        const size_t before = model.size();
        change(0.8);
        if (model.size() > before) inserted += model.size() - before;
    }
    check("after growing");
    // A removal of an entry that is not there is refused as a mismatch with the table.
    {
        Journal::Change c(journal);
        // The number is one above the range that recordNumber draws from, while the key does
        // exist, so the refusal must come from the record. This has to run while the model still
        // has a first entry. The change is never committed.
        EXPECT_THROW(index->remove(c, tag, model.front().key, 2000000001u), torvek::CorruptTable);
    }
    while (!model.empty()) change(0.1);
    // The loop above ends when a change finishes with an empty model; a change that empties it
    // midway inserts again at its next step.
    check("after removing every entry");
    const uint64_t emptiedSize = std::filesystem::file_size(path);
    // At most 400 steps, far fewer than the growing phase took.
    for (int i = 0; i < 40; ++i) change(0.9);
    check("after growing again");
    // The pages freed while shrinking are more than the new entries need.
    if (script.format != IndexFormat::Ndx) {
        EXPECT_EQ(std::filesystem::file_size(path), emptiedSize) << "freed pages were not reused";
    }
    if (script.format == IndexFormat::Ntx) {
        // The cast makes the expected number wrap at 65536 just as the 16-bit counter does.
        EXPECT_EQ(counter(), static_cast<uint16_t>(counterBefore + changes));
    }
}

// Gives 0 to 4, one for each script. A script added to scripts() is not run until the upper bound
// is raised.
INSTANTIATE_TEST_SUITE_P(Formats, RandomScripts, ::testing::Range(0, 5));

}  // namespace
