#pragma once
// Helpers of the Paradox writing tests: raw records as a plain list (the model the table
// must match), tables loaded into the in-memory file system, and pxlib's reading of a
// table we changed compared with ours.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/MemFileSystem.h"
#include "engine/io/Path.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/paradox_support.h"
#include "tests/engine/support/pxlib_dump.h"

namespace pxwrite {

using Records = std::vector<std::vector<uint8_t>>;

inline Records recordsOf(torvek::TableFile& t) {
    Records out(t.recordCount(), std::vector<uint8_t>(t.recordSize()));
    for (uint32_t i = 0; i < t.recordCount(); ++i) t.readRecord(i, out[i].data());
    return out;
}

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The password of the test corpus's protected tables: known, never asked for.
inline torvek::PasswordBook& corpusPasswords() {
    static torvek::PasswordBook book{{}, {"123"}};
    return book;
}

inline torvek::OpenOptions onFs(torvek::io::FileSystem& fs, bool readOnly = false) {
    torvek::OpenOptions o;
    o.passwords = &corpusPasswords();
    o.fs = &fs;
    o.readOnly = readOnly;
    return o;
}

// Loads a table (and its .MB and .PX, if any) from disk into `mem` under /t; returns its path
// there.
inline std::string loadIntoMem(torvek::io::MemFileSystem& mem, const std::string& table) {
    namespace fs = std::filesystem;
    const fs::path src(table);
    const std::string to = "/t/" + src.filename().string();
    mem.Put(to, fileBytes(table));
    // The blob file and the primary index as the folder names them (a file system that
    // ignores case would find one file under both spellings).
    const std::string stem = torvek::io::upperAscii(src.stem().string());
    for (const auto& e : fs::directory_iterator(src.parent_path())) {
        const std::string ext = e.path().extension().string();
        const std::string upper = torvek::io::upperAscii(ext);
        if (torvek::io::upperAscii(e.path().stem().string()) == stem &&
            (upper == ".MB" || upper == ".PX" ||
             (upper.size() == 4 && (upper[1] == 'X' || upper[1] == 'Y'))))
            mem.Put("/t/" + src.stem().string() + ext, fileBytes(e.path().string()));
    }
    mem.SyncDir("/t");
    return to;
}

// The primary index beside a table, as the folder spells it.
inline std::string pxPathOf(const std::string& db) {
    for (const char* ext : {".PX", ".px"}) {
        const std::string p = db.substr(0, db.size() - 3) + ext;
        if (std::filesystem::exists(p)) return p;
    }
    return {};
}

inline uint16_t le16At(const std::vector<uint8_t>& b, size_t off) {
    return uint16_t(b.at(off) | b.at(off + 1) << 8);
}
// The index stores block numbers and counts as sortable shorts: big-endian, sign bit flipped.
inline int sortableShort(const std::vector<uint8_t>& b, size_t off) {
    return int16_t(uint16_t((b.at(off) << 8 | b.at(off + 1)) ^ 0x8000));
}

// The primary index of a keyed table, walked from its root, describes the table's chain:
// one leaf entry per data block, in chain order, with the block's first key and its record
// count; every upper entry carries the first key and the sum of the counts below it; the
// header counts every entry of every level.
inline void expectIndexDescribesTable(const std::vector<uint8_t>& db,
                                      const std::vector<uint8_t>& px) {
    ASSERT_GE(px.size(), 0x58u);
    const size_t dbHead = le16At(db, 2), dbBlock = db.at(5) * 1024u, rs = le16At(db, 0);
    const size_t pxHead = le16At(px, 2), pxBlock = px.at(5) * 1024u, ers = le16At(px, 0);
    const size_t keyBytes = ers - 6;
    ASSERT_TRUE(px.at(4) == 1 || px.at(4) == 4 || px.at(4) == 7);  // .PX, .Ynn, .YGn
    struct Leaf {
        std::vector<uint8_t> key;
        int block, count;
    };
    std::vector<Leaf> chain;
    for (uint32_t n = le16At(db, 0x0E), guard = 0; n != 0 && guard < 70000;
         n = le16At(db, dbHead + (n - 1) * dbBlock), ++guard) {
        const size_t at = dbHead + (n - 1) * dbBlock;
        const int count = int16_t(le16At(db, at + 4)) / int(rs) + 1;
        if (count == 0) continue;  // the empty first block of an empty table
        chain.push_back({std::vector<uint8_t>(db.begin() + at + 6, db.begin() + at + 6 + keyBytes),
                         int(n), count});
    }
    std::vector<Leaf> leaves;
    size_t entries = 0;
    // Returns the entries' total count; `first` receives the first key of the block.
    std::function<int(int, int, std::vector<uint8_t>&)> walk = [&](int block, int level,
                                                                   std::vector<uint8_t>& first) {
        const size_t at = pxHead + size_t(block - 1) * pxBlock;
        const int n = int16_t(le16At(px, at + 4)) / int(ers) + 1;
        int total = 0;
        for (int i = 0; i < n; ++i) {
            const size_t e = at + 6 + size_t(i) * ers;
            std::vector<uint8_t> key(px.begin() + e, px.begin() + e + keyBytes);
            if (i == 0) first = key;
            const int child = sortableShort(px, e + keyBytes);
            const int count = sortableShort(px, e + keyBytes + 2);
            ++entries;
            if (level == 1) {
                leaves.push_back({key, child, count});
            } else {
                std::vector<uint8_t> childFirst;
                EXPECT_EQ(walk(child, level - 1, childFirst), count) << "index block " << child;
                EXPECT_EQ(childFirst, key) << "index block " << child;
            }
            total += count;
        }
        return total;
    };
    // Every block of the file is in use or on the free list.
    size_t freeBlocks = 0;
    for (uint32_t n = le16At(px, 0x4D); n != 0 && freeBlocks <= 0xFFFF;
         n = le16At(px, pxHead + (n - 1) * pxBlock)) {
        ASSERT_LE(n, le16At(px, 0x0C));
        EXPECT_EQ(int16_t(le16At(px, pxHead + (n - 1) * pxBlock + 4)), -int(ers))
            << "free block " << n;
        ++freeBlocks;
    }
    EXPECT_EQ(le16At(px, 0x0A) + freeBlocks, le16At(px, 0x0C));
    const int levels = le16At(px, 0x20) & 0xFF;
    if (chain.empty()) {
        EXPECT_EQ(levels, 0);
        return;
    }
    std::vector<uint8_t> rootFirst;
    walk(le16At(px, 0x1E), levels, rootFirst);
    ASSERT_EQ(leaves.size(), chain.size());
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(leaves[i].block, chain[i].block) << "leaf " << i;
        EXPECT_EQ(leaves[i].count, chain[i].count) << "leaf " << i;
        EXPECT_EQ(leaves[i].key, chain[i].key) << "leaf " << i;
    }
    EXPECT_EQ(px.at(6) | px.at(7) << 8 | px.at(8) << 16, int(entries));
}

// pxlib reads the table exactly as we do (values by the dump's JSON conventions).
inline void expectPxlibAgrees(const std::string& table) {
#if !defined(TORVEK_PX_ORACLE) && defined(_WIN32)
    // pxlib is a Linux program: the Windows build checks its writes by its own reading
    // alone, and the Linux build compares the same writes with pxlib.
    return;
#elif !defined(TORVEK_PX_ORACLE)
    GTEST_SKIP() << "pxlib oracle not built";
#else
    using pxtest::Json;
    const pxoracle::Dump theirs = pxoracle::pxlibDump(table);
    ASSERT_EQ(theirs.status, 0) << "pxlib could not read " << table;
    const pxoracle::Dump ours = pxoracle::cliDump(table);
    ASSERT_EQ(ours.status, 0) << "torvek-cli could not read " << table;
    const auto a = ours.records(), b = theirs.records();
    ASSERT_EQ(a.size(), b.size()) << table;
    auto t = torvek::openTableFile(table, torvek::OpenOptions{true});
    for (size_t r = 0; r < a.size(); ++r) {
        ASSERT_EQ(a[r].members.size(), b[r].members.size());
        for (size_t f = 0; f < a[r].members.size(); ++f) {
            const Json& x = a[r].members[f].second;
            const Json& y = b[r].members[f].second;
            SCOPED_TRACE(table + " record " + std::to_string(r) + " field " +
                         a[r].members[f].first);
            if (y.kind == Json::Object) {
                // A blob in the .MB, which pxlib is not given: it reports the record's length,
                // which our value must have (a picture with its 8-byte header, a memo in the
                // table's code page).
                ASSERT_EQ(x.kind, Json::String);
                const torvek::FieldDef& d = t->fields()[f];
                std::string bytes;
                if (d.nativeType == "M")
                    ASSERT_TRUE(t->codePage().encode(torvek::fromUtf8(x.text), bytes));
                else
                    bytes = pxtest::base64Decode(x.text);
                EXPECT_EQ(double(bytes.size() + (d.nativeType == "G" ? 8 : 0)),
                          y.find("mb")->number());
                continue;
            }
            // pxlib reads a blank BCD stored as its digit count alone (02 00 .. 00, the
            // form other programs write and so do we) as question marks.
            if (x.kind == Json::Null && y.kind == Json::String &&
                t->fields()[f].nativeType == "#" &&
                y.text.find_first_not_of("-?.") == std::string::npos)
                continue;
            ASSERT_EQ(x.kind, y.kind) << x.text << " vs " << y.text;
            if (x.kind == Json::Number)
                EXPECT_EQ(x.number(), y.number());
            else
                EXPECT_EQ(x.text, y.text);
        }
    }
#endif
}

// The same for a table changed in the in-memory file system: written out first.
inline void expectPxlibAgreesOnMem(torvek::io::MemFileSystem& mem, const std::string& table) {
    pxtest::TempDir dir;
    const std::string out = (dir.path() / std::filesystem::path(table).filename()).string();
    const auto bytes = mem.Contents(table);
    pxtest::writeFile(out, std::string(bytes.begin(), bytes.end()));
    expectPxlibAgrees(out);
}

// --- the blob file (.MB), read from its raw bytes -------------------------------------

inline uint32_t le32At(const std::vector<uint8_t>& b, size_t off) {
    return b.at(off) | b.at(off + 1) << 8 | b.at(off + 2) << 16 | uint32_t(b.at(off + 3)) << 24;
}

// A Paradox record holds its fields one after another from its first byte.
inline size_t fieldOffset(const torvek::TableFile& t, size_t field) {
    size_t off = 0;
    for (size_t i = 0; i < field; ++i) off += size_t(t.fields()[i].width);
    return off;
}

struct MbBlock {
    uint32_t off;
    uint8_t type;
    uint16_t units;
};

// The blocks of a plain blob file, walked by their unit counts from the header block; the
// walk must cover the file exactly.
inline std::vector<MbBlock> mbBlocks(const std::vector<uint8_t>& mb) {
    std::vector<MbBlock> out;
    EXPECT_EQ(mb.size() % 4096, 0u);
    for (size_t off = 0; off + 3 <= mb.size();) {
        const MbBlock b{uint32_t(off), mb[off], le16At(mb, off + 1)};
        EXPECT_TRUE(off == 0 ? b.type == 0 : b.type >= 2 && b.type <= 4)
            << "type " << int(b.type) << " at " << off;
        EXPECT_GT(b.units, 0) << "at " << off;
        EXPECT_LE(off + b.units * size_t{4096}, mb.size()) << "at " << off;
        if (b.units == 0) break;
        out.push_back(b);
        off += b.units * size_t{4096};
    }
    return out;
}

// The bytes of the blob a descriptor names, and its modification number, from the raw file.
inline std::string rawBlob(const std::vector<uint8_t>& mb, uint32_t where, uint32_t length,
                           uint16_t& mod) {
    const size_t off = where & 0xFFFFFF00u;
    const unsigned index = where & 0xFF;
    if (off == 0 || off + 4096 > mb.size()) {
        ADD_FAILURE() << "descriptor offset " << off << " outside the blob file";
        return {};
    }
    if (index == 0xFF) {
        EXPECT_EQ(mb[off], 2) << "at " << off;
        EXPECT_EQ(le32At(mb, off + 3), length) << "at " << off;
        EXPECT_EQ(le16At(mb, off + 1), (length + 9 + 4095) / 4096) << "units at " << off;
        mod = le16At(mb, off + 7);
        return std::string(mb.begin() + off + 9, mb.begin() + off + 9 + length);
    }
    EXPECT_EQ(mb[off], 3) << "at " << off;
    EXPECT_LT(index, 64u);
    const size_t e = off + 12 + 5 * index;
    EXPECT_NE(mb[e], 0) << "entry " << index << " at " << off << " not in use";
    EXPECT_EQ((mb[e + 1] - 1) * 16 + mb[e + 4], int(length));
    mod = le16At(mb, e + 2);
    const size_t start = off + mb[e] * 16u;
    if (start + length > off + 4096) {
        ADD_FAILURE() << "entry " << index << " at " << off << " runs past its block";
        return {};
    }
    return std::string(mb.begin() + start, mb.begin() + start + length);
}

// Every blob field of every record agrees with the raw blob file: a value in the record's
// leader has a zero offset and modification number; a longer one's descriptor names a blob
// in use of its length and modification number, whose bytes the engine returns (a picture
// less its 8-byte header) and whose first bytes the leader copies. Every blob in use is
// named by exactly one record, and no modification number is above the header's count.
inline void expectBlobFileMatches(torvek::TableFile& t, const std::vector<uint8_t>& mb) {
    const auto blocks = mbBlocks(mb);
    ASSERT_FALSE(blocks.empty());
    const uint16_t count = le16At(mb, 3);
    std::map<uint32_t, int> named;  // descriptor word -> records naming it
    std::vector<uint8_t> rec(t.recordSize());
    for (uint32_t r = 0; r < t.recordCount(); ++r) {
        t.readRecord(r, rec.data());
        for (size_t i = 0; i < t.fields().size(); ++i) {
            const torvek::FieldDef& d = t.fields()[i];
            const std::string& nt = d.nativeType;
            if (nt != "M" && nt != "B" && nt != "F" && nt != "O" && nt != "G") continue;
            SCOPED_TRACE("record " + std::to_string(r) + " field " + torvek::toUtf8(d.name));
            const size_t leader = size_t(d.width) - 10;
            const uint8_t* p = rec.data() + fieldOffset(t, i);
            const uint32_t where = p[leader] | p[leader + 1] << 8 | p[leader + 2] << 16 |
                                   uint32_t(p[leader + 3]) << 24;
            const uint32_t length = p[leader + 4] | p[leader + 5] << 8 | p[leader + 6] << 16 |
                                    uint32_t(p[leader + 7]) << 24;
            const uint16_t mod = uint16_t(p[leader + 8] | p[leader + 9] << 8);
            const torvek::Value v = t.value(rec.data(), int(i));
            std::string ours;
            if (v.kind == torvek::ValueKind::Text)
                EXPECT_TRUE(t.codePage().encode(v.text, ours));
            else
                ours = v.bytes;
            if (length <= leader) {
                if (length == 0) {
                    EXPECT_TRUE(v.isNull());
                }
                if (where != 0 || mod != 0)
                    ADD_FAILURE() << "a value in the record with a blob file descriptor";
                continue;
            }
            ++named[where];
            uint16_t stored = 0;
            std::string raw = rawBlob(mb, where, length, stored);
            EXPECT_EQ(stored, mod);
            EXPECT_LE(mod, count);
            if (nt == "G") {
                ASSERT_GE(raw.size(), 8u);
                // The first word is 0x00010000 in the pictures of the corpus (the fixture's own
                // pictures carry another); the second is the image's length.
                EXPECT_EQ(le32At(std::vector<uint8_t>(raw.begin(), raw.begin() + 8), 4),
                          raw.size() - 8);
                raw.erase(0, 8);
            }
            EXPECT_TRUE(raw == ours) << "the engine's value differs from the blob file's bytes";
            const size_t copied = std::min(leader, raw.size());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), copied), raw.substr(0, copied))
                << "the leader is not a copy of the value's first bytes";
        }
    }
    // Blobs in use that no record names are lost space; named twice, a shared blob.
    for (const auto& b : blocks) {
        if (b.type == 2) {
            EXPECT_EQ(named[b.off | 0xFF], 1) << "own block at " << b.off;
        }
        if (b.type != 3) continue;
        for (unsigned e = 0; e < 64; ++e)
            if (mb[b.off + 12 + 5 * e] != 0) {
                EXPECT_EQ(named[b.off | e], 1) << "entry " << e << " of " << b.off;
            }
    }
    for (const auto& [where, n] : named) EXPECT_EQ(n, 1) << "descriptor " << where;
}

}  // namespace pxwrite
