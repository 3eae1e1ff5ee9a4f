/*
 * Keeps the two files of a secondary index in step with its table: the X file, a chain of blocks
 * holding the sorted entries, and the Y file, a tree whose lowest nodes point at those blocks.
 * Changes are made on a Plan in memory: start() copies the headers into it, and insert(), remove()
 * and repoint() load blocks as they need them and mark the changed ones. Both changing paths go
 * down with descend() and come back up through fixPath(). write() then hands the changed bytes to
 * the journal, and adopt() takes over the plan's headers, so it belongs after write().
 */
#include "engine/paradox/SecondaryTree.h"

#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>

#include "engine/codepage/CodePage.h"
#include "engine/io/Path.h"
#include "engine/io/WriteSession.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

// Block links are 16 bits wide and allocate() refuses this number itself, so the highest block is
// 0xFFFE. The limit on levels keeps descend() from following a senseless header.
constexpr uint32_t kMaxBlocks = 0xFFFF;
constexpr size_t kMaxLevels = 16;

// A block stores the offset of its last entry, not a count: with entries of 20 bytes, 40 means
// three. An offset of 0 means one entry, so a block of zeros does not read as empty.
size_t countIn(const uint8_t* block, size_t rs) {
    const int add = le16s(block + 4);
    if (add < 0) return 0;
    return static_cast<size_t>(add) / rs + 1;
}
// The reverse of countIn(): three entries of 20 bytes store 40, and none store -20, which
// countIn() reads back as 0.
void setCount(uint8_t* block, size_t n, size_t rs) {
    putLe16(block + 4, static_cast<uint16_t>(static_cast<int>(n) * static_cast<int>(rs) -
                                             static_cast<int>(rs)));
}

}  // namespace

// Opens both files and checks that their layout can be kept up. What stands in the way is left in
// problem_ and ends the constructor early, so the sizes, keys and order set further down hold good
// only while problem_ is empty.
SecondaryTree::SecondaryTree(io::WriteSession& session, const std::string& tablePath,
                             const SecondaryIndex& ix, const PxHeader& table, const CodePage& cp)
    : session_(session), ix_(ix), table_(table), cp_(cp) {
    if (!ix_.problem.empty()) {
        problem_ = ix_.problem;
        return;
    }
    if (ix_.treeName.empty()) {
        problem_ = "its tree file (.Y" + io::upperAscii(io::extensionOf(ix_.name)).substr(2) +
                   ") is missing";
        return;
    }
    for (bool tree : {false, true}) {
        const std::string& name = tree ? ix_.treeName : ix_.name;
        io::WriteSession::Refused refused;
        auto f = session_.openCompanion(io::besidePath(tablePath, name), refused);
        if (refused != io::WriteSession::Refused::No) {
            problem_ = name + " " + io::WriteSession::describe(refused);
            return;
        }
        (tree ? y_ : x_) = std::move(f);
    }
    reread();
    if (!problem_.empty()) return;

    // The X file's header: its fields, block size and driver.
    const uint64_t xSize = x_->Size();
    std::vector<uint8_t> head(std::min<uint64_t>(xHead_.headerSize, xSize));
    if (head.size() < kFixedHeaderSize || x_->Read(0, head.size(), head.data()) != head.size()) {
        problem_ = ix_.name + " is cut short";
        return;
    }
    // The fixed part alone does not give the sort order that comparing keys needs, so the whole
    // header is parsed as well.
    PxHeader xh;
    try {
        xh = parsePxHeader(ix_.name, head.data(), head.size(), xSize, true);
    } catch (const std::exception& e) {
        problem_ = e.what();
        return;
    }
    // The key of an entry is its fields laid end to end, so each offset is the sum of the widths
    // before it: widths 8, 4 and 2 give offsets 0, 8 and 12, and a key of 14 bytes.
    std::vector<KeyField> fields;
    size_t at = 0;
    for (size_t j = 0; j < ix_.keyFields.size(); ++j) {
        const PxField& f = table_.fields[static_cast<size_t>(ix_.keyFields[j])];
        fields.push_back({f.type, f.width, static_cast<int>(at), ix_.descending[j]});
        at += static_cast<size_t>(f.width);
    }
    keyBytes_ = at;
    xrs_ = xHead_.recordSize;
    yrs_ = yHead_.recordSize;
    xbs_ = xHead_.blockSize();
    ybs_ = yHead_.blockSize();
    xHeaderSize_ = xHead_.headerSize;
    yHeaderSize_ = yHead_.headerSize;
    // An X entry is the key and a block number; a Y entry is the key, a block number, a record
    // count and a zero. A key of 14 bytes gives entries of 16 and 20. The least room, two and
    // three entries, leaves both halves of a split filled and lets a new root hold two nodes.
    if (xrs_ != keyBytes_ + 2 || yrs_ != keyBytes_ + 6 || xbs_ < kBlockHeaderSize + 2 * xrs_ ||
        ybs_ < kBlockHeaderSize + 3 * yrs_ || yHead_.fileType != (xHead_.fileType == 5 ? 4 : 7)) {
        problem_ =
            "the layout of " + ix_.name + " and " + ix_.treeName + " is not one this program knows";
        return;
    }
    // The files of a protected table's index are scrambled with the table's key, or left
    // plain as other programs often leave them.
    xKey_ = xh.key;
    yKey_ = yHead_.encryption;
    // This value says that the key itself is stored further on, at encryption2.
    if (yKey_ == 0xFF00FF00u) {
        uint8_t key2[4] = {};
        yKey_ = y_->Read(PxAt::encryption2, 4, key2) == 4 ? le32(key2) : 0;
    }
    // Each file may be plain on its own account; a file that is scrambled must use the table's
    // key.
    if ((xKey_ != 0 && xKey_ != table_.key) || (yKey_ != 0 && yKey_ != table_.key)) {
        problem_ = ix_.name + " is scrambled with another password than the table";
        return;
    }
    order_ = KeyOrder(std::move(fields), xh, cp_);
    asciiCapitals_ = xh.hasExtension() && xh.sortOrderName == "DBWINUS0";
}

// Only the two fixed headers are read anew; sizes, keys and order stay as the constructor set
// them. A short read sets problem_, and a good one does not clear it.
void SecondaryTree::reread() {
    for (bool tree : {false, true}) {
        auto& f = tree ? y_ : x_;
        auto& head = tree ? yHead_ : xHead_;
        uint8_t fixed[kFixedHeaderSize] = {};
        if (f && f->Read(0, sizeof fixed, fixed) != sizeof fixed)
            problem_ = (tree ? ix_.treeName : ix_.name) + " is cut short";
        head = PxFixedHeader::parse(fixed);
    }
}

// The callers here work on a Plan and have written nothing yet, so throwing leaves the index files
// as they were.
void SecondaryTree::damaged(const std::string& what) const {
    throw CorruptTable("the secondary index " + ix_.name + " " + what +
                       "; it does not agree with the table, and no change was made");
}

// The plan gets its own copies of the headers, so one that is given up halfway leaves this object
// unchanged.
SecondaryTree::Plan SecondaryTree::start() const {
    Plan p;
    p.xHead = xHead_;
    p.yHead = yHead_;
    return p;
}

// Builds the X entry for a record: the fields in index order, then the number of the table block
// it lies in. insert(), remove(), find() and repoint() take entries of this form, and find()
// compares the key bytes exactly, so the same record must give the same bytes each time.
std::vector<uint8_t> SecondaryTree::entryOf(const uint8_t* rec, uint32_t blockNo) const {
    std::vector<uint8_t> e(xrs_, 0);
    size_t at = 0;
    for (size_t j = 0; j < ix_.keyFields.size(); ++j) {
        const PxField& f = table_.fields[static_cast<size_t>(ix_.keyFields[j])];
        uint8_t* p = e.data() + at;
        std::memcpy(p, rec + f.offset, static_cast<size_t>(f.width));
        // Only the indexed fields are put in capitals; the fields after them stay as the record
        // has them.
        if (j < ix_.indexed && ix_.ignoresCase && f.type == pxAlpha) {
            // An index that ignores case holds its text in capitals.
            for (int i = 0; i < f.width; ++i) {
                if (p[i] >= 'a' && p[i] <= 'z') {
                    p[i] = static_cast<uint8_t>(p[i] - 'a' + 'A');
                } else if (p[i] >= 0x80 && !asciiCapitals_) {
                    // Beyond ASCII, the capitals a driver writes are known for 'DBWINUS0'
                    // only (it keeps the letter as it is).
                    const char16_t c = cp_.toUnicode(p[i]);
                    // A letter passes when it has no other capital, or when the code page cannot
                    // hold that capital; any other is refused, since a wrong byte would misplace
                    // the entry.
                    const auto upper = static_cast<char16_t>(u_toupper(c));
                    if (upper != c && cp_.fromUnicode(upper))
                        throw EDatabaseError("the secondary index " + ix_.name +
                                             " ignores letter case, and how language driver '" +
                                             order_.driver() + "' writes '" +
                                             toUtf8(std::u16string(1, c)) +
                                             "' in capitals is not known to this program");
                }
            }
        }
        at += static_cast<size_t>(f.width);
    }
    putSortableShort(e.data() + keyBytes_, blockNo);
    return e;
}

// Leaves out the block number at the end, so two entries of a record that only moved to another
// block count as the same.
bool SecondaryTree::sameKey(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return std::memcmp(a.data(), b.data(), keyBytes_) == 0;
}

// --- blocks --------------------------------------------------------------------------

// Block `n` of the X file (`tree` false) or the Y file, read (and unscrambled) the first
// time the plan asks for it; the bytes as stored are kept to write only what changes.
uint8_t* SecondaryTree::block(Plan& plan, bool tree, uint32_t n) const {
    const auto& head = tree ? plan.yHead : plan.xHead;
    // Checked against the plan's header, not the file's, so blocks the plan has added are
    // accepted. Block numbers start at 1; 0 stands for no block.
    if (n == 0 || n > head.fileBlocks)
        damaged((tree ? "(its tree " + ix_.treeName + ") " : std::string()) + "names block " +
                std::to_string(n));
    auto& blocks = tree ? plan.y : plan.x;
    auto [it, added] = blocks.try_emplace(n);
    if (added) {
        const size_t bs = tree ? ybs_ : xbs_;
        const uint32_t key = tree ? yKey_ : xKey_;
        // Zeros first, so a short read leaves the rest of the block defined. The copy for xStored
        // or yStored is taken before unscrambling, because write() compares it with bytes that are
        // scrambled again.
        it->second.assign(bs, 0);
        (tree ? y_ : x_)
            ->Read((tree ? yHeaderSize_ : xHeaderSize_) + uint64_t{n - 1} * bs, bs,
                   it->second.data());
        (tree ? plan.yStored : plan.xStored)[n] = it->second;
        if (key != 0) decryptDataBlock(it->second.data(), bs, key, n);
    }
    return it->second.data();
}

// Takes the first block of the free list, or else lengthens the file by one. The block comes back
// zeroed and marked as changed, but in no chain, and it reads as holding one entry until the
// caller sets its count.
uint32_t SecondaryTree::allocate(Plan& plan, bool tree) const {
    auto& head = tree ? plan.yHead : plan.xHead;
    auto& blocks = tree ? plan.y : plan.x;
    auto& dirty = tree ? plan.yDirty : plan.xDirty;
    const size_t bs = tree ? ybs_ : xbs_;
    uint32_t n = head.firstFreeBlock;
    if (n != 0) {
        uint8_t* b = tree ? yBlock(plan, n) : xBlock(plan, n);
        // A free block keeps the number of the next free one in its first two bytes, so this takes
        // it off the list.
        head.firstFreeBlock = le16(b);
    } else {
        n = head.fileBlocks + 1u;
        if (n >= kMaxBlocks) throw EDatabaseError("the secondary index " + ix_.name + " is full");
        head.fileBlocks = static_cast<uint16_t>(n);
        head.maxBlocks = head.fileBlocks;
        // A block added here has no stored copy unless the file once held that number, so write()
        // puts it out whole.
        blocks[n].assign(bs, 0);
    }
    ++head.usedBlocks;
    std::fill(blocks[n].begin(), blocks[n].end(), 0);
    dirty.insert(n);
    return n;
}

// Takes block `n` out of its file's chain: its neighbours link to each other, or the
// header's first and last block move.
void SecondaryTree::unlink(Plan& plan, bool tree, uint32_t n) const {
    auto& head = tree ? plan.yHead : plan.xHead;
    auto& dirty = tree ? plan.yDirty : plan.xDirty;
    auto block = [&](uint32_t k) { return tree ? yBlock(plan, k) : xBlock(plan, k); };
    uint8_t* b = block(n);
    // The first two bytes of a block hold the next block's number and the two after them the
    // previous one's; 0 ends the chain either way.
    const uint32_t next = le16(b), prev = le16(b + 2);
    if (prev) {
        uint8_t* p = block(prev);
        // The previous block must point back here, or the relinking would cut off whatever it does
        // point to.
        if (le16(p) != n) damaged("has a broken chain of blocks");
        putLe16(p, next);
        dirty.insert(prev);
    } else {
        head.firstBlock = static_cast<uint16_t>(next);
    }
    if (next) {
        putLe16(block(next) + 2, prev);
        dirty.insert(next);
    } else {
        head.lastBlock = static_cast<uint16_t>(prev);
    }
}

// Puts block `n` into the chain right after block `after`. With `after` 0 it becomes the only
// block, first and last at once, so 0 is right only for an empty chain.
void SecondaryTree::linkAfter(Plan& plan, bool tree, uint32_t after, uint32_t n) const {
    auto& head = tree ? plan.yHead : plan.xHead;
    auto& dirty = tree ? plan.yDirty : plan.xDirty;
    auto block = [&](uint32_t k) { return tree ? yBlock(plan, k) : xBlock(plan, k); };
    uint8_t* b = block(n);
    if (after == 0) {
        putLe16(b, 0);
        putLe16(b + 2, 0);
        head.firstBlock = static_cast<uint16_t>(n);
        head.lastBlock = static_cast<uint16_t>(n);
    } else {
        uint8_t* a = block(after);
        // Read before the link in `after` is overwritten; otherwise the rest of the chain would be
        // lost.
        const uint32_t next = le16(a);
        putLe16(b, next);
        putLe16(b + 2, after);
        putLe16(a, n);
        dirty.insert(after);
        if (next) {
            putLe16(block(next) + 2, n);
            dirty.insert(next);
        } else {
            head.lastBlock = static_cast<uint16_t>(n);
        }
    }
    dirty.insert(n);
}

void SecondaryTree::release(Plan& plan, bool tree, uint32_t n) const {
    auto& head = tree ? plan.yHead : plan.xHead;
    uint8_t* b = tree ? yBlock(plan, n) : xBlock(plan, n);
    // Must come before the next line, which puts the free list's link where unlink() reads the
    // next block's number.
    unlink(plan, tree, n);
    putLe16(b, head.firstFreeBlock);
    setCount(b, 0, tree ? yrs_ : xrs_);
    // The block goes to the head of the free list, and allocate() hands it out first. The file
    // keeps its length; only usedBlocks falls.
    head.firstFreeBlock = static_cast<uint16_t>(n);
    --head.usedBlocks;
    (tree ? plan.yDirty : plan.xDirty).insert(n);
}

// --- the tree ------------------------------------------------------------------------

// From the root to the X block that holds `key` (or would): at each level the last entry
// whose key is not above it, or the first.
uint32_t SecondaryTree::descend(Plan& plan, const uint8_t* key, std::vector<Step>& path) const {
    // `path` ends up with the root first and the lowest node last, the order fixPath() counts on.
    // With no levels at all the loop is skipped, so callers deal with an empty tree before they
    // come here.
    path.clear();
    const size_t levels = plan.yHead.indexLevels;
    if (levels > kMaxLevels) damaged("has a tree of " + std::to_string(levels) + " levels");
    uint32_t node = plan.yHead.indexRoot;
    for (size_t l = levels; l >= 1; --l) {
        const uint8_t* b = yBlock(plan, node);
        const size_t n = countIn(b, yrs_);
        if (n == 0 || kBlockHeaderSize + n * yrs_ > ybs_) damaged("has an empty tree node");
        // Finds the first entry above the key, then steps back one. With first keys 10, 20 and 30,
        // key 25 gives lo 2 and entry 1; key 5 gives lo 0 and stays at entry 0, whose key
        // fixPath() lowers later.
        size_t lo = 0, hi = n;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (order_.compare(b + kBlockHeaderSize + mid * yrs_, key) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        const size_t idx = lo == 0 ? 0 : lo - 1;
        path.push_back({node, idx});
        node = sortableShort(b + kBlockHeaderSize + idx * yrs_ + keyBytes_);
    }
    return node;
}

std::pair<uint32_t, size_t> SecondaryTree::find(Plan& plan, const std::vector<uint8_t>& entry,
                                                std::vector<Step>& path) const {
    if (plan.yHead.indexLevels == 0) damaged("has no entry for a record of the table");
    const uint32_t xb = descend(plan, entry.data(), path);
    const uint8_t* b = xBlock(plan, xb);
    const size_t n = countIn(b, xrs_);
    // Compares bytes, not order, so an entry that merely sorts as equal is not taken for the
    // record's. The second condition stops at the block's end when the stored count is too high.
    for (size_t i = 0; i < n && kBlockHeaderSize + (i + 1) * xrs_ <= xbs_; ++i)
        if (std::memcmp(b + kBlockHeaderSize + i * xrs_, entry.data(), keyBytes_) == 0)
            return {xb, i};
    damaged("has no entry for a record of the table where its order puts it");
}

// Where the order of text is not confirmed, a new key goes only where every order the
// driver may have puts it: after the entry before it and before the one after it.
void SecondaryTree::checkPlace(Plan& plan, uint32_t xb, size_t slot, const uint8_t* key) const {
    // A confirmed order needs no proof. Otherwise both neighbours are looked up, across the
    // block's edges if need be; a neighbour that does not exist sets no condition.
    if (order_.confirmed()) return;
    uint8_t* b = xBlock(plan, xb);
    const size_t n = countIn(b, xrs_);
    const uint8_t* before = nullptr;
    const uint8_t* after = nullptr;
    if (slot > 0) {
        before = b + kBlockHeaderSize + (slot - 1) * xrs_;
    } else if (uint32_t prev = le16(b + 2); prev != 0) {
        const uint8_t* p = xBlock(plan, prev);
        if (size_t m = countIn(p, xrs_); m > 0) before = p + kBlockHeaderSize + (m - 1) * xrs_;
    }
    if (slot < n) {
        after = b + kBlockHeaderSize + slot * xrs_;
    } else if (uint32_t next = le16(b); next != 0) {
        const uint8_t* p = xBlock(plan, next);
        if (countIn(p, xrs_) > 0) after = p + kBlockHeaderSize;
    }
    if ((before && !order_.surelyBefore(before, key)) ||
        (after && !order_.surelyBefore(key, after)))
        throw EDatabaseError("the record cannot be placed in the secondary index " + ix_.name +
                             ": " + order_.ambiguity());
}

// Brings the tree nodes on `path` up to date from the bottom: each node's entry for the
// block below it gets that block's first key and count; `act` says what happens at the
// leaf level first (a new entry after the path's one, or the path's entry removed). A
// node that grows past its room is split, one left empty is freed; both reach the level
// above the same way. A root that splits gets a new root above it.
void SecondaryTree::fixPath(Plan& plan, const std::vector<Step>& path, Act act,
                            std::vector<uint8_t> pending) const {
    // `pending` is the entry waiting to go into the node at hand, and `act` what happens there;
    // both change from level to level as the loop climbs.
    const size_t room = (ybs_ - kBlockHeaderSize) / yrs_;
    auto entry = [&](uint8_t* b, size_t i) { return b + kBlockHeaderSize + i * yrs_; };
    // The Y header counts the entries of all tree nodes on every level, not the records of the
    // index.
    auto addEntries = [&](int d) {
        plan.yHead.numRecords = static_cast<uint32_t>(plan.yHead.numRecords + d);
    };
    // The first key and the records below node `n` at `level` (0 = an X block).
    auto summary = [&](uint32_t n, bool xLevel, std::vector<uint8_t>& key) -> uint32_t {
        // A tree node sums the counts in its own entries, so these must be right before the level
        // above is done; that is why the loop runs from the bottom. The block must not be empty,
        // since its first entry supplies the key.
        if (xLevel) {
            const uint8_t* b = xBlock(plan, n);
            key.assign(b + kBlockHeaderSize, b + kBlockHeaderSize + keyBytes_);
            return static_cast<uint32_t>(countIn(b, xrs_));
        }
        uint8_t* b = yBlock(plan, n);
        const size_t m = countIn(b, yrs_);
        key.assign(entry(b, 0), entry(b, 0) + keyBytes_);
        uint32_t sum = 0;
        for (size_t i = 0; i < m; ++i) sum += sortableShort(entry(b, i) + keyBytes_ + 2);
        return sum;
    };
    auto makeEntry = [&](uint32_t child, bool xLevel) {
        std::vector<uint8_t> key;
        const uint32_t count = summary(child, xLevel, key);
        // The count field takes no more than 32767 here, and the root's entries cover the most
        // records, so a large index meets this limit near the top first.
        if (count > 0x7FFF)
            throw EDatabaseError("the secondary index " + ix_.name +
                                 " has too many entries for its tree (" + ix_.treeName +
                                 ") to count them");
        std::vector<uint8_t> e(yrs_, 0);
        std::memcpy(e.data(), key.data(), keyBytes_);
        putSortableShort(e.data() + keyBytes_, child);
        putSortableShort(e.data() + keyBytes_ + 2, count);
        putSortableShort(e.data() + keyBytes_ + 4, 0);
        return e;
    };

    // The last step of `path` points at X blocks, the ones before it at tree nodes; xLevel tells
    // summary() which file to read.
    for (size_t i = path.size(); i-- > 0;) {
        const bool xLevel = i + 1 == path.size();
        const uint32_t node = path[i].node;
        uint8_t* b = yBlock(plan, node);
        size_t n = countIn(b, yrs_);
        const size_t idx = path[i].idx;
        if (act == Act::Remove) {
            // Closes the gap and clears the slot left over at the end, so no old entry stays
            // behind the last one.
            std::memmove(entry(b, idx), entry(b, idx + 1), (n - idx - 1) * yrs_);
            --n;
            std::memset(entry(b, n), 0, yrs_);
            addEntries(-1);
        } else {
            // The path's own entry is renewed even when another is to follow it, because a split
            // below has just lowered its count.
            const uint32_t child = sortableShort(entry(b, idx) + keyBytes_);
            const std::vector<uint8_t> e = makeEntry(child, xLevel);
            std::memcpy(entry(b, idx), e.data(), yrs_);
            if (act == Act::InsertAfter) {
                std::vector<uint8_t> all(entry(b, 0), entry(b, 0) + n * yrs_);
                all.insert(all.begin() + static_cast<ptrdiff_t>((idx + 1) * yrs_), pending.begin(),
                           pending.end());
                ++n;
                addEntries(1);
                if (n <= room)
                    std::memcpy(entry(b, 0), all.data(), all.size());
                else {
                    // Split: the upper half moves to a new node linked after this one.
                    const size_t keep = n / 2;
                    // With room for 4 entries, the fifth leaves 2 in this node and moves 3 to the
                    // new one.
                    const uint32_t nb = allocate(plan, true);
                    uint8_t* s = yBlock(plan, nb);
                    linkAfter(plan, true, node, nb);
                    std::memset(entry(b, 0), 0, ybs_ - kBlockHeaderSize);
                    std::memcpy(entry(b, 0), all.data(), keep * yrs_);
                    std::memcpy(entry(s, 0), all.data() + keep * yrs_, (n - keep) * yrs_);
                    setCount(s, n - keep, yrs_);
                    setCount(b, keep, yrs_);
                    plan.yDirty.insert(node);
                    // makeEntry() reads the new node's count and entries, so it has to wait until
                    // both are set. The loop then inserts this entry one level up, after the one
                    // for the node that was split.
                    pending = makeEntry(nb, false);
                    act = Act::InsertAfter;
                    continue;
                }
            }
        }
        setCount(b, n, yrs_);
        plan.yDirty.insert(node);
        if (n == 0) {
            // The root runs empty only when everything below it has gone. A root left with a
            // single entry is kept, and the number of levels does not fall.
            if (i == 0) {
                // The tree holds nothing: the index is empty, and its file gives up every
                // block, as an empty index's file has none.
                plan.treeEmptied = true;
                PxFixedHeader& h = plan.yHead;
                h.usedBlocks = h.fileBlocks = h.firstBlock = h.lastBlock = 0;
                h.maxBlocks = h.firstFreeBlock = 0;
                h.numRecords = 0;
                h.indexRoot = 1;
                h.indexLevels = 0;
                // Nodes changed earlier in the plan are dropped along with the rest; write() cuts
                // the file to the blocks it then has.
                plan.y.clear();
                plan.yDirty.clear();
                return;
            }
            release(plan, true, node);
            act = Act::Remove;
        } else {
            act = Act::Update;
        }
    }
    if (act == Act::InsertAfter) {
        // The root split: a new root holds the two halves.
        const uint32_t oldRoot = path.front().node;
        // The old root keeps its block and becomes an ordinary node, so the tree grows at the top
        // and all its X blocks stay at the same depth. Nodes of every level share one chain, and
        // the new root goes to its end.
        const uint32_t root = allocate(plan, true);
        linkAfter(plan, true, plan.yHead.lastBlock, root);
        uint8_t* r = yBlock(plan, root);
        const std::vector<uint8_t> first = makeEntry(oldRoot, false);
        std::memcpy(entry(r, 0), first.data(), yrs_);
        std::memcpy(entry(r, 1), pending.data(), yrs_);
        setCount(r, 2, yrs_);
        addEntries(2);
        plan.yHead.indexRoot = static_cast<uint16_t>(root);
        ++plan.yHead.indexLevels;
    }
}

// Puts a new entry in its place in the X file and then brings the tree up to date. An entry whose
// key is already there is refused as damage, so a changed record needs its old entry removed
// first.
void SecondaryTree::insert(Plan& plan, const std::vector<uint8_t>& entry) const {
    plan.touched = true;
    const uint8_t* key = entry.data();
    ++plan.xHead.numRecords;
    if (plan.yHead.indexLevels == 0) {
        // The first entry of an empty index: the X file's first block (kept when it
        // emptied) or a new one, and a tree of one node.
        uint32_t xb = plan.xHead.firstBlock;
        // remove() leaves the last X block in the chain when it empties, so a first block without
        // entries is used again. One with entries under an empty tree means that the two files
        // disagree.
        if (xb == 0 || countIn(xBlock(plan, xb), xrs_) != 0) {
            if (xb != 0) damaged("holds entries its tree does not know");
            xb = allocate(plan, false);
            linkAfter(plan, false, 0, xb);
        }
        uint8_t* b = xBlock(plan, xb);
        std::memcpy(b + kBlockHeaderSize, entry.data(), xrs_);
        setCount(b, 1, xrs_);
        plan.xDirty.insert(xb);
        const uint32_t root = allocate(plan, true);
        // A tree that gave up its blocks has lastBlock 0, and linkAfter() then makes this root the
        // only block of the chain.
        linkAfter(plan, true, plan.yHead.lastBlock, root);
        uint8_t* r = yBlock(plan, root);
        std::memcpy(r + kBlockHeaderSize, key, keyBytes_);
        putSortableShort(r + kBlockHeaderSize + keyBytes_, xb);
        putSortableShort(r + kBlockHeaderSize + keyBytes_ + 2, 1);
        putSortableShort(r + kBlockHeaderSize + keyBytes_ + 4, 0);
        setCount(r, 1, yrs_);
        plan.yHead.indexRoot = static_cast<uint16_t>(root);
        plan.yHead.indexLevels = 1;
        plan.yHead.numRecords = 1;
        return;
    }

    std::vector<Step> path;
    const uint32_t xb = descend(plan, key, path);
    uint8_t* b = xBlock(plan, xb);
    const size_t n = countIn(b, xrs_);
    const size_t perBlock = (xbs_ - kBlockHeaderSize) / xrs_;
    if (n > perBlock) damaged("has a block with more entries than it can hold");
    // Finds the first entry not below the key, which is where the new one goes: among 10, 20 and
    // 30, key 25 gets slot 2, and key 40 gets slot 3, the end.
    size_t lo = 0, hi = n;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (order_.compare(b + kBlockHeaderSize + mid * xrs_, key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const size_t slot = lo;
    if (slot < n && std::memcmp(b + kBlockHeaderSize + slot * xrs_, key, keyBytes_) == 0)
        damaged("already holds an entry for the record");
    // Comes before the block is changed, so a place that is in doubt is refused with the entries
    // still as they were.
    checkPlace(plan, xb, slot, key);
    b = xBlock(plan, xb);
    plan.xDirty.insert(xb);
    std::vector<uint8_t> all(b + kBlockHeaderSize, b + kBlockHeaderSize + n * xrs_);
    all.insert(all.begin() + static_cast<ptrdiff_t>(slot * xrs_), entry.begin(), entry.end());
    if (n < perBlock) {
        std::memcpy(b + kBlockHeaderSize, all.data(), all.size());
        setCount(b, n + 1, xrs_);
        // Needed even when the first key stays the same, because the counts on every level above
        // have grown by one.
        fixPath(plan, path, Act::Update, {});
        return;
    }
    // A full block: at the end of the index the new entry starts a block of its own (so
    // entries added in order fill their blocks), elsewhere the block's entries are shared.
    const bool last = le16(b) == 0;
    // With room for 4 entries, a fifth at the very end leaves 4 here and starts a block with 1;
    // anywhere else 2 stay and 3 move. `last` has to be read before linkAfter() gives this block a
    // successor.
    const size_t keep = (slot == n && last) ? n : (n + 1) / 2;
    const uint32_t nb = allocate(plan, false);
    linkAfter(plan, false, xb, nb);
    b = xBlock(plan, xb);
    uint8_t* s = xBlock(plan, nb);
    std::memset(b + kBlockHeaderSize, 0, xbs_ - kBlockHeaderSize);
    std::memcpy(b + kBlockHeaderSize, all.data(), keep * xrs_);
    std::memcpy(s + kBlockHeaderSize, all.data() + keep * xrs_, (n + 1 - keep) * xrs_);
    setCount(b, keep, xrs_);
    setCount(s, n + 1 - keep, xrs_);
    // This is the tree entry for the new block only; fixPath() renews the one for the old block,
    // whose count and perhaps first key have changed.
    std::vector<uint8_t> e(yrs_, 0);
    std::memcpy(e.data(), s + kBlockHeaderSize, keyBytes_);
    putSortableShort(e.data() + keyBytes_, nb);
    putSortableShort(e.data() + keyBytes_ + 2, static_cast<uint32_t>(n + 1 - keep));
    putSortableShort(e.data() + keyBytes_ + 4, 0);
    fixPath(plan, path, Act::InsertAfter, std::move(e));
}

// Takes an entry out and repairs the tree. There are three cases: the block keeps entries, the
// block empties and its tree entry goes, or the first block empties and takes over the entries of
// the next.
void SecondaryTree::remove(Plan& plan, const std::vector<uint8_t>& entry) const {
    plan.touched = true;
    std::vector<Step> path;
    const auto [xb, slot] = find(plan, entry, path);
    uint8_t* b = xBlock(plan, xb);
    const size_t n = countIn(b, xrs_);
    plan.xDirty.insert(xb);
    --plan.xHead.numRecords;
    std::memmove(b + kBlockHeaderSize + slot * xrs_, b + kBlockHeaderSize + (slot + 1) * xrs_,
                 (n - slot - 1) * xrs_);
    std::memset(b + kBlockHeaderSize + (n - 1) * xrs_, 0, xrs_);
    setCount(b, n - 1, xrs_);
    if (n > 1) {
        // The entry removed may have been the block's first, so the tree gets the new first key
        // along with the count.
        fixPath(plan, path, Act::Update, {});
        return;
    }
    const uint32_t next = le16(b);
    if (xb != plan.xHead.firstBlock || next == 0) {
        // A first block with no successor stays in the chain without entries, and its tree entry
        // goes, which empties the tree; insert() looks for a block left like this.
        if (xb != plan.xHead.firstBlock) release(plan, false, xb);
        fixPath(plan, path, Act::Remove, {});
        return;
    }
    // The first block stays first (as other programs keep it): the next block's entries
    // move into it and that block is freed.
    uint8_t* s = xBlock(plan, next);
    const size_t m = countIn(s, xrs_);
    if (m == 0) damaged("has an empty block in its chain");
    std::vector<Step> nextPath;
    // The way to the next block is looked up while the tree still has an entry for it.
    descend(plan, s + kBlockHeaderSize, nextPath);
    b = xBlock(plan, xb);
    s = xBlock(plan, next);
    std::memcpy(b + kBlockHeaderSize, s + kBlockHeaderSize, m * xrs_);
    setCount(b, m, xrs_);
    release(plan, false, next);
    // The next block's tree entry lies to the right of the first block's, so removing it does not
    // shift the positions in `path`. The second call then gives the first block its new key and
    // count.
    fixPath(plan, nextPath, Act::Remove, {});
    fixPath(plan, path, Act::Update, {});
}

// For a record that moved to another table block with its key unchanged: only the block number is
// rewritten, so neither the entry's place nor the tree changes. If the number is already right,
// the plan is not marked as touched.
void SecondaryTree::repoint(Plan& plan, const std::vector<uint8_t>& entry) const {
    std::vector<Step> path;
    const auto [xb, slot] = find(plan, entry, path);
    uint8_t* b = xBlock(plan, xb);
    uint8_t* hint = b + kBlockHeaderSize + slot * xrs_ + keyBytes_;
    if (std::memcmp(hint, entry.data() + keyBytes_, 2) == 0) return;
    std::memcpy(hint, entry.data() + keyBytes_, 2);
    plan.xDirty.insert(xb);
    plan.touched = true;
}

// --- writing -------------------------------------------------------------------------

void SecondaryTree::write(Plan& plan, io::Journal::Change& change) const {
    // An untouched plan writes nothing, not even its counters.
    if (!plan.touched) return;
    // The counters move with every change the index takes part in, as the table's and its
    // primary index's do.
    ++plan.xHead.changeCount;
    // The counters move in the plan itself, so one plan is to be written once; adopt() then takes
    // the headers with the new counts.
    ++plan.yHead.indexChangeCount;
    std::vector<uint8_t> scrambled;
    auto put = [&](io::RandomRWFile& f, uint64_t headerSize, size_t bs, uint32_t key, uint32_t n,
                   const std::vector<uint8_t>& block,
                   const std::map<uint32_t, std::vector<uint8_t>>& stored) {
        // Scrambles a copy, so the plan's block stays readable. The comparison runs on the bytes
        // as the file stores them.
        const uint8_t* bytes = block.data();
        if (key != 0) {
            scrambled = block;
            encryptDataBlock(scrambled.data(), bs, key, n);
            bytes = scrambled.data();
        }
        // A block read from the file gets only the bytes the change gives it anew.
        size_t lo = 0, hi = bs;
        if (auto it = stored.find(n); it != stored.end() && it->second.size() == bs) {
            const uint8_t* was = it->second.data();
            while (lo < bs && was[lo] == bytes[lo]) ++lo;
            // Nothing differs, so nothing is written. If bytes 10 to 30 are the outermost that
            // differ, lo is 10 and hi 31, and 21 bytes go out.
            if (lo == bs) return;
            while (hi > lo && was[hi - 1] == bytes[hi - 1]) --hi;
        }
        change.Write(f, headerSize + uint64_t{n - 1} * bs + lo, bytes + lo, hi - lo);
    };
    for (uint32_t n : plan.xDirty)
        put(*x_, xHeaderSize_, xbs_, xKey_, n, plan.x.at(n), plan.xStored);
    for (uint32_t n : plan.yDirty)
        put(*y_, yHeaderSize_, ybs_, yKey_, n, plan.y.at(n), plan.yStored);
    // A tree that emptied gave up its blocks: the file holds those it has now.
    const uint64_t size = yHeaderSize_ + uint64_t{plan.yHead.fileBlocks} * ybs_;
    // The plan may have filled the tree again after emptying it, so the size comes from the blocks
    // it has now, and the cut comes after they are written.
    if (plan.treeEmptied && change.Size(*y_) > size) change.Truncate(*y_, size);
    const auto xHead = plan.xHead.bytes(), yHead = plan.yHead.bytes();
    change.Write(*x_, 0, xHead.data(), xHead.size());
    change.Write(*y_, 0, yHead.data(), yHead.size());
}

// Without this the next plan would start from headers the files no longer have. An untouched plan
// wrote nothing, so there is nothing to take over.
void SecondaryTree::adopt(const Plan& plan) {
    if (!plan.touched) return;
    xHead_ = plan.xHead;
    yHead_ = plan.yHead;
}

}  // namespace torvek::paradox
