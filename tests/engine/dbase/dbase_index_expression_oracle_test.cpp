// The strongest check of the key and FOR expressions of xBase index tags: the evaluator
// and the key encodings give exactly the entries that real index files hold, as Perl's
// XBase::Index lists them.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseCodePages.h"
#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/DbaseValues.h"
#include "engine/dbase/IndexExpression.h"
#include "engine/io/File.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"
#include "tests/engine/support/dbase_test_util.h"
#include "tests/engine/support/xbase_index_dump.h"

#include "tests/engine/support/dbase_index_table.h"

namespace {

using namespace torvek;
using namespace torvek::dbase;
using namespace dbaseexpr;
namespace fs = std::filesystem;

// --- the entries of real index files ----------------------------------------------------

uint16_t le16At(const std::string& s, size_t at) {
    // Each byte goes through uint8_t first, because a plain char of 0x80 or more may be negative
    // and would smear sign bits over the high byte. The bytes 34 12 give 0x1234. Nothing checks
    // the length here, so the caller must pass a string that holds both bytes.
    return static_cast<uint16_t>(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8));
}
// The low half comes first, and the high half is widened to uint32_t before the shift. Left as
// uint16_t it would be promoted to int, and a half of 0x8000 or more would be shifted into the
// sign bit.
uint32_t le32At(const std::string& s, size_t at) {
    return le16At(s, at) | (uint32_t(le16At(s, at + 2)) << 16);
}
// Cuts a fixed-width text slot down to its content: at most `max` bytes, up to the first NUL if
// there is one, without trailing spaces. A slot that runs past the end of `s` is shortened by
// substr, but a start beyond the end throws std::out_of_range.
std::string cString(const std::string& s, size_t at, size_t max) {
    std::string r = s.substr(at, max);
    r = r.substr(0, r.find('\0'));
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

// The (name, tag header offset) pairs of a CDX tag directory: a root leaf node.
std::vector<std::pair<std::string, uint32_t>> cdxDirectory(const std::string& file) {
    // The directory has a header of its own at the start of the file, laid out like a tag's: the
    // offset of its root node at 0 and the key length at 12. Names in the directory are keys of
    // that length, padded with spaces.
    const uint32_t root = le32At(file, 0);
    const size_t keyLen = le16At(file, 12);
    const std::string node = file.substr(root, 512);
    // An EXPECT, because the fatal ASSERT form needs a function returning void. A directory of
    // several nodes is reported as a failure, and the decoding still runs on the first node.
    EXPECT_EQ(le16At(node, 0), 3) << "tag directory is not a single root leaf";
    const size_t count = le16At(node, 2);
    // The leaf states its own packing: masks for the record number, the duplicate count and the
    // trailing count, the bit widths needed to shift past the first two, and the number of bytes
    // per packed entry. These must be read from each node rather than assumed.
    const uint32_t recMask = le32At(node, 14);
    const uint8_t dupMask = node[18], trailMask = node[19], recBits = node[20], dupBits = node[21];
    const size_t bytes = uint8_t(node[23]);
    std::vector<std::pair<std::string, uint32_t>> out;
    std::string prev;
    // Packed entries grow forward from byte 24, while the key bytes are laid down backward from
    // the end of the 512-byte node. So `pos` starts at the end and moves down by the stored bytes
    // of each key.
    size_t pos = 512;
    for (size_t i = 0; i < count; ++i) {
        // The entry is gathered little-endian into 64 bits, so that fields crossing byte borders
        // can be shifted out whole.
        uint64_t info = 0;
        for (size_t b = 0; b < bytes; ++b)
            info |= uint64_t(uint8_t(node[24 + i * bytes + b])) << (8 * b);
        const auto rec = static_cast<uint32_t>(info & recMask);
        // The record number sits in the lowest bits, then the duplicate count, then the trailing
        // count. With recBits 16, dupBits 4 and masks FFFF, 0F and 0F, the entry 0x320400 gives
        // record 1024, dup 2 and trail 3; a key length of 10 then leaves 5 bytes stored in the
        // node.
        const size_t dup = (info >> recBits) & dupMask;
        const size_t trail = (info >> (recBits + dupBits)) & trailMask;
        const size_t fresh = keyLen - dup - trail;
        pos -= fresh;
        std::string key = prev.substr(0, dup) + node.substr(pos, fresh) + std::string(trail, ' ');
        // Kept at full length, before the trim below, because the next entry's duplicate count
        // refers to the padded key.
        prev = key;
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // What a leaf calls the record number is, in the directory, the file offset of the tag's
        // header; readTags uses it to find that header.
        out.emplace_back(key, rec);
    }
    return out;
}

// The tag name of a single-tag file: its base name in upper case.
std::string upperName(const std::string& path) {
    std::string n = fs::path(path).stem().string();
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::toupper(c); });
    return n;
}

// Reads the tag definitions straight from the index file's headers, while the entries come from
// the Perl reader. A branch sets just those TagInfo members it finds in its format, and the others
// keep their defaults.
std::vector<TagInfo> readTags(const std::string& path, IndexFormat format) {
    const std::string f = dbasetest::readBytes(path);
    std::vector<TagInfo> tags;
    switch (format) {
        case IndexFormat::Cdx:
            for (const auto& [name, at] : cdxDirectory(f)) {
                // A CDX tag header is taken as 1024 bytes: numbers in the first 512, expression
                // texts in the second. The text offsets at 504 and 508 count from the start of
                // that second half, hence the 512 added to each.
                const std::string h = f.substr(at, 1024);
                TagInfo t;
                t.name = name;
                t.keyLength = le16At(h, 12);
                const uint8_t options = h[14];
                t.unique = options & 0x01;
                t.nullable = options & 0x02;
                t.candidate = options & 0x04;
                t.descending = le16At(h, 502) != 0;
                t.expression = cString(h, 512 + le16At(h, 508), le16At(h, 510));
                // A filter length of 0 or 1 leaves no room for a condition, so `filter` stays
                // empty and the test then takes every record into account.
                if (le16At(h, 506) > 1) t.filter = cString(h, 512 + le16At(h, 504), le16At(h, 506));
                tags.push_back(t);
            }
            break;
        case IndexFormat::Mdx:
            for (size_t i = 0; i < le16At(f, 28); ++i) {
                // Directory entries are 32 bytes each from byte 544, so the third one (i = 2)
                // starts at 608. Its first four bytes are the header's block number, counted in
                // 512-byte units: block 6 is byte 3072.
                const size_t entry = 544 + i * 32;
                const std::string h = f.substr(size_t(le32At(f, entry)) * 512, 512);
                TagInfo t;
                t.name = cString(f, entry + 4, 11);
                // Name and key type come from the directory entry, the remaining members from the
                // tag's header block.
                t.keyType = f[entry + 20];
                t.keyLength = le16At(h, 12);
                t.unique = h[23] != 0;
                t.expression = cString(h, 24, 220);
                tags.push_back(t);
            }
            break;
        case IndexFormat::Ntx: {
            // The signature word also tells whether the header has a FOR condition. This branch
            // reads none, so a file with another signature must fail here instead of being
            // compared without its filter.
            EXPECT_EQ(le16At(f, 0), 6) << path << ": only NTX files without a FOR condition";
            TagInfo t;
            t.name = upperName(path);
            t.keyLength = le16At(f, 14);
            t.decimals = le16At(f, 16);
            t.expression = cString(f, 22, 256);
            t.unique = f[278] != 0;
            tags.push_back(t);
            break;
        }
        case IndexFormat::Ndx: {
            TagInfo t;
            t.name = upperName(path);
            t.keyLength = le16At(f, 12);
            t.keyType = le16At(f, 16) ? 'N' : 'C';
            t.unique = f[23] != 0;
            // The expression may fill the rest of the first 512 bytes: 512 - 24 = 488.
            t.expression = cString(f, 24, 488);
            tags.push_back(t);
            break;
        }
    }
    return tags;
}

// One index entry in the form both sides are brought to: the key bytes and the record number
// counted from 1.
struct Entry {
    std::string key;
    uint32_t record;
    // The record number breaks ties, so that equal keys at several records have one definite
    // order. Without it two equal sets of entries could sort differently and look unequal.
    bool operator<(const Entry& o) const { return key != o.key ? key < o.key : record < o.record; }
    bool operator==(const Entry& o) const = default;
};

using xbaseoracle::comparable;

// Both paths are joined to the dbase folder below the tables directory. The format is stated here
// and not worked out from the extension.
struct IndexCase {
    std::string table;  // under TORVEK_TABLES_DIR
    std::string index;
    IndexFormat format;
};

// For each tag the wanted entries are computed from the table's records, and the existing ones
// taken from the Perl reader's listing. Both lists are sorted before they are compared, so the
// test settles which keys belong to which records, not the order in which the file stores them.
TEST(IndexExpression, ReproducesTheEntriesOfRealIndexFiles) {
    const std::string dir = std::string(TORVEK_TABLES_DIR) + "/dbase/";
    const std::string vfp = "X-Sharp-XSharpPublic/src__Runtime__XSharp.VFP__TestData/";
    const std::vector<IndexCase> cases = {
        {"infused-dbf-foxprodb/calls.dbf", "infused-dbf-foxprodb/calls.CDX", IndexFormat::Cdx},
        {"infused-dbf-foxprodb/contacts.dbf", "infused-dbf-foxprodb/contacts.CDX",
         IndexFormat::Cdx},
        {"php-xbase/issue115.dbf", "php-xbase/issue115.cdx", IndexFormat::Cdx},
        {"dbd-xbase/ntx-char.dbf", "dbd-xbase/ntx-char.ntx", IndexFormat::Ntx},
        {"dbd-xbase/ndx-char.dbf", "dbd-xbase/ndx-char.ndx", IndexFormat::Ndx},
        {"xbasej/class.dbf", "xbasej/classId.ndx", IndexFormat::Ndx},
        {vfp + "orders.dbf", vfp + "orders.cdx", IndexFormat::Cdx},
        {vfp + "orderdetails.dbf", vfp + "orderdetails.cdx", IndexFormat::Cdx},
        {vfp + "employees.dbf", vfp + "employees.cdx", IndexFormat::Cdx},
        {vfp + "suppliers.dbf", vfp + "suppliers.cdx", IndexFormat::Cdx},
        {vfp + "categories.dbf", vfp + "Categories.CDX", IndexFormat::Cdx},
        {vfp + "customers.dbf", vfp + "Customers.CDX", IndexFormat::Cdx},
        {vfp + "employeeterritories.dbf", vfp + "employeeterritories.cdx", IndexFormat::Cdx},
        {vfp + "region.dbf", vfp + "region.cdx", IndexFormat::Cdx},
        {vfp + "shippers.dbf", vfp + "shippers.cdx", IndexFormat::Cdx},
        {vfp + "territories.dbf", vfp + "territories.cdx", IndexFormat::Cdx},
        {vfp + "northwind.dbc", vfp + "northwind.dcx", IndexFormat::Cdx},
        {"X-Sharp-XSharpPublic/src__Runtime__XSharp.Rdd.Tests__dbfs/TEST10K.DBF",
         "X-Sharp-XSharpPublic/src__Runtime__XSharp.Rdd.Tests__dbfs/TEST10K.CDX", IndexFormat::Cdx},
        {"X-Sharp-XSharpPublic/src__Runtime__XSharp.Rdd.Tests/TESTNTX2.DBF",
         "X-Sharp-XSharpPublic/src__Runtime__XSharp.Rdd.Tests/TESTNTX2.NTX", IndexFormat::Ntx},
        {"X-Sharp-XSharpPublic/src__Tests__CdxValidator/Corrupt3.DBF",
         "X-Sharp-XSharpPublic/src__Tests__CdxValidator/Corrupt3.CDX", IndexFormat::Cdx},
        {"xHarbour-org-xharbour/orddet.DBF", "xHarbour-org-xharbour/orddet.CDX", IndexFormat::Cdx},
        {"xHarbour-org-xharbour/people.dbf", "xHarbour-org-xharbour/people.CDX", IndexFormat::Cdx},
        {"xHarbour-org-xharbour/peopleex.DBF", "xHarbour-org-xharbour/peopleex.CDX",
         IndexFormat::Cdx},
        {"idataconnect-jdbfdriver/TEST.DBF", "idataconnect-jdbfdriver/TEST.MDX", IndexFormat::Mdx},
        {"vcatafesta-sci/cep.dbf", "vcatafesta-sci/cep.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/forma.dbf", "vcatafesta-sci/forma.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/grupo.dbf", "vcatafesta-sci/grupo.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/printer.dbf", "vcatafesta-sci/printer.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/regiao.dbf", "vcatafesta-sci/regiao.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/subgrupo.dbf", "vcatafesta-sci/subgrupo.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/conta.dbf", "vcatafesta-sci/conta.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/cortes.dbf", "vcatafesta-sci/cortes.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/cursos.dbf", "vcatafesta-sci/cursos.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/grpser.dbf", "vcatafesta-sci/grpser.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/servico.dbf", "vcatafesta-sci/servico.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/subconta.dbf", "vcatafesta-sci/subconta.cdx", IndexFormat::Cdx},
        {"vcatafesta-sci/taxas.dbf", "vcatafesta-sci/taxas.cdx", IndexFormat::Cdx},
    };
    // Tags whose file does not match its table (written by programs that left them
    // stale, or that compared with a culture's collation), and the tags this program
    // refuses to keep: file, tag, and the reason (a word the refusal must name).
    const std::map<std::pair<std::string, std::string>, std::string> excluded = {
        {{"Categories.CDX", "CATEGORYID"}, "the tag is empty though the table has 8 records"},
        {{"Customers.CDX", "CUSTOMERID"}, "the tag is empty though the table has 91 records"},
        {{"Customers.CDX", "REGION"},
         "stale: its keys sit at other records than the table's "
         "regions (AK at records 56 to 60)"},
        {{"Customers.CDX", "POSTALCODE"}, "stale: record 37 has the key 97827, the table a null"},
        {{"Corrupt3.CDX", "UID"}, "a validator's damaged test file: two keys too many"},
        {{"issue115.cdx", "COD"}, "one key for nine records"},
        {{"issue115.cdx", "DENUMIRE"}, "one key for nine records"},
    };

    size_t tagsMatched = 0, keysMatched = 0;
    std::vector<std::string> skipped;
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.index);
        const std::string indexPath = dir + c.index;
        // A missing corpus file fails the test at once, and the cases after it do not run.
        // Skipping it instead would quietly shrink the check.
        ASSERT_TRUE(fs::exists(dir + c.table)) << c.table;
        ASSERT_TRUE(fs::exists(indexPath)) << c.index;
        const Table t = loadTable(dir + c.table);
        // The index file is read twice by separate code: here for its entries, below for its
        // definitions. The two are joined by tag name, so the names must agree letter for letter.
        const auto oracle = xbaseoracle::xbaseIndexEntriesByTag(indexPath);
        const std::vector<TagInfo> tags = readTags(indexPath, c.format);
        ASSERT_FALSE(tags.empty());
        // The excluded list is keyed by this bare file name with its case as written, such as
        // Categories.CDX.
        const std::string file = fs::path(c.index).filename().string();
        for (const TagInfo& tag : tags) {
            SCOPED_TRACE(tag.name + ": " + tag.expression +
                         (tag.filter.empty() ? "" : " FOR " + tag.filter));
            const auto why = excluded.find({file, tag.name});
            auto found = oracle.find(tag.name);
            ASSERT_NE(found, oracle.end()) << "the reader lists no tag " << tag.name;
            // Compiling throws if the expression is refused. Nothing here catches that, so a
            // refused key or filter in these files fails the test.
            const IndexExpression key(tag.expression, t.layout, *t.cp);
            std::optional<IndexExpression> cond;
            if (!tag.filter.empty()) cond.emplace(tag.filter, t.layout, *t.cp);
            const bool character = key.kind() == KeyKind::Character;

            std::vector<Entry> want;
            std::set<std::string> seen;
            // Records are taken in file order, deleted ones included; only the tag's own condition
            // leaves any out.
            for (size_t r = 0; r < t.layout.records; ++r) {
                const uint8_t* rec = t.record(r);
                if (cond && !cond->holds(rec)) continue;
                const std::string k = encodeKey(c.format, tag, key, t.layout, key.evaluate(rec));
                ASSERT_EQ(k.size(), tag.keyLength);
                // A unique tag keeps the first record in file order for each key. If records 3 and
                // 7 give the same key, only 3 is expected. The condition is tested first, so a
                // record it leaves out does not use up the key.
                if (tag.unique && !seen.insert(k).second) continue;
                want.push_back({comparable(k, c.format, character), uint32_t(r + 1)});
            }
            std::vector<Entry> got;
            for (const IndexEntry& e : found->second)
                got.push_back({comparable(e.key, c.format, character), e.record});
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            if (why != excluded.end()) {
                // Still a file that does not match its table, or it leaves the list.
                EXPECT_NE(want, got) << "matches now: take it off the excluded list";
                skipped.push_back(file + " " + tag.name + ": " + why->second);
                continue;
            }
            if (want != got) {
                // set_difference relies on both lists being sorted as above. A key found at the
                // wrong record shows up in both parts, once with each record number. At most five
                // entries per side are printed.
                std::ostringstream diff;
                size_t shown = 0;
                std::vector<Entry> onlyWant, onlyGot;
                std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                                    std::back_inserter(onlyWant));
                std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                                    std::back_inserter(onlyGot));
                for (const Entry& e : onlyWant)
                    if (shown++ < 5)
                        diff << "\n  computed only: " << hex(e.key) << " rec " << e.record;
                shown = 0;
                for (const Entry& e : onlyGot)
                    if (shown++ < 5)
                        diff << "\n  in file only:  " << hex(e.key) << " rec " << e.record;
                ADD_FAILURE() << want.size() << " computed entries, " << got.size()
                              << " in the file" << diff.str();
                continue;
            }
            // Excluded and differing tags have left the loop by now, so both totals count exact
            // matches alone.
            ++tagsMatched;
            keysMatched += want.size();
        }
    }
    std::cout << "[ index tags ] " << tagsMatched << " tags, " << keysMatched
              << " keys reproduced exactly; left out:\n";
    for (const std::string& s : skipped) std::cout << "  " << s << "\n";
    // A floor under the number of matches: if tags dropped out of the reading or moved to the
    // excluded list, the loop could pass while proving little.
    EXPECT_GE(tagsMatched, 50u);
}

}  // namespace
