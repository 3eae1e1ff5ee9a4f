// FoxPro .CDX (compound) and compact .IDX (single tag) index files: reading every tag
// and keeping it up to date, one entry at a time.
//
// Both are made of 512-byte nodes. The file starts with a 1024-byte header; in a compound
// file its root is a small tree (a leaf, in practice) whose keys are the tag names and
// whose record numbers are the offsets of the tags' own 1024-byte headers. A tag header
// holds the offset of the tag's root node at 0, the key length at 12, the options at 14
// and the key and FOR expressions from 512.
//
// Interior node: u16 attributes (bit 0 root), u16 count, i32 left and right siblings,
// then per child the key, its record number and the child's offset (both big-endian);
// the key is the child's last key. Leaf (attribute bit 1): the same 12 bytes, then free
// bytes, the bit layout of the "info" fields, the info fields (record number, count of
// bytes shared with the previous key, count of trailing fill bytes) from 24, and the rest
// of each key packed from the node's end backwards. Entries are in memcmp order of the
// key bytes, then by record number. See CdxIndex.h for the fill byte.
#include "engine/dbase/CdxIndex.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

#include "engine/dbase/DbaseBytes.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"

namespace torvek::dbase {

namespace {

constexpr uint64_t kNode = 512;
constexpr uint64_t kHeader = 1024;
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint16_t kRootBit = 0x01;
constexpr uint16_t kLeafBit = 0x02;
constexpr uint16_t kNodeBits = 0x07;
constexpr size_t kLeafHead = 24;
constexpr size_t kInteriorHead = 12;
constexpr size_t kMaxKey = 240;
constexpr int kMaxDepth = 32;

constexpr uint8_t kOptUnique = 0x01;
constexpr uint8_t kOptNullable = 0x02;
constexpr uint8_t kOptCandidate = 0x04;
constexpr uint8_t kOptHasFor = 0x08;
constexpr uint8_t kOptCompact = 0x20;
constexpr uint8_t kOptCompound = 0x40;

// Header fields.
constexpr uint64_t kHdrRoot = 0;
constexpr uint64_t kHdrFree = 4;
constexpr uint64_t kHdrCounter = 8;
constexpr uint64_t kHdrDescending = 502;

struct Entry {
    std::string key;
    uint32_t record = 0;
    uint32_t child = 0;  // interior nodes only
};

struct Node {
    uint64_t off = 0;
    uint16_t attr = 0;
    uint32_t left = kNone;
    uint32_t right = kNone;
    std::vector<Entry> entries;
    bool leaf() const { return attr & kLeafBit; }
    bool root() const { return attr & kRootBit; }
};

// What sampling a leaf tells about a tag's fill byte.
struct FillClues {
    size_t withTrail = 0;   // keys that end in fill bytes
    size_t spaceEnded = 0;  // ... whose stored bytes ends in a space: the fill is not a space
    size_t zeroEnded = 0;   // ... whose stored bytes ends in a zero byte: the fill is not zero
    size_t textLike = 0;    // keys (read with a space fill) that look like text
    size_t binaryLike = 0;  // keys that do not
};

int compareEntry(const std::string& a, uint32_t ra, const std::string& b, uint32_t rb) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c) return c;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// Bits needed to write `v`.
int bitsFor(uint64_t v) {
    int b = 0;
    while (v >> b) ++b;
    return b;
}

std::string trimName(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// True when the expression's result is text by its outermost form: a string constant or
// a call of a function that gives text. Function names may be shortened to four letters.
bool characterBySyntax(const std::string& e) {
    static const char* const kText[] = {
        "UPPER",  "LOWER", "STR",       "ALLTRIM", "LTRIM",     "RTRIM",   "TRIM",
        "SUBSTR", "LEFT",  "RIGHT",     "PADL",    "PADR",      "PADC",    "DTOS",
        "DTOC",   "TTOC",  "TRANSFORM", "SPACE",   "REPLICATE", "CHR",     "STRTRAN",
        "PROPER", "STUFF", "CHRTRAN",   "BINTOC",  "SYS",       "SOUNDEX", "MLINE"};
    size_t i = e.find_first_not_of(" \t(");
    if (i == std::string::npos) return false;
    if (e[i] == '"' || e[i] == '\'' || e[i] == '[') return true;
    size_t j = i;
    while (j < e.size() && (std::isalnum(static_cast<unsigned char>(e[j])) || e[j] == '_')) ++j;
    const std::string word = upper(e.substr(i, j - i));
    const size_t k = e.find_first_not_of(" \t", j);
    if (word.empty() || k == std::string::npos || e[k] != '(') return false;
    for (const char* f : kText) {
        const std::string name = f;
        if (word == name || (word.size() >= 4 && name.compare(0, word.size(), word) == 0))
            return true;
    }
    return false;
}

class CdxIndex final : public IndexFile {
  public:
    CdxIndex(std::unique_ptr<io::RandomRWFile> file, std::string fileName)
        : file_(std::move(file)), name_(std::move(fileName)) {
        open();
    }

    IndexFormat format() const override { return IndexFormat::Cdx; }
    const std::vector<TagInfo>& tags() const override { return infos_; }

    std::string maintenanceRefusal(size_t tag) const override {
        const Tag& t = tags_.at(tag);
        if (infos_[tag].descending)
            return "tag " + label(tag) +
                   " is descending, and how such a tag keeps its entries is not known here";
        return t.refusal;
    }

    std::vector<IndexEntry> entries(size_t tag, io::Journal::Change* change) override {
        Tag& t = tagAt(tag);
        decideFill(change, t);
        std::vector<IndexEntry> out;
        std::set<uint64_t> seen;
        collect(change, t, rootOf(change, t), 0, seen, out, nullptr);
        return out;
    }

    bool contains(io::Journal::Change& change, size_t tag, const std::string& key) override {
        Path p = pathTo(change, tag, key, 0, false);
        for (const Entry& e : p.nodes.back().entries)
            if (compareEntry(e.key, e.record, key, 0) >= 0) return e.key == key;
        return false;
    }

    bool hasEntry(io::Journal::Change& change, size_t tag, const std::string& key,
                  uint32_t record) override {
        Path p = pathTo(change, tag, key, record, false);
        for (const Entry& e : p.nodes.back().entries)
            if (e.key == key && e.record == record) return true;
        return false;
    }

    void insert(io::Journal::Change& change, size_t tag, const std::string& key,
                uint32_t record) override {
        Tag& t = tagAt(tag);
        Path p = pathTo(change, tag, key, record, true);
        Node& leaf = p.nodes.back();
        auto at = std::lower_bound(
            leaf.entries.begin(), leaf.entries.end(), 0,
            [&](const Entry& e, int) { return compareEntry(e.key, e.record, key, record) < 0; });
        if (at != leaf.entries.end() && at->key == key && at->record == record)
            throw CorruptTable("tag " + label(tag) + " already holds record " +
                                   std::to_string(record) + " under that key",
                               name_, static_cast<int64_t>(leaf.off));
        leaf.entries.insert(at, Entry{key, record, 0});
        store(change, t, p, p.nodes.size() - 1);
        touched_ = true;
    }

    void remove(io::Journal::Change& change, size_t tag, const std::string& key,
                uint32_t record) override {
        Tag& t = tagAt(tag);
        Path p = pathTo(change, tag, key, record, true);
        const size_t level = p.nodes.size() - 1;
        Node& leaf = p.nodes.back();
        auto at = std::find_if(leaf.entries.begin(), leaf.entries.end(),
                               [&](const Entry& e) { return e.key == key && e.record == record; });
        if (at == leaf.entries.end())
            throw CorruptTable("tag " + label(tag) + " has no entry for record " +
                                   std::to_string(record) + " under its key",
                               name_, static_cast<int64_t>(leaf.off));
        leaf.entries.erase(at);
        if (leaf.entries.empty() && level > 0) {
            dropNode(change, t, p, level);
        } else {
            writeNode(change, t, leaf);
            fixParents(change, t, p, level);
        }
        touched_ = true;
    }

    void finish(io::Journal::Change& change) override {
        if (!touched_) return;
        touched_ = false;
        uint8_t b[4];
        read(&change, kHdrCounter, 4, b);
        if (counterBigEndian_) {
            const uint32_t v = be32(b) + 1;
            for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        } else {
            putLe32(b, le32(b) + 1);
        }
        change.Write(*file_, kHdrCounter, b, 4);
    }

    CdxKeyFill keyFill(size_t tag) {
        Tag& t = tagAt(tag);
        decideFill(nullptr, t);
        return t.fill;
    }

    void setCharacter(size_t tag, bool character) {
        Tag& t = tagAt(tag);
        t.fill = CdxKeyFill{static_cast<uint8_t>(character ? ' ' : 0), true};
        t.fillDecided = true;
    }

  private:
    struct Tag {
        uint64_t header = 0;
        size_t keyLength = 0;
        CdxKeyFill fill;
        bool fillDecided = false;
        std::string refusal;
    };

    struct Path {
        std::vector<Node> nodes;  // root first, the leaf last
        std::vector<size_t> at;   // per interior node: the entry followed
    };

    // --- file access ---------------------------------------------------------------

    void read(io::Journal::Change* c, uint64_t off, size_t n, void* buf) {
        if (!c) return file_->ReadExact(off, n, buf);
        if (c->Read(*file_, off, n, buf) != n)
            throw CorruptTable("the index ends early", name_, static_cast<int64_t>(off));
    }
    uint64_t size(io::Journal::Change* c) { return c ? c->Size(*file_) : file_->Size(); }

    uint32_t readU32(io::Journal::Change* c, uint64_t off) {
        uint8_t b[4];
        read(c, off, 4, b);
        return le32(b);
    }
    void writeU32(io::Journal::Change& c, uint64_t off, uint32_t v) {
        uint8_t b[4];
        putLe32(b, v);
        c.Write(*file_, off, b, 4);
    }

    [[noreturn]] void damaged(const std::string& what, uint64_t off) const {
        throw CorruptTable("the index is damaged: " + what, name_, static_cast<int64_t>(off));
    }

    std::string label(size_t tag) const {
        return infos_[tag].name.empty() ? name_ : infos_[tag].name;
    }

    Tag& tagAt(size_t tag) {
        if (tag >= tags_.size()) throw std::out_of_range("no such tag in " + name_);
        return tags_[tag];
    }

    void checkKey(const Tag& t, const std::string& key) const {
        if (key.size() != t.keyLength)
            throw io::Error(io::ErrorKind::Refused,
                            "a key of " + std::to_string(key.size()) + " bytes for a tag of " +
                                std::to_string(t.keyLength) + "-byte keys",
                            name_);
    }

    void refuseIfUnkept(size_t tag) const {
        const std::string why = maintenanceRefusal(tag);
        if (!why.empty()) throw io::Error(io::ErrorKind::NotSupported, why, name_);
    }

    uint64_t rootOf(io::Journal::Change* c, const Tag& t) {
        return readU32(c, t.header + kHdrRoot);
    }

    // --- opening -------------------------------------------------------------------

    void open() {
        const uint64_t fileSize = file_->Size();
        if (fileSize < kHeader) damaged("it is shorter than its header", 0);
        uint8_t head[kNode];
        file_->ReadExact(0, kNode, head);
        const uint8_t options = head[14];
        // Harbour writes its header and page lengths at 16 (1024, 512) and keeps the
        // change counter big-endian; so do other files whose counter reads small that way.
        const bool harbourMarks = le16(head + 16) == kHeader && le16(head + 18) == kNode;
        counterBigEndian_ = harbourMarks || be32(head + kHdrCounter) < le32(head + kHdrCounter);
        if (!(options & kOptCompact))
            throw io::Error(io::ErrorKind::NotSupported,
                            "the index is not a compact index (an early FoxBASE .IDX)", name_);
        if (!(options & kOptCompound)) {
            addTag("", 0, fileSize);
            return;
        }
        // The tag directory: a tree of compact leaves with 10-byte names.
        Tag dir;
        dir.header = 0;
        dir.keyLength = le16(head + 12);
        dir.fill = CdxKeyFill{' ', true};
        dir.fillDecided = true;
        if (dir.keyLength == 0 || dir.keyLength > kMaxKey) damaged("its tag list", 0);
        std::vector<IndexEntry> names;
        std::set<uint64_t> seen;
        collect(nullptr, dir, le32(head + kHdrRoot), 0, seen, names, nullptr);
        for (const auto& e : names) addTag(trimName(e.key), e.record, fileSize);
    }

    void addTag(std::string name, uint64_t at, uint64_t fileSize) {
        if (at % kNode || at + kHeader > fileSize)
            damaged("the header of tag " + name + " is outside the file", at);
        uint8_t h[kHeader];
        file_->ReadExact(at, kHeader, h);
        TagInfo info;
        info.name = std::move(name);
        const uint8_t options = h[14];
        info.keyLength = le16(h + 12);
        if (info.keyLength == 0 || info.keyLength > kMaxKey)
            damaged(
                "tag " + info.name + " has keys of " + std::to_string(info.keyLength) + " bytes",
                at);
        info.unique = options & kOptUnique;
        info.nullable = options & kOptNullable;
        info.candidate = options & kOptCandidate;
        info.descending = le16(h + kHdrDescending) == 1;
        const uint8_t* pool = h + kNode;
        auto text = [&](size_t pos) {
            if (pos >= kNode) damaged("an expression of tag " + info.name, at);
            const uint8_t* p = pool + pos;
            const size_t n = strnlen(reinterpret_cast<const char*>(p), kNode - pos);
            return std::string(reinterpret_cast<const char*>(p), n);
        };
        info.expression = text(le16(h + 508));
        if (options & kOptHasFor) {
            const size_t forAt = le16(h + 504) ? le16(h + 504) : info.expression.size() + 1;
            info.filter = text(forAt);
        }
        Tag t;
        t.header = at;
        t.keyLength = info.keyLength;
        if (!(options & kOptCompact)) t.refusal = "tag " + info.name + " is not a compact index";
        infos_.push_back(std::move(info));
        tags_.push_back(std::move(t));
    }

    // --- the fill byte -------------------------------------------------------------

    void decideFill(io::Journal::Change* c, Tag& t) {
        if (t.fillDecided) return;
        const size_t index = static_cast<size_t>(&t - tags_.data());
        const TagInfo& info = infos_[index];
        const size_t width = t.keyLength - (info.nullable ? 1 : 0);
        t.fillDecided = true;
        t.fill = CdxKeyFill{' ', true};
        if (characterBySyntax(info.expression) || (width != 4 && width != 8)) return;
        // Read the first and the last leaf with a space fill and weigh what they show.
        FillClues clues;
        for (bool last : {false, true}) {
            uint64_t off = rootOf(c, t);
            for (int depth = 0;; ++depth) {
                if (depth > kMaxDepth) damaged("its tree is too deep", off);
                Node n = readNode(c, t, off, &clues, info.nullable);
                if (n.leaf() || n.entries.empty()) break;
                off = last ? n.entries.back().child : n.entries.front().child;
            }
        }
        if (clues.spaceEnded && !clues.zeroEnded)
            t.fill = CdxKeyFill{0, true};
        else if (clues.zeroEnded && !clues.spaceEnded)
            t.fill = CdxKeyFill{' ', true};
        else
            t.fill = CdxKeyFill{static_cast<uint8_t>(clues.textLike > clues.binaryLike ? ' ' : 0),
                                clues.withTrail > 0};
    }

    // --- nodes ---------------------------------------------------------------------

    void checkOffset(io::Journal::Change* c, uint64_t off) {
        if (off % kNode || off < kNode || off + kNode > size(c))
            damaged("a node offset points outside the file", off);
    }

    Node readNode(io::Journal::Change* c, const Tag& t, uint64_t off, FillClues* clues = nullptr,
                  bool nullable = false) {
        checkOffset(c, off);
        uint8_t b[kNode];
        read(c, off, kNode, b);
        Node n;
        n.off = off;
        n.attr = le16(b);
        const size_t count = le16(b + 2);
        n.left = le32(b + 4);
        n.right = le32(b + 8);
        const size_t kl = t.keyLength;
        // Bit 2 is set in the nodes of some Visual FoxPro files; its meaning is not known,
        // so it is kept as found (and handed on to the nodes a split makes).
        if (n.attr & ~kNodeBits) damaged("a node has unknown attributes", off);
        if (!n.leaf()) {
            if (kInteriorHead + count * (kl + 8) > kNode)
                damaged("an interior node overflows", off);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* e = b + kInteriorHead + i * (kl + 8);
                n.entries.push_back(Entry{std::string(reinterpret_cast<const char*>(e), kl),
                                          be32(e + kl), be32(e + kl + 4)});
            }
            return n;
        }
        const uint32_t recMask = le32(b + 14);
        const uint8_t dupMask = b[18], trailMask = b[19];
        const int recBits = b[20], dupBits = b[21], trailBits = b[22];
        const size_t bytes = b[23];
        if (count && (bytes == 0 || bytes > 8 || recBits + dupBits + trailBits > int(bytes * 8) ||
                      kLeafHead + count * bytes > kNode))
            damaged("a leaf has an impossible layout", off);
        const uint8_t fill = clues ? ' ' : t.fill.fill;
        size_t end = kNode;
        const size_t infoEnd = kLeafHead + count * bytes;
        std::string previous;
        for (size_t i = 0; i < count; ++i) {
            uint64_t v = 0;
            for (size_t k = 0; k < bytes; ++k)
                v |= uint64_t(b[kLeafHead + i * bytes + k]) << (8 * k);
            const uint32_t record = static_cast<uint32_t>(v & recMask);
            const size_t dup = (v >> recBits) & dupMask;
            const size_t trail = (v >> (recBits + dupBits)) & trailMask;
            if (dup + trail > kl || dup > previous.size()) damaged("a leaf key is malformed", off);
            const size_t stored = kl - dup - trail;
            if (stored > end - infoEnd) damaged("the keys of a leaf overlap", off);
            end -= stored;
            std::string key = previous.substr(0, dup);
            key.append(reinterpret_cast<const char*>(b + end), stored);
            key.append(trail, static_cast<char>(fill));
            if (clues) weigh(*clues, key, stored, trail, nullable, b[end + stored - 1]);
            previous = key;
            n.entries.push_back(Entry{std::move(key), record, 0});
        }
        return n;
    }

    static void weigh(FillClues& c, const std::string& key, size_t stored, size_t trail,
                      bool nullable, uint8_t lastStored) {
        if (trail > 0) {
            ++c.withTrail;
            if (stored > 0 && lastStored == ' ') ++c.spaceEnded;
            if (stored > 0 && lastStored == 0) ++c.zeroEnded;
        }
        const std::string body = nullable ? key.substr(1) : key;
        if (nullable && key[0] == 0) return;  // a null value: all zero bytes
        bool text = !body.empty() && static_cast<uint8_t>(body[0]) < 0x80;
        for (unsigned char ch : body)
            if (ch < 0x20 || ch == 0xFF) text = false;
        ++(text ? c.textLike : c.binaryLike);
    }

    // The node's bytes, or nothing when its entries do not fit in one node.
    std::optional<std::array<uint8_t, kNode>> encode(const Tag& t, const Node& n) {
        std::array<uint8_t, kNode> b{};
        io::putLe16(b.data(), n.attr);
        io::putLe16(b.data() + 2, static_cast<uint32_t>(n.entries.size()));
        putLe32(b.data() + 4, n.left);
        putLe32(b.data() + 8, n.right);
        const size_t kl = t.keyLength;
        if (!n.leaf()) {
            if (kInteriorHead + n.entries.size() * (kl + 8) > kNode) return std::nullopt;
            uint8_t* p = b.data() + kInteriorHead;
            for (const Entry& e : n.entries) {
                std::memcpy(p, e.key.data(), kl);
                for (int i = 0; i < 4; ++i) {
                    p[kl + i] = static_cast<uint8_t>(e.record >> (24 - 8 * i));
                    p[kl + 4 + i] = static_cast<uint8_t>(e.child >> (24 - 8 * i));
                }
                p += kl + 8;
            }
            return b;
        }
        // The counts take as many bits as the key length needs; the record number gets
        // what is left of the fewest whole bytes that hold the node's largest record.
        const int countBits = bitsFor(kl);
        uint32_t maxRecord = 1;
        for (const Entry& e : n.entries) maxRecord = std::max(maxRecord, e.record);
        size_t bytes = 1;
        while (int(bytes * 8) - 2 * countBits < bitsFor(maxRecord)) ++bytes;
        if (bytes > 8) return std::nullopt;
        const int recBits = std::min(32, int(bytes * 8) - 2 * countBits);
        const uint8_t fill = t.fill.fill;
        size_t end = kNode;
        const size_t infoEnd = kLeafHead + n.entries.size() * bytes;
        if (infoEnd > kNode) return std::nullopt;
        const std::string* previous = nullptr;
        for (size_t i = 0; i < n.entries.size(); ++i) {
            const std::string& key = n.entries[i].key;
            size_t trail = 0;
            if (t.fill.countsFill)
                while (trail < kl && static_cast<uint8_t>(key[kl - 1 - trail]) == fill) ++trail;
            size_t dup = 0;
            if (previous)
                while (dup < kl - trail && (*previous)[dup] == key[dup]) ++dup;
            const size_t stored = kl - dup - trail;
            if (end < infoEnd + stored) return std::nullopt;
            end -= stored;
            std::memcpy(b.data() + end, key.data() + dup, stored);
            const uint64_t v = uint64_t(n.entries[i].record) | (uint64_t(dup) << recBits) |
                               (uint64_t(trail) << (recBits + countBits));
            for (size_t k = 0; k < bytes; ++k)
                b[kLeafHead + i * bytes + k] = static_cast<uint8_t>(v >> (8 * k));
            previous = &key;
        }
        io::putLe16(b.data() + 12, static_cast<uint32_t>(end - infoEnd));
        putLe32(b.data() + 14, recBits == 32 ? kNone : (uint32_t(1) << recBits) - 1);
        b[18] = static_cast<uint8_t>((1u << countBits) - 1);
        b[19] = b[18];
        b[20] = static_cast<uint8_t>(recBits);
        b[21] = static_cast<uint8_t>(countBits);
        b[22] = static_cast<uint8_t>(countBits);
        b[23] = static_cast<uint8_t>(bytes);
        return b;
    }

    void writeNode(io::Journal::Change& c, const Tag& t, const Node& n) {
        const auto b = encode(t, n);
        if (!b) throw std::logic_error("a CDX node was written with more than it holds");
        c.Write(*file_, n.off, b->data(), kNode);
    }

    // A node from the file's free list, or a new one at its end.
    uint64_t allocate(io::Journal::Change& c) {
        const uint32_t head = readU32(&c, kHdrFree);
        std::array<uint8_t, kNode> zero{};
        if (head != 0 && head != kNone) {
            checkOffset(&c, head);
            writeU32(c, kHdrFree, readU32(&c, head));
            c.Write(*file_, head, zero.data(), kNode);
            return head;
        }
        const uint64_t at = (size(&c) + kNode - 1) / kNode * kNode;
        if (at + kNode > kNone) throw io::Error(io::ErrorKind::Refused, "the index is full", name_);
        c.Write(*file_, at, zero.data(), kNode);
        return at;
    }

    void release(io::Journal::Change& c, uint64_t off) {
        std::array<uint8_t, kNode> b{};
        putLe32(b.data(), readU32(&c, kHdrFree));
        c.Write(*file_, off, b.data(), kNode);
        writeU32(c, kHdrFree, static_cast<uint32_t>(off));
    }

    // --- the tree ------------------------------------------------------------------

    // The path to the leaf where (key, record) is or belongs, the key checked first
    // (`changing`: and the tag one that is kept).
    Path pathTo(io::Journal::Change& change, size_t tag, const std::string& key, uint32_t record,
                bool changing) {
        Tag& t = tagAt(tag);
        checkKey(t, key);
        if (changing) refuseIfUnkept(tag);
        decideFill(&change, t);
        return descend(&change, t, key, record);
    }

    // The path from the root to the leaf where (key, record) belongs: in each interior
    // node the first child whose last entry is not below it, else the last child.
    Path descend(io::Journal::Change* c, const Tag& t, const std::string& key, uint32_t record) {
        Path p;
        uint64_t off = rootOf(c, t);
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth) damaged("its tree is too deep", off);
            p.nodes.push_back(readNode(c, t, off));
            const Node& n = p.nodes.back();
            if (n.leaf()) return p;
            if (n.entries.empty()) {
                if (depth == 0) {  // an empty tree written as an empty interior root
                    p.nodes.back().attr |= kRootBit | kLeafBit;
                    return p;
                }
                damaged("an interior node is empty", off);
            }
            size_t i = 0;
            while (i + 1 < n.entries.size() &&
                   compareEntry(n.entries[i].key, n.entries[i].record, key, record) < 0)
                ++i;
            p.at.push_back(i);
            off = n.entries[i].child;
        }
    }

    // Writes path node `level` after its entries changed: splitting it when they no longer
    // fit, and correcting the keys above it.
    void store(io::Journal::Change& c, const Tag& t, Path& p, size_t level) {
        Node& n = p.nodes[level];
        if (encode(t, n)) {
            writeNode(c, t, n);
            fixParents(c, t, p, level);
            return;
        }
        Node right;
        right.off = allocate(c);
        right.attr = static_cast<uint16_t>(n.attr & ~kRootBit);
        const size_t m = splitPoint(t, n);
        right.entries.assign(n.entries.begin() + static_cast<ptrdiff_t>(m), n.entries.end());
        n.entries.resize(m);
        const uint32_t oldRight = n.right;
        right.left = static_cast<uint32_t>(n.off);
        right.right = oldRight;
        n.right = static_cast<uint32_t>(right.off);
        if (oldRight != kNone) {
            Node after = readNode(&c, t, oldRight);
            after.left = static_cast<uint32_t>(right.off);
            writeNode(c, t, after);
        }
        const bool wasRoot = n.root();
        n.attr = static_cast<uint16_t>(n.attr & ~kRootBit);
        writeNode(c, t, n);
        writeNode(c, t, right);
        const Entry leftTop{n.entries.back().key, n.entries.back().record,
                            static_cast<uint32_t>(n.off)};
        const Entry rightTop{right.entries.back().key, right.entries.back().record,
                             static_cast<uint32_t>(right.off)};
        if (wasRoot) {
            Node root;
            root.off = allocate(c);
            root.attr = static_cast<uint16_t>(kRootBit | (n.attr & ~(kRootBit | kLeafBit)));
            root.entries = {leftTop, rightTop};
            writeNode(c, t, root);
            writeU32(c, t.header + kHdrRoot, static_cast<uint32_t>(root.off));
            return;
        }
        Node& parent = p.nodes[level - 1];
        const size_t i = p.at[level - 1];
        parent.entries[i] = leftTop;
        parent.entries.insert(parent.entries.begin() + static_cast<ptrdiff_t>(i) + 1, rightTop);
        store(c, t, p, level - 1);
    }

    // Where to cut an overfull node: leaves by bytes (so both halves have room), interior
    // nodes by count.
    size_t splitPoint(const Tag& t, const Node& n) {
        const size_t count = n.entries.size();
        size_t m = count / 2;
        if (!n.leaf()) return m;
        auto fits = [&](size_t from, size_t to) {
            Node half;
            half.attr = n.attr;
            half.entries.assign(n.entries.begin() + static_cast<ptrdiff_t>(from),
                                n.entries.begin() + static_cast<ptrdiff_t>(to));
            return encode(t, half).has_value();
        };
        while (m > 1 && !fits(0, m)) --m;
        while (m + 1 < count && !fits(m, count)) ++m;
        if (!fits(0, m) || !fits(m, count)) throw std::logic_error("a CDX leaf cannot be split");
        return m;
    }

    // Makes the parent entries above path node `level` name its last entry.
    void fixParents(io::Journal::Change& c, const Tag& t, Path& p, size_t level) {
        for (size_t l = level; l > 0; --l) {
            const Node& child = p.nodes[l];
            if (child.entries.empty()) return;
            Entry& up = p.nodes[l - 1].entries[p.at[l - 1]];
            const Entry& last = child.entries.back();
            if (up.key == last.key && up.record == last.record) return;
            up.key = last.key;
            up.record = last.record;
            writeNode(c, t, p.nodes[l - 1]);
        }
    }

    // Takes the empty path node `level` (not the root) out of the tree.
    void dropNode(io::Journal::Change& c, const Tag& t, Path& p, size_t level) {
        const Node& n = p.nodes[level];
        if (n.left != kNone) {
            Node before = readNode(&c, t, n.left);
            before.right = n.right;
            writeNode(c, t, before);
        }
        if (n.right != kNone) {
            Node after = readNode(&c, t, n.right);
            after.left = n.left;
            writeNode(c, t, after);
        }
        release(c, n.off);
        Node& parent = p.nodes[level - 1];
        parent.entries.erase(parent.entries.begin() + static_cast<ptrdiff_t>(p.at[level - 1]));
        if (parent.entries.empty()) {
            if (level - 1 > 0) return dropNode(c, t, p, level - 1);
            parent.attr |= kRootBit | kLeafBit;  // the tree is empty again
            parent.left = parent.right = kNone;
            writeNode(c, t, parent);
            return;
        }
        if (level - 1 == 0 && parent.entries.size() == 1) return collapseRoot(c, t, parent);
        writeNode(c, t, parent);
        fixParents(c, t, p, level - 1);
    }

    // A root left with one child hands the root over to it, as often as that repeats.
    void collapseRoot(io::Journal::Change& c, const Tag& t, Node root) {
        while (!root.leaf() && root.entries.size() == 1) {
            Node child = readNode(&c, t, root.entries.front().child);
            child.attr |= kRootBit;
            child.left = child.right = kNone;
            writeNode(c, t, child);
            writeU32(c, t.header + kHdrRoot, static_cast<uint32_t>(child.off));
            release(c, root.off);
            root = std::move(child);
        }
    }

    // Every entry below `off` in order; with `check`, also what a sound tree must show.
    void collect(io::Journal::Change* c, const Tag& t, uint64_t off, int depth,
                 std::set<uint64_t>& seen, std::vector<IndexEntry>& out,
                 std::vector<std::vector<Node>>* levels) {
        if (depth > kMaxDepth || !seen.insert(off).second)
            damaged("its tree loops or is too deep", off);
        Node n = readNode(c, t, off);
        if (levels) {
            if (levels->size() <= size_t(depth)) levels->resize(depth + 1);
            (*levels)[depth].push_back(n);
        }
        if (n.leaf()) {
            for (auto& e : n.entries) out.push_back(IndexEntry{std::move(e.key), e.record});
            return;
        }
        for (const Entry& e : n.entries) {
            const size_t before = out.size();
            collect(c, t, e.child, depth + 1, seen, out, levels);
            if (levels &&
                (out.size() == before || out.back().key != e.key || out.back().record != e.record))
                damaged("an interior key is not its child's last key", off);
        }
    }

  public:
    // The structure a tree written by this program keeps: siblings chained level by level,
    // the root alone on its level, every interior key the last key of its child, leaves
    // all at one depth, entries in order.
    void check(size_t tag, io::Journal::Change* c) {
        Tag& t = tagAt(tag);
        decideFill(c, t);
        std::vector<IndexEntry> out;
        std::set<uint64_t> seen;
        std::vector<std::vector<Node>> levels;
        const uint64_t root = rootOf(c, t);
        collect(c, t, root, 0, seen, out, &levels);
        for (size_t d = 0; d < levels.size(); ++d) {
            const auto& row = levels[d];
            for (size_t i = 0; i < row.size(); ++i) {
                const Node& n = row[i];
                const uint32_t wantLeft = i ? static_cast<uint32_t>(row[i - 1].off) : kNone;
                const uint32_t wantRight =
                    i + 1 < row.size() ? static_cast<uint32_t>(row[i + 1].off) : kNone;
                if (n.left != wantLeft || n.right != wantRight)
                    damaged("the sibling links of a level are broken", n.off);
                if (n.root() != (d == 0)) damaged("a root mark is wrong", n.off);
                if (n.leaf() != (d + 1 == levels.size()))
                    damaged("leaves stand at different depths", n.off);
                if (n.entries.empty() && d > 0) damaged("a node is empty", n.off);
            }
        }
        for (size_t i = 1; i < out.size(); ++i)
            if (compareEntry(out[i - 1].key, out[i - 1].record, out[i].key, out[i].record) >= 0)
                damaged("its entries are out of order", root);
    }

  private:
    std::unique_ptr<io::RandomRWFile> file_;
    std::string name_;
    std::vector<TagInfo> infos_;
    std::vector<Tag> tags_;
    bool counterBigEndian_ = false;
    bool touched_ = false;
};

CdxIndex& asCdx(IndexFile& index) {
    auto* cdx = dynamic_cast<CdxIndex*>(&index);
    if (!cdx) throw std::invalid_argument("not a CDX index");
    return *cdx;
}

}  // namespace

std::unique_ptr<IndexFile> openCdx(std::unique_ptr<io::RandomRWFile> file, std::string fileName) {
    return std::make_unique<CdxIndex>(std::move(file), std::move(fileName));
}

CdxKeyFill cdxKeyFill(IndexFile& index, size_t tag) { return asCdx(index).keyFill(tag); }

void setCdxCharacterKeys(IndexFile& index, size_t tag, bool character) {
    asCdx(index).setCharacter(tag, character);
}

void checkCdxTree(IndexFile& index, size_t tag, io::Journal::Change* change) {
    asCdx(index).check(tag, change);
}

}  // namespace torvek::dbase
