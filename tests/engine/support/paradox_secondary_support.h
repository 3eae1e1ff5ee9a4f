#pragma once
// Secondary indexes of a Paradox table read from their raw bytes, independently of the
// engine's index code: every .X file beside a keyed table must hold exactly one entry per
// record (the indexed fields, in capitals where the index ignores case, then the table's
// key, then the number of the table block holding the record), in order, and its .Y file
// must describe the .X file's blocks as a primary index describes a table's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/support/paradox_write_support.h"

namespace pxsecondary {

using pxwrite::fileBytes;
using pxwrite::le16At;

struct RawHeader {
    size_t recordSize = 0, headerSize = 0, blockSize = 0;
    int type = 0, numFields = 0, keyed = 0;
    std::vector<std::pair<uint8_t, uint8_t>> fields;  // type, size
    std::vector<size_t> offsets;
    std::vector<std::string> names;
    std::string driver;
    uint8_t flags = 0;  // byte 55
};

inline size_t widthOf(uint8_t type, uint8_t size) {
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

inline RawHeader rawHeader(const std::vector<uint8_t>& b) {
    RawHeader h;
    h.recordSize = le16At(b, 0);
    h.headerSize = le16At(b, 2);
    h.type = b.at(4);
    h.blockSize = b.at(5) * 1024u;
    h.numFields = le16At(b, 0x21);
    h.keyed = le16At(b, 0x23);
    h.flags = b.at(0x55);
    const bool ext = b.at(0x39) >= 5;
    size_t pos = ext ? 0x78 : 0x58;
    size_t off = 0;
    for (int i = 0; i < h.numFields; ++i) {
        h.fields.push_back({b.at(pos + 2 * i), b.at(pos + 2 * i + 1)});
        h.offsets.push_back(off);
        off += widthOf(h.fields.back().first, h.fields.back().second);
    }
    pos += 2 * h.numFields + 4 + 4 * h.numFields + (b.at(0x39) >= 12 ? 261 : 79);
    for (int i = 0; i < h.numFields; ++i) {
        std::string name;
        while (pos < b.size() && b[pos]) name += char(b[pos++]);
        ++pos;
        h.names.push_back(name);
    }
    if (ext) {
        pos += 2 * h.numFields;
        while (pos < b.size() && b[pos]) h.driver += char(b[pos++]);
    }
    return h;
}

// The records of a file's block chain, each with the number of its block.
inline std::vector<std::pair<std::vector<uint8_t>, uint32_t>> chainRecords(
    const std::vector<uint8_t>& b) {
    const RawHeader h = rawHeader(b);
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> out;
    for (uint32_t n = le16At(b, 0x0E), guard = 0; n != 0 && guard < 70000;
         n = le16At(b, h.headerSize + (n - 1) * h.blockSize), ++guard) {
        const size_t at = h.headerSize + (n - 1) * h.blockSize;
        const int count = int16_t(le16At(b, at + 4)) / int(h.recordSize) + 1;
        for (int i = 0; i < count; ++i) {
            const size_t r = at + 6 + size_t(i) * h.recordSize;
            out.push_back({std::vector<uint8_t>(b.begin() + r, b.begin() + r + h.recordSize), n});
        }
    }
    return out;
}

// The secondary index files (.X) beside `table`.
inline std::vector<std::string> indexFilesOf(const std::string& table) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    const fs::path t(table);
    for (const auto& e : fs::directory_iterator(t.parent_path())) {
        const std::string ext = e.path().extension().string();
        if (e.path().stem() == t.stem() && ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'x'))
            out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string treeOf(const std::string& x) {
    std::string y = x;
    y[y.size() - 3] = y[y.size() - 3] == 'X' ? 'Y' : 'y';
    return y;
}

// `before(a, b)`: the order entries must be in (their key bytes only); empty: byte order
// of the fields, descending fields inverted.
using Before = std::function<bool(const std::vector<uint8_t>&, const std::vector<uint8_t>&)>;

// `hints`: the block numbers must be exact too (false for tables found with stale ones).
inline void expectIndexRight(const std::string& table, const std::string& x,
                             const Before& before = {}, bool hints = true) {
    SCOPED_TRACE(x);
    const auto dbBytes = fileBytes(table), xBytes = fileBytes(x), yBytes = fileBytes(treeOf(x));
    const RawHeader db = rawHeader(dbBytes), xh = rawHeader(xBytes);
    ASSERT_TRUE(xh.type == 5 || xh.type == 8) << "not a maintained index";
    const int p = le16At(dbBytes, 0x23);
    const int k = xh.numFields - 1 - p;
    ASSERT_GE(k, 1);
    // Which table field each X key field is: the indexed ones by name, then the key.
    std::vector<int> map;
    for (int i = 0; i < k; ++i) {
        const auto it = std::find(db.names.begin(), db.names.end(), xh.names[i]);
        ASSERT_NE(it, db.names.end()) << xh.names[i];
        map.push_back(int(it - db.names.begin()));
    }
    for (int j = 0; j < p; ++j) map.push_back(j);
    const size_t keyBytes = xh.recordSize - 2;

    std::vector<std::vector<uint8_t>> want;
    for (const auto& [rec, block] : chainRecords(dbBytes)) {
        std::vector<uint8_t> e;
        for (size_t j = 0; j < map.size(); ++j) {
            const auto f = size_t(map[j]);
            const size_t w = widthOf(db.fields[f].first, db.fields[f].second);
            std::vector<uint8_t> v(rec.begin() + db.offsets[f], rec.begin() + db.offsets[f] + w);
            if (int(j) < k && (xh.flags & 1) && db.fields[f].first == 0x01)
                for (auto& c : v)
                    if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
            e.insert(e.end(), v.begin(), v.end());
        }
        e.push_back(uint8_t((block >> 8) ^ 0x80));
        e.push_back(uint8_t(block));
        want.push_back(e);
    }
    std::vector<std::vector<uint8_t>> got;
    for (const auto& [rec, block] : chainRecords(xBytes)) got.push_back(rec);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(le16At(xBytes, 6) | le16At(xBytes, 8) << 16, int(got.size()));
    for (size_t i = 1; i < got.size(); ++i) {
        bool ok;
        if (before) {
            ok = before(got[i - 1], got[i]);
        } else {
            int c = 0;
            for (size_t j = 0; j < map.size() && c == 0; ++j) {
                const size_t w = widthOf(xh.fields[j].first, xh.fields[j].second);
                c = std::memcmp(got[i - 1].data() + xh.offsets[j], got[i].data() + xh.offsets[j],
                                w);
                if (j < size_t(k) && (le16At(xBytes, le16At(xBytes, 0x66) + 0x58 + 2 * j) & 0x8000))
                    c = -c;
            }
            ok = c < 0;
        }
        EXPECT_TRUE(ok) << "entries " << i - 1 << " and " << i << " out of order";
    }
    if (!hints)
        for (auto* v : {&got, &want})
            for (auto& e : *v) e.resize(keyBytes);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(got == want) << "the entries differ from the table's records";
    pxwrite::expectIndexDescribesTable(xBytes, yBytes);
}

}  // namespace pxsecondary
