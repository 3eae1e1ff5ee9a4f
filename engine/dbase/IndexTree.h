#pragma once
// What the .MDX, .NTX and .NDX index files share: reading and writing the file through a
// change (or straight from the disk when no change is given), the key orders of their
// numeric keys, and the B-tree of the .MDX and .NDX files, whose entries all sit in the
// leaves while an interior node holds n keys and n + 1 children, key i being the highest
// key under child i (without its record number).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dbase/IndexFile.h"
#include "engine/io/Bytes.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/Journal.h"

namespace torvek::dbase::indextree {

using Change = io::Journal::Change;

// The index file with the reads and writes every format needs.
class PagedFile {
  public:
    PagedFile(std::unique_ptr<io::RandomRWFile> file, std::string name)
        : file_(std::move(file)), name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    io::RandomRWFile& file() { return *file_; }

    uint64_t size(Change* change) { return change ? change->Size(*file_) : file_->Size(); }

    // Exactly n bytes at off, as `change` leaves them; CorruptTable when the file ends.
    void read(Change* change, uint64_t off, size_t n, void* buf) {
        const size_t got = change ? change->Read(*file_, off, n, buf) : file_->Read(off, n, buf);
        if (got != n)
            throw CorruptTable(name_ + ": the index file ends inside a page", file_->Path(),
                               static_cast<int64_t>(off));
    }
    std::vector<uint8_t> read(Change* change, uint64_t off, size_t n) {
        std::vector<uint8_t> buf(n);
        read(change, off, n, buf.data());
        return buf;
    }
    uint32_t read32(Change* change, uint64_t off) {
        uint8_t b[4];
        read(change, off, 4, b);
        return io::le32(b);
    }
    uint16_t read16(Change* change, uint64_t off) {
        uint8_t b[2];
        read(change, off, 2, b);
        return io::le16(b);
    }
    void write(Change& change, uint64_t off, const void* data, size_t n) {
        change.Write(*file_, off, data, n);
    }
    void write32(Change& change, uint64_t off, uint32_t v) {
        uint8_t b[4];
        io::putLe32(b, v);
        write(change, off, b, 4);
    }
    void write16(Change& change, uint64_t off, uint32_t v) {
        uint8_t b[2];
        io::putLe16(b, v);
        write(change, off, b, 2);
    }

    [[noreturn]] void damaged(const std::string& why, int64_t offset = -1) const {
        throw CorruptTable(name_ + ": " + why, file_->Path(), offset);
    }

  private:
    std::unique_ptr<io::RandomRWFile> file_;
    std::string name_;
};

// A NUL-terminated text of at most `room` bytes, trailing blanks dropped.
inline std::string textAt(const uint8_t* p, size_t room) {
    size_t n = 0;
    while (n < room && p[n] != 0) ++n;
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

inline int compareBytes(const std::string& a, const std::string& b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// An 8-byte little-endian IEEE double (.NDX numbers and dates, .MDX dates).
inline double littleEndianDouble(const std::string& key) {
    uint8_t b[8] = {};
    std::memcpy(b, key.data(), std::min<size_t>(8, key.size()));
    return io::doubleFromBits(io::le64(b));
}

inline int compareDoubles(const std::string& a, const std::string& b) {
    const double x = littleEndianDouble(a), y = littleEndianDouble(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The 12-byte decimal number of .MDX numeric keys: byte 0 = 0x34 + the position of the
// decimal point counted from the first digit (the digits before it), byte 1 = bit 7 for a
// negative number, bits 2-6 a digit count, bit 0 set; bytes 2-11 = up to 20 digits, two a
// byte, high nibble first. Zero has no digits (its byte 0 differs between writers). The
// numbers are compared by value.
inline int compareMdxNumbers(const std::string& a, const std::string& b) {
    struct Number {
        int sign = 0;  // -1, 0, 1
        int exponent = 0;
        std::array<uint8_t, 20> digits{};
    };
    auto decode = [](const std::string& k) {
        Number n;
        std::array<uint8_t, 20> raw{};
        for (size_t i = 0; i < 10 && 2 + i < k.size(); ++i) {
            raw[2 * i] = static_cast<uint8_t>(k[2 + i]) >> 4;
            raw[2 * i + 1] = static_cast<uint8_t>(k[2 + i]) & 0x0F;
        }
        size_t first = 0;
        while (first < raw.size() && raw[first] == 0) ++first;
        if (first == raw.size()) return n;
        n.sign = (k.size() > 1 && (static_cast<uint8_t>(k[1]) & 0x80)) ? -1 : 1;
        n.exponent = (k.empty() ? 0 : static_cast<uint8_t>(k[0])) - 0x34 - static_cast<int>(first);
        std::copy(raw.begin() + static_cast<std::ptrdiff_t>(first), raw.end(), n.digits.begin());
        return n;
    };
    const Number x = decode(a), y = decode(b);
    if (x.sign != y.sign) return x.sign < y.sign ? -1 : 1;
    if (x.sign == 0) return 0;
    int magnitude = 0;
    if (x.exponent != y.exponent)
        magnitude = x.exponent < y.exponent ? -1 : 1;
    else
        for (size_t i = 0; i < x.digits.size() && magnitude == 0; ++i)
            if (x.digits[i] != y.digits[i]) magnitude = x.digits[i] < y.digits[i] ? -1 : 1;
    return x.sign * magnitude;
}

// One node of a tree whose entries sit in its leaves.
struct LeafTreeNode {
    uint32_t page = 0;
    uint32_t link = 0;  // .MDX: the word at offset 4 of the node, kept as found
    bool leaf = true;
    std::vector<IndexEntry> entries;  // leaf
    std::vector<std::string> keys;    // interior: the highest key under children[i]
    std::vector<uint32_t> children;   // interior: keys.size() + 1 of them
};

// The B-tree of .MDX tags and .NDX files. Each insert or removal reads the nodes on one
// path from the root (and, among equal keys, the last entries of the children it passes)
// and writes the nodes it changes; nodes may be left under-full, never empty (but an
// empty root leaf). A node emptied is released to the format and taken out of its parent;
// an interior node left with one child is replaced by that child.
class LeafTree {
  public:
    virtual ~LeafTree() = default;

    std::vector<IndexEntry> all(Change* change) {
        std::vector<IndexEntry> out;
        walk(change, root(change), 0, out);
        return out;
    }

    bool contains(Change& change, const std::string& key) {
        LeafTreeNode node = read(&change, root(&change));
        for (int depth = 0; !node.leaf; ++depth) {
            if (depth > kMaxDepth) damaged("the tree is deeper than any index can be");
            size_t i = 0;
            while (i < node.keys.size() && compareKeys(node.keys[i], key) < 0) ++i;
            node = read(&change, node.children[i]);
        }
        for (const IndexEntry& e : node.entries)
            if (compareKeys(e.key, key) == 0) return true;
        return false;
    }

    bool holds(Change& change, const IndexEntry& entry) {
        std::vector<Step> path = descend(change, entry);
        const LeafTreeNode& leaf = path.back().node;
        auto pos = std::lower_bound(
            leaf.entries.begin(), leaf.entries.end(), entry,
            [this](const IndexEntry& a, const IndexEntry& b) { return compare(a, b) < 0; });
        return pos != leaf.entries.end() && compare(*pos, entry) == 0 && pos->key == entry.key;
    }

    void insert(Change& change, const IndexEntry& entry) {
        std::vector<Step> path = descend(change, entry);
        LeafTreeNode& leaf = path.back().node;
        auto pos = std::upper_bound(
            leaf.entries.begin(), leaf.entries.end(), entry,
            [this](const IndexEntry& a, const IndexEntry& b) { return compare(a, b) < 0; });
        if (pos != leaf.entries.begin() && compare(*(pos - 1), entry) == 0)
            damaged("the index already holds the key of record " + std::to_string(entry.record));
        leaf.entries.insert(pos, entry);
        if (leaf.entries.size() <= leafCapacity()) {
            write(change, leaf);
            return;
        }

        // Split the leaf: the lower half stays, the upper half moves to a new node.
        LeafTreeNode right;
        right.leaf = true;
        right.page = allocate(change);
        right.link = leaf.page;
        const size_t keep = (leaf.entries.size() + 1) / 2;
        right.entries.assign(leaf.entries.begin() + static_cast<std::ptrdiff_t>(keep),
                             leaf.entries.end());
        leaf.entries.resize(keep);
        write(change, leaf);
        write(change, right);
        std::string separator = leaf.entries.back().key;
        uint32_t newChild = right.page;
        uint32_t leftChild = leaf.page;

        for (size_t level = path.size() - 1; level-- > 0;) {
            LeafTreeNode& parent = path[level].node;
            const size_t i = path[level].index;
            parent.keys.insert(parent.keys.begin() + static_cast<std::ptrdiff_t>(i), separator);
            parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   newChild);
            if (parent.keys.size() <= interiorCapacity()) {
                write(change, parent);
                return;
            }
            // Split the interior node: the middle key goes up as the left half's highest.
            LeafTreeNode upper;
            upper.leaf = false;
            upper.page = allocate(change);
            upper.link = parent.page;
            const size_t middle = parent.keys.size() / 2;
            separator = parent.keys[middle];
            upper.keys.assign(parent.keys.begin() + static_cast<std::ptrdiff_t>(middle) + 1,
                              parent.keys.end());
            upper.children.assign(parent.children.begin() + static_cast<std::ptrdiff_t>(middle) + 1,
                                  parent.children.end());
            parent.keys.resize(middle);
            parent.children.resize(middle + 1);
            write(change, parent);
            write(change, upper);
            newChild = upper.page;
            leftChild = parent.page;
        }

        // The root split: a new root above the two halves.
        LeafTreeNode top;
        top.leaf = false;
        top.page = allocate(change);
        top.link = newChild;
        top.keys = {separator};
        top.children = {leftChild, newChild};
        write(change, top);
        setRoot(change, top.page);
    }

    void remove(Change& change, const IndexEntry& entry) {
        std::vector<Step> path = descend(change, entry);
        LeafTreeNode& leaf = path.back().node;
        auto pos = std::lower_bound(
            leaf.entries.begin(), leaf.entries.end(), entry,
            [this](const IndexEntry& a, const IndexEntry& b) { return compare(a, b) < 0; });
        if (pos == leaf.entries.end() || compare(*pos, entry) != 0)
            damaged("the index has no entry for record " + std::to_string(entry.record) +
                    " under its key: it does not match its table");
        const bool wasLast = pos + 1 == leaf.entries.end();
        leaf.entries.erase(pos);
        if (path.size() == 1) {
            write(change, leaf);
            return;
        }
        if (!leaf.entries.empty()) {
            write(change, leaf);
            if (wasLast) fixSeparators(change, path, path.size() - 2, leaf.entries.back().key);
            return;
        }

        // The leaf is empty: it leaves its parent, which keeps at least one child (a
        // parent left with one child is replaced by that child).
        release(change, leaf.page);
        const size_t level = path.size() - 2;
        LeafTreeNode& parent = path[level].node;
        const size_t i = path[level].index;
        std::optional<std::string> newHighest;
        if (i < parent.keys.size()) {
            parent.keys.erase(parent.keys.begin() + static_cast<std::ptrdiff_t>(i));
            parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            newHighest = parent.keys.back();
            parent.keys.pop_back();
            parent.children.pop_back();
        }
        if (!parent.keys.empty()) {
            write(change, parent);
            if (newHighest && level > 0) fixSeparators(change, path, level - 1, *newHighest);
            return;
        }
        const uint32_t only = parent.children.front();
        release(change, parent.page);
        if (level == 0) {
            setRoot(change, only);
            return;
        }
        LeafTreeNode& grand = path[level - 1].node;
        grand.children[path[level - 1].index] = only;
        write(change, grand);
        if (newHighest) fixSeparators(change, path, level - 1, *newHighest);
    }

  protected:
    static constexpr int kMaxDepth = 48;

    virtual uint32_t root(Change* change) = 0;
    virtual void setRoot(Change& change, uint32_t page) = 0;
    virtual LeafTreeNode read(Change* change, uint32_t page) = 0;
    virtual void write(Change& change, const LeafTreeNode& node) = 0;
    // A page for a new node (written whole by write()), and back to the file.
    virtual uint32_t allocate(Change& change) = 0;
    virtual void release(Change& change, uint32_t page) = 0;
    virtual int compareKeys(const std::string& a, const std::string& b) const = 0;
    virtual size_t leafCapacity() const = 0;
    virtual size_t interiorCapacity() const = 0;
    [[noreturn]] virtual void damaged(const std::string& why) const = 0;

  private:
    struct Step {
        LeafTreeNode node;
        size_t index = 0;  // the child taken (interior nodes)
    };

    int compare(const IndexEntry& a, const IndexEntry& b) const {
        const int c = compareKeys(a.key, b.key);
        if (c != 0) return c;
        return a.record < b.record ? -1 : (a.record > b.record ? 1 : 0);
    }

    void walk(Change* change, uint32_t page, int depth, std::vector<IndexEntry>& out) {
        if (depth > kMaxDepth) damaged("the tree is deeper than any index can be");
        const LeafTreeNode node = read(change, page);
        if (node.leaf) {
            out.insert(out.end(), node.entries.begin(), node.entries.end());
            return;
        }
        for (uint32_t child : node.children) walk(change, child, depth + 1, out);
    }

    // The last entry under `page`, if any.
    std::optional<IndexEntry> lastEntry(Change& change, uint32_t page) {
        LeafTreeNode node = read(&change, page);
        for (int depth = 0; !node.leaf; ++depth) {
            if (depth > kMaxDepth) damaged("the tree is deeper than any index can be");
            node = read(&change, node.children.back());
        }
        if (node.entries.empty()) return std::nullopt;
        return node.entries.back();
    }

    // The path to the leaf where `entry` is or belongs: the first child whose highest
    // entry is not below it, else the last child.
    std::vector<Step> descend(Change& change, const IndexEntry& entry) {
        std::vector<Step> path;
        uint32_t page = root(&change);
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth) damaged("the tree is deeper than any index can be");
            Step step{read(&change, page), 0};
            if (step.node.leaf) {
                path.push_back(std::move(step));
                return path;
            }
            size_t i = 0;
            for (; i < step.node.keys.size(); ++i) {
                const int c = compareKeys(step.node.keys[i], entry.key);
                if (c > 0) break;
                if (c == 0) {
                    const std::optional<IndexEntry> last = lastEntry(change, step.node.children[i]);
                    if (last && compare(entry, *last) <= 0) break;
                }
            }
            step.index = i;
            page = step.node.children[i];
            path.push_back(std::move(step));
        }
    }

    // The highest key under path[level]'s child became `highest`: the first ancestor
    // where that child is not the last one holds it as a separator.
    void fixSeparators(Change& change, std::vector<Step>& path, size_t level,
                       const std::string& highest) {
        for (size_t l = level + 1; l-- > 0;) {
            LeafTreeNode& node = path[l].node;
            const size_t i = path[l].index;
            if (i < node.keys.size()) {
                if (node.keys[i] != highest) {
                    node.keys[i] = highest;
                    write(change, node);
                }
                return;
            }
        }
    }
};

}  // namespace torvek::dbase::indextree
