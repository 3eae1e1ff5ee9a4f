#pragma once
// Helpers of the Paradox writing tests: raw records as a plain list (the model the table
// must match), tables loaded into the in-memory file system, and pxlib's reading of a
// table we changed compared with ours.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/TableFile.h"
#include "engine/io/MemFileSystem.h"
#include "paradox_support.h"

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

inline torvek::OpenOptions onFs(torvek::io::FileSystem& fs, bool readOnly = false) {
    torvek::OpenOptions o;
    o.fs = &fs;
    o.readOnly = readOnly;
    return o;
}

// Loads a table (and its .MB and .PX, if any) from disk into `mem` under /t; returns its path there.
inline std::string loadIntoMem(torvek::io::MemFileSystem& mem, const std::string& table) {
    namespace fs = std::filesystem;
    const fs::path src(table);
    const std::string to = "/t/" + src.filename().string();
    mem.Put(to, fileBytes(table));
    for (const char* ext : {".mb", ".MB", ".px", ".PX"}) {
        const fs::path mb = fs::path(src).replace_extension(ext);
        if (fs::exists(mb)) mem.Put("/t/" + src.stem().string() + ext, fileBytes(mb.string()));
    }
    mem.SyncDir("/t");
    return to;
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
inline void expectIndexDescribesTable(const std::vector<uint8_t>& db, const std::vector<uint8_t>& px) {
    ASSERT_GE(px.size(), 0x58u);
    const size_t dbHead = le16At(db, 2), dbBlock = db.at(5) * 1024u, rs = le16At(db, 0);
    const size_t pxHead = le16At(px, 2), pxBlock = px.at(5) * 1024u, ers = le16At(px, 0);
    const size_t keyBytes = ers - 6;
    ASSERT_EQ(px.at(4), 1);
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
    for (uint32_t n = le16At(px, 0x4D); n != 0 && freeBlocks <= 0xFFFF; n = le16At(px, pxHead + (n - 1) * pxBlock)) {
        ASSERT_LE(n, le16At(px, 0x0C));
        EXPECT_EQ(int16_t(le16At(px, pxHead + (n - 1) * pxBlock + 4)), -int(ers)) << "free block " << n;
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
#ifndef TORVEK_PX_ORACLE
    GTEST_SKIP() << "pxlib oracle not built";
#else
    using pxtest::Json;
    int status = -1;
    const std::string theirs = pxtest::run(
        pxtest::shellQuote(TORVEK_PX_ORACLE) + " " + pxtest::shellQuote(table) + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << "pxlib could not read " << table;
    const std::string ours = pxtest::run(
        pxtest::shellQuote(TORVEK_CLI_PATH) + " dump --format jsonl " + pxtest::shellQuote(table),
        &status);
    ASSERT_EQ(status, 0) << "torvek-cli could not read " << table;
    const auto a = pxtest::parseJsonLines(ours), b = pxtest::parseJsonLines(theirs);
    ASSERT_EQ(a.size(), b.size()) << table;
    for (size_t r = 0; r < a.size(); ++r) {
        ASSERT_EQ(a[r].members.size(), b[r].members.size());
        for (size_t f = 0; f < a[r].members.size(); ++f) {
            const Json& x = a[r].members[f].second;
            const Json& y = b[r].members[f].second;
            SCOPED_TRACE(table + " record " + std::to_string(r) + " field " + a[r].members[f].first);
            if (y.kind == Json::Object) continue;  // a blob in the .MB, which pxlib is not given
            ASSERT_EQ(x.kind, y.kind) << x.text << " vs " << y.text;
            if (x.kind == Json::Number)
                EXPECT_EQ(x.number(), y.number());
            else
                EXPECT_EQ(x.text, y.text);
        }
    }
#endif
}

}  // namespace pxwrite
