// What one posted change costs on a large keyed Paradox table with secondary indexes: for
// updates of a field no index holds, of an indexed text field and of an indexed number,
// inserts in the middle, appends at the end and deletes, the time and the reads, writes
// and syncs of every file of the family (.DB, .PX, .Xnn, .Ynn, the journal).
//   bench_paradox_index_bench TABLE.DB [REPEATS]
//   bench_paradox_index_bench TABLE.DB --check     (the check below alone, of the table)
// A copy of the table's family is changed, the table itself is not. Afterwards every
// index of the copy is checked against its table from the raw bytes: the primary index
// and each .Y tree must describe their file's blocks, and each .X file must hold exactly
// one entry per record, in order, with the number of the block holding it.
// bench/gen_paradox_keyed.py makes such a table of any size; bench/run-index-bench runs it.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/counting_fs.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/File.h"
#include "engine/table/TableFile.h"
#include "engine/table/Value.h"

using namespace torvek;
using benchio::Counters;
using benchio::PerFileFs;
using benchio::timed;
namespace fs = std::filesystem;

namespace {

// --- the file system, counting per file ------------------------------------------------

// The name a file is counted under: its extension in capitals (".DB", ".X02"), or its
// whole name when it has none of those (the journal).
std::string labelOf(const std::string& path) {
    // The extension is compared in capitals, so "t.x02" and "T.X02" are both counted as ".X02".
    // The length of 4 includes the dot, which leaves two characters after the X or Y. A name that
    // fits none of the patterns is returned whole, in its own case.
    const fs::path p(path);
    std::string ext = p.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext == ".DB" || ext == ".PX" || (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'Y')))
        return ext;
    return p.filename().string();
}

// The figures are whatever pfs has counted since it was last reset, so the caller resets it before
// the work to be reported and passes the time it measured itself.
void reportTotal(const char* what, PerFileFs& pfs, double ms) {
    const Counters t = pfs.total();
    std::printf(
        "%-40s %10.3f ms  syncs %2llu  reads %5llu (%9llu bytes)  writes %4llu (%8llu bytes)\n",
        what, ms, (unsigned long long)t.syncs, (unsigned long long)t.reads,
        (unsigned long long)t.readBytes, (unsigned long long)t.writes,
        (unsigned long long)t.writeBytes);
}

void reportFiles(PerFileFs& pfs) {
    for (const auto& [name, c] : pfs.files) {
        if (c.reads == 0 && c.writes == 0 && c.syncs == 0) continue;
        std::printf("    %-22s reads %5llu (%9llu bytes)  writes %4llu (%8llu bytes)  syncs %llu\n",
                    name.c_str(), (unsigned long long)c.reads, (unsigned long long)c.readBytes,
                    (unsigned long long)c.writes, (unsigned long long)c.writeBytes,
                    (unsigned long long)c.syncs);
    }
    if (pfs.dirSyncs)
        std::printf("    (folder)               syncs %llu\n", (unsigned long long)pfs.dirSyncs);
}

// --- the check of the indexes, from the raw bytes ----------------------------------------

std::vector<uint8_t> bytesOf(const std::string& path) {
    // A file that cannot be opened gives an empty vector; the first at() in rawOf then throws
    // std::out_of_range instead of reading beyond the data.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Low byte first: the bytes 34 12 give 0x1234. at() checks the bounds, so a truncated file throws
// here.
uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}
// High byte first with the top bit flipped, the form in which a byte comparison agrees with
// numeric order: 80 05 gives 5, and 00 01 gives 32769. The tree entries hold their block numbers
// and record counts this way, unlike the little-endian header fields.
uint32_t sortableShort(const uint8_t* p) { return ((p[0] << 8) | p[1]) ^ 0x8000u; }

// Bytes a field takes in a record. The types listed have a fixed width whatever their size byte
// says; for the others the size byte is the width. A wrong width here would shift the offset of
// each field after it.
size_t widthOf(uint8_t type, uint8_t size) {
    switch (type) {
        case 0x02:
        case 0x04:
        case 0x14:
        case 0x16: return 4;
        case 0x03: return 2;
        case 0x05:
        case 0x06:
        case 0x15: return 8;
        case 0x09: return 1;
        case 0x17: return 17;
        default: return size;
    }
}

// A whole file in memory with the parts of its header the check needs. Sizes are in bytes; types,
// offsets and widths run in parallel, one element per field, with offsets counted from the start
// of a record.
struct Raw {
    std::vector<uint8_t> b;
    size_t recordSize = 0, headerSize = 0, blockSize = 0;
    std::vector<uint8_t> types;
    std::vector<size_t> offsets, widths;
    std::vector<uint32_t> fieldNumbers;  // level 4 and later tables and X files
};

// extended tells which header layout the file has: true for the table and the .X files, false for
// .PX and .Y, whose field list starts earlier and which get no fieldNumbers.
Raw rawOf(const std::string& path, bool extended) {
    Raw r;
    r.b = bytesOf(path);
    r.recordSize = le16(r.b, 0);
    r.headerSize = le16(r.b, 2);
    // The header gives the block size in units of 1,024 bytes, so a 4 there means blocks of 4,096
    // bytes.
    r.blockSize = r.b.at(5) * size_t{1024};
    const int n = static_cast<int16_t>(le16(r.b, 0x21));
    const size_t at = extended ? 0x78 : 0x58;
    // Fields lie back to back, so an offset is the sum of the widths before it: widths 4, 20 and 8
    // give offsets 0, 4 and 24.
    size_t off = 0;
    for (int i = 0; i < n; ++i) {
        r.types.push_back(r.b.at(at + 2 * i));
        r.offsets.push_back(off);
        r.widths.push_back(widthOf(r.b.at(at + 2 * i), r.b.at(at + 2 * i + 1)));
        off += r.widths.back();
    }
    // The list of field numbers has no fixed place: the header holds its offset, counted from
    // 0x58. checkIndexes uses these numbers to map an .X file's fields to the table's.
    if (extended)
        for (int i = 0; i < n; ++i)
            r.fieldNumbers.push_back(le16(r.b, le16(r.b, 0x66) + 0x58 + 2 * i));
    return r;
}

// Blocks are numbered from 1 and follow the header: with a header of 2,048 bytes and blocks of
// 4,096, block 3 starts at 2048 + 2 * 4096 = 10240. Block 0, or one that does not lie wholly
// inside the file, gives null.
const uint8_t* blockAt(const Raw& r, uint32_t n) {
    const size_t at = r.headerSize + size_t{n - 1} * r.blockSize;
    if (n == 0 || at + r.blockSize > r.b.size()) return nullptr;
    return r.b.data() + at;
}
// Bytes 4 and 5 of a block hold the offset of its last record from its first, as a signed number.
// Negative means an empty block and 0 means one record; with records of 100 bytes, 900 means 900 /
// 100 + 1 = 10.
size_t countIn(const Raw& r, const uint8_t* block) {
    const int add = static_cast<int16_t>(block[4] | block[5] << 8);
    return add < 0 ? 0 : static_cast<size_t>(add) / r.recordSize + 1;
}

// The blocks of a table's (or an X file's) chain, in order.
std::vector<uint32_t> chainOf(const Raw& r, std::vector<std::string>& problems,
                              const std::string& name) {
    std::vector<uint32_t> out;
    for (uint32_t n = le16(r.b, 0x0E); n != 0;) {
        const uint8_t* b = blockAt(r, n);
        // Block numbers have 16 bits, so a chain that goes on past 65,535 blocks must have come
        // back to one it already visited. Without this limit a looping chain would never end.
        if (!b || out.size() > 65535) {
            problems.push_back(name + ": broken chain at block " + std::to_string(n));
            break;
        }
        // Only blocks that blockAt found are added, so users of the chain need no null check.
        // After a break in the chain the blocks before it are still returned, and the remaining
        // checks run on those.
        out.push_back(n);
        n = b[0] | b[1] << 8;
    }
    return out;
}

// The tree (`tree`, a .PX or .Y) over `base`'s chain: every leaf entry names a chain block
// in chain order with its first key and count; every upper entry the first key and the
// sum of the block below; the header counts every entry.
void checkTree(const Raw& base, const std::vector<uint32_t>& chain, const Raw& tree,
               size_t keyBytes, const std::string& name, std::vector<std::string>& problems) {
    // leaf is the position reached in base's chain. It is shared by the whole walk, which visits
    // entries from left to right, so the leaf entries of successive nodes must continue the chain
    // where the previous node stopped.
    size_t leaf = 0, entries = 0;
    bool ok = true;
    // Keeps the first problem of a tree and clears ok, which stops the loops in visit. Later
    // mismatches would mostly follow from the first.
    auto fail = [&](const std::string& what) {
        if (ok) problems.push_back(name + ": " + what);
        ok = false;
    };
    // Returns the sum of counts below `node` and its first key.
    std::function<uint32_t(uint32_t, int, std::vector<uint8_t>&)> visit =
        [&](uint32_t node, int level, std::vector<uint8_t>& first) -> uint32_t {
        // level counts down to 1, where entries name blocks of base instead of tree blocks. The
        // depth is therefore bounded by the header's level count, even when a damaged node names
        // itself.
        const uint8_t* b = blockAt(tree, node);
        if (!b) {
            fail("names tree block " + std::to_string(node));
            return 0;
        }
        const size_t n = countIn(tree, b);
        if (n == 0) fail("has an empty tree node " + std::to_string(node));
        uint32_t total = 0;
        for (size_t i = 0; i < n && ok; ++i) {
            const uint8_t* e = b + 6 + i * tree.recordSize;
            // An entry is the key, then the child's block number, then the count of records or
            // entries below it; the 6 bytes skipped before the first entry are the block's own
            // head.
            const uint32_t child = sortableShort(e + keyBytes);
            const uint32_t count = sortableShort(e + keyBytes + 2);
            std::vector<uint8_t> key;
            uint32_t below = 0;
            if (level == 1) {
                const uint8_t* xb = blockAt(base, child);
                if (leaf >= chain.size() || chain[leaf] != child || !xb) {
                    fail("leaf entry " + std::to_string(leaf) + " names block " +
                         std::to_string(child) + ", not the chain's");
                    // Leaves the loop before the key comparison below, because key has not been
                    // filled for this entry.
                    break;
                }
                ++leaf;
                below = static_cast<uint32_t>(countIn(base, xb));
                // The key fields come first in a record of the table as well as in one of an .X
                // file, so the first keyBytes of the block's first record are its key.
                key.assign(xb + 6, xb + 6 + keyBytes);
            } else {
                below = visit(child, level - 1, key);
            }
            ++entries;
            if (below != count)
                fail("an entry counts " + std::to_string(count) + ", its block holds " +
                     std::to_string(below));
            if (std::memcmp(key.data(), e, keyBytes) != 0)
                fail("an entry's key is not its block's first key");
            // The first key under a node is that of its first entry; it goes up to the caller,
            // which compares it with the key in the entry above.
            if (i == 0) first = key;
            total += count;
        }
        return total;
    };
    // With no levels there is nothing to visit, and the two tests below then accept the tree only
    // if the chain is empty and the header counts no entries.
    const int levels = tree.b.at(0x20);
    if (levels > 0) {
        std::vector<uint8_t> first;
        visit(le16(tree.b, 0x1E), levels, first);
    }
    // Catches a tree that ends early: each of its entries may be right while the last blocks of
    // the chain are missing from it.
    if (ok && leaf != chain.size())
        fail("the tree has " + std::to_string(leaf) + " leaf entries for " +
             std::to_string(chain.size()) + " blocks");
    // Entries of the upper levels count too: a root of 3 entries over three nodes of 100 gives
    // 303.
    if (ok && le32(tree.b, 6) != entries)
        fail("the header counts " + std::to_string(le32(tree.b, 6)) + " entries, the tree has " +
             std::to_string(entries));
}

// Checks the table at `table` and every index beside it; returns the problems found.
std::vector<std::string> checkIndexes(const std::string& table, size_t& checkedIndexes) {
    // checkedIndexes is added to, not set, so the caller starts it at 0; a result of 0 tells it
    // that no index was found.
    std::vector<std::string> problems;
    const Raw db = rawOf(table, true);
    // The number of primary key fields. They are the table's first p fields, and they also close
    // the key of each .X entry.
    const int p = static_cast<int16_t>(le16(db.b, 0x23));
    const std::vector<uint32_t> chain = chainOf(db, problems, "table");
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> recs;  // record, block
    for (uint32_t n : chain) {
        const uint8_t* b = blockAt(db, n);
        for (size_t i = 0; i < countIn(db, b); ++i)
            recs.push_back(
                {std::vector<uint8_t>(b + 6 + i * db.recordSize, b + 6 + (i + 1) * db.recordSize),
                 n});
    }
    if (le32(db.b, 6) != recs.size()) problems.push_back("table: header count is wrong");
    size_t keyBytes = 0;
    for (int j = 0; j < p; ++j) keyBytes += db.widths[j];
    // Neighbours must be strictly ascending, so two records with the same key are a problem as
    // well. The first bad pair is reported and the scan stops there.
    for (size_t i = 1; i < recs.size(); ++i)
        if (std::memcmp(recs[i - 1].first.data(), recs[i].first.data(), keyBytes) >= 0) {
            problems.push_back("table: records " + std::to_string(i - 1) + " and " +
                               std::to_string(i) + " out of key order");
            break;
        }

    const fs::path t(table);
    for (const auto& entry : fs::directory_iterator(t.parent_path())) {
        const fs::path& f = entry.path();
        std::string ext = labelOf(f.string());
        if (f.stem() != t.stem()) continue;
        // The primary tree stands directly over the table's blocks, so it is checked against the
        // table's own chain; a .Y stands over the chain of its .X file.
        if (ext == ".PX") {
            const Raw px = rawOf(f.string(), false);
            checkTree(db, chain, px, keyBytes, f.filename().string(), problems);
            ++checkedIndexes;
            continue;
        }
        // A .Y file is passed over here because it is checked together with the .X file it belongs
        // to.
        if (ext.size() != 4 || ext[1] != 'X') continue;
        const std::string name = f.filename().string();
        fs::path yPath = f;
        std::string yExt = f.extension().string();
        // Keeps the case of the letter, for file systems that tell them apart: .X02 leads to .Y02
        // and .x02 to .y02.
        yExt[1] = yExt[1] == 'X' ? 'Y' : 'y';
        yPath.replace_extension(yExt);
        const Raw x = rawOf(f.string(), true);
        const Raw y = rawOf(yPath.string(), false);
        // An .X record holds k indexed fields, the p primary key fields and the block number. With
        // 3 fields and a one-field primary key, k = 3 - 1 - 1 = 1.
        const int k = static_cast<int>(x.types.size()) - 1 - p;
        bool descending = false;
        std::vector<size_t> fields;  // the table's fields of the X key
        for (int i = 0; i < k; ++i) {
            // The low 15 bits number the table's field from 1, and the top bit marks descending
            // order: 0x8003 is the field at index 2, descending.
            fields.push_back((x.fieldNumbers.at(i) & 0x7FFF) - 1);
            descending |= (x.fieldNumbers.at(i) & 0x8000) != 0;
        }
        for (int j = 0; j < p; ++j) fields.push_back(j);
        const bool capitals = (x.b.at(0x55) & 0x01) != 0;
        // The key leaves out the two bytes of the block number at the end, so the order test and
        // the .Y keys do not depend on where a record lies.
        const size_t xKey = x.recordSize - 2;
        // want is built from the table's records and got is read from the .X file; the index is
        // right when they hold the same entries.
        std::vector<std::vector<uint8_t>> want, got;
        for (const auto& [rec, block] : recs) {
            std::vector<uint8_t> e;
            for (size_t j = 0; j < fields.size(); ++j) {
                const size_t fi = fields[j];
                std::vector<uint8_t> v(rec.begin() + db.offsets[fi],
                                       rec.begin() + db.offsets[fi] + db.widths[fi]);
                // Folding to capitals applies to the indexed text fields alone. The primary key
                // fields that follow keep their bytes, and letters outside a to z are left as they
                // are.
                if (static_cast<int>(j) < k && capitals && db.types[fi] == 0x01)
                    for (auto& c : v)
                        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
                e.insert(e.end(), v.begin(), v.end());
            }
            // Writes the block number as sortableShort reads it: block 5 becomes 80 05, and block
            // 0x1234 becomes 92 34.
            e.push_back(static_cast<uint8_t>((block >> 8) ^ 0x80));
            e.push_back(static_cast<uint8_t>(block));
            want.push_back(std::move(e));
        }
        const std::vector<uint32_t> xChain = chainOf(x, problems, name);
        for (uint32_t n : xChain) {
            const uint8_t* b = blockAt(x, n);
            for (size_t i = 0; i < countIn(x, b); ++i)
                got.emplace_back(b + 6 + i * x.recordSize, b + 6 + (i + 1) * x.recordSize);
        }
        if (le32(x.b, 6) != got.size()) problems.push_back(name + ": header count is wrong");
        // Byte order is the order of every non-text field and of text under 'ascii'.
        const bool byteOrder = !descending && db.b.size() > 0 && [&] {
            const size_t at = le16(db.b, 0x6E) + 0x58;
            return std::string(reinterpret_cast<const char*>(db.b.data() + at)) == "ascii";
        }();
        // The primary key is part of the entry's key, so even records with equal indexed values
        // must give strictly ascending entries; an equal pair is reported too.
        if (byteOrder) {
            for (size_t i = 1; i < got.size(); ++i)
                if (std::memcmp(got[i - 1].data(), got[i].data(), xKey) >= 0) {
                    problems.push_back(name + ": entries " + std::to_string(i - 1) + " and " +
                                       std::to_string(i) + " out of order");
                    break;
                }
        } else {
            std::printf("(%s: the order of its entries is not checked)\n", name.c_str());
        }
        // This must come after the order test, since it destroys the file's order. With both sides
        // sorted by bytes the comparison also works for an index whose own order is descending or
        // not that of the bytes, and it finds missing, extra and repeated entries alike.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        if (got != want) problems.push_back(name + ": its entries differ from the table's records");
        // Here the .X file takes the table's place as the base, with its own chain and the full
        // xKey as the key.
        checkTree(x, xChain, y, xKey, yPath.filename().string(), problems);
        ++checkedIndexes;
    }
    return problems;
}

// --- the changes ------------------------------------------------------------------------

int fieldNamed(TableFile& t, const std::u16string& name) {
    const auto& f = t.fields();
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TABLE.DB [REPEATS]\n       %s TABLE.DB --check\n", argv[0],
                     argv[0]);
        return 2;
    }
    if (argc > 2 && std::string(argv[2]) == "--check") {
        // The check alone, of the table itself (after changes made by other means).
        size_t checked = 0;
        const std::vector<std::string> problems = checkIndexes(argv[1], checked);
        std::printf("check of %s and its %zu indexes from their bytes: %s\n", argv[1], checked,
                    problems.empty() ? "all right" : "PROBLEMS");
        for (const auto& p : problems) std::printf("  %s\n", p.c_str());
        // A run that found no index also fails, so a mistyped name or a missing family does not
        // pass as a good result.
        return problems.empty() && checked > 0 ? 0 : 1;
    }
    // atoi gives 0 for text that is not a number, and max turns that into one repeat; the averages
    // below divide by this value.
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path src(argv[1]);
    const fs::path dir =
        fs::temp_directory_path() / ("torvek-pxi-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Files that share the table's stem are taken as its family, so the indexes and any blob file
    // come along. A bare file name has an empty parent path, which cannot be listed, hence the
    // ".".
    for (const auto& e :
         fs::directory_iterator(src.parent_path().empty() ? "." : src.parent_path()))
        if (e.path().stem() == src.stem()) fs::copy_file(e.path(), dir / e.path().filename());
    const std::string table = (dir / src.filename()).string();

    // Declared before t so that it is destroyed after it: the table works through the pointer in
    // o.fs for as long as it is open.
    PerFileFs pfs(io::systemFileSystem(), labelOf);
    OpenOptions o;
    o.fs = &pfs;
    std::unique_ptr<TableFile> t;
    double ms = timed([&] {
        t = openTableFile(table, o);
        // Inside the timed part, so that what settling the count reads is charged to the open and
        // not to the first change.
        t->settleRecordCount();
    });
    reportTotal("open (reads the chain)", pfs, ms);
    reportFiles(pfs);
    pfs.reset();
    if (!t->writeRefusal().empty()) {
        std::fprintf(stderr, "cannot change the table: %s\n", t->writeRefusal().c_str());
        return 1;
    }
    const int id = fieldNamed(*t, u"Id"), name = fieldNamed(*t, u"Name"),
              city = fieldNamed(*t, u"City"), amount = fieldNamed(*t, u"Amount");
    // The changes below make new keys by adding to Id and write to the other three fields by
    // index, so Id must be the first field and the whole primary key.
    if (id != 0 || name < 0 || city < 0 || amount < 0 || t->info().keyFields != 1) {
        std::fprintf(stderr, "not a table of gen_paradox_keyed.py (key Id, Name, City, Amount)\n");
        return 1;
    }
    // The count before the changes. Positions are worked out from it throughout, while
    // recordCount() moves as records are added and deleted.
    const uint32_t n = t->recordCount();
    std::printf("%u records, record size %zu, indexes:", n, t->recordSize());
    for (const auto& ix : t->info().indexes) std::printf(" %s", ix.c_str());
    std::printf("\n\n");
    // Keeps the farthest position in range. For 5 repeats the least is 11,000 records, and the
    // last delete is then at 5500 + 4000 + 500 = 10000.
    if (n < 2000u * static_cast<uint32_t>(repeats) + 1000) {
        std::fprintf(stderr, "the table is too small for %d repeats\n", repeats);
        return 1;
    }

    // One buffer serves the changes in turn. The updates read the current record into it first, so
    // that the fields they do not set keep their values.
    RecordEdit e;
    e.rec.resize(t->recordSize());
    // Besides returning the Id it leaves that record in e, and the insert and append below rely on
    // this: they set Id and Name and take the other fields from the record just read.
    auto idAt = [&](uint32_t pos) {
        t->readRecord(pos, e.rec.data());
        return t->value(e.rec.data(), id).i;
    };
    struct Kind {
        const char* what;
        std::function<void(int)> change;
    };
    // Run in this order. The three updates use offsets 0, 7 and 11 from the same starting points,
    // so they touch different records, and the repeats of a kind lie 1,000 positions apart.
    const std::vector<Kind> kinds = {
        {"update City (in no index)",
         [&](int i) {
             const uint32_t pos = n / 3 + 1000u * i;
             t->readRecord(pos, e.rec.data());
             t->setValue(e, city, Value::ofText(u"Bench City " + std::u16string(1, u'A' + i)));
             t->update(pos, e);
         }},
        {"update Name (indexed text)",
         [&](int i) {
             const uint32_t pos = n / 3 + 1000u * i + 7;
             t->readRecord(pos, e.rec.data());
             t->setValue(e, name, Value::ofText(u"Bench Name " + std::u16string(1, u'A' + i)));
             t->update(pos, e);
         }},
        {"update Amount (indexed number)",
         [&](int i) {
             const uint32_t pos = n / 3 + 1000u * i + 11;
             t->readRecord(pos, e.rec.data());
             t->setValue(e, amount, Value::ofFloat(123456.75 + i));
             t->update(pos, e);
         }},
        {"insert in the middle (new key)",
         [&](int i) {
             const uint32_t pos = n / 2 + 1000u * i;
             // Needs neighbouring Ids more than 5 apart: between 5000 and 5010 the new key is
             // 5005.
             const int64_t key = idAt(pos) + 5;  // between two existing keys
             t->setValue(e, id, Value::ofInt(key));
             t->setValue(e, name, Value::ofText(u"Inserted Record"));
             t->insert(pos, e);
         }},
        {"append at the end (new last key)",
         [&](int i) {
             // The count is read again for each repeat, so the new key follows the one appended
             // before it: a last Id of 90000 gives 90010, then 90020.
             const int64_t key = idAt(t->recordCount() - 1) + 10;
             t->setValue(e, id, Value::ofInt(key));
             t->setValue(e, name, Value::ofText(u"Appended Record"));
             t->append(e);
         }},
        {"delete in the middle", [&](int i) { t->remove(n / 2 + 1000u * i + 500); }},
    };
    bool first = true;
    for (const auto& k : kinds) {
        std::vector<double> times;
        Counters sum;
        for (int i = 0; i < repeats; ++i) {
            // Clears the counters so that total() below covers this one change.
            pfs.reset();
            const double t0 = timed([&] { k.change(i); });
            times.push_back(t0);
            const Counters c = pfs.total();
            sum.reads += c.reads;
            sum.readBytes += c.readBytes;
            sum.writes += c.writes;
            sum.writeBytes += c.writeBytes;
            sum.syncs += c.syncs;
            // The breakdown by file is printed for the first repeat of a kind; the others get a
            // line of totals.
            if (i == 0) {
                const std::string label = std::string(k.what) + (first ? " (first change)" : " #1");
                reportTotal(label.c_str(), pfs, t0);
                reportFiles(pfs);
                first = false;
            } else {
                reportTotal(("  #" + std::to_string(i + 1)).c_str(), pfs, t0);
            }
        }
        // Sorting makes the ends the minimum and maximum. With an even number of repeats the
        // median is the upper of the middle two: index 2 of 4.
        std::sort(times.begin(), times.end());
        std::printf(
            "  %d changes: min %.3f ms, median %.3f ms, max %.3f ms; per change %.1f "
            "reads (%.0f bytes), %.1f writes (%.0f bytes), %.1f syncs\n\n",
            repeats, times.front(), times[times.size() / 2], times.back(),
            double(sum.reads) / repeats, double(sum.readBytes) / repeats,
            double(sum.writes) / repeats, double(sum.writeBytes) / repeats,
            double(sum.syncs) / repeats);
    }
    // Read before the table is closed, since t is null after the reset below.
    const uint32_t after = t->recordCount();
    pfs.reset();
    // Closed before the check, which reads the files from disk on its own, so that whatever
    // closing writes is in them and its cost is shown.
    ms = timed([&] { t.reset(); });
    reportTotal("close", pfs, ms);

    size_t checked = 0;
    std::vector<std::string> problems;
    ms = timed([&] { problems = checkIndexes(table, checked); });
    const uint32_t expected = n + static_cast<uint32_t>(repeats);  // +2r added, -r deleted
    if (after != expected)
        problems.push_back("the table holds " + std::to_string(after) + " records, not " +
                           std::to_string(expected));
    std::printf("check of the table and its %zu indexes from their bytes (%.0f ms): %s\n", checked,
                ms, problems.empty() ? "all right" : "PROBLEMS");
    for (const auto& p : problems) std::printf("  %s\n", p.c_str());
    // The copy goes whether or not problems were found; to look into one, the folder has to be
    // kept by skipping this line.
    fs::remove_all(dir);
    return problems.empty() && checked > 0 ? 0 : 1;
}
