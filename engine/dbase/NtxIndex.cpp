// Single-tag index files: Clipper's .NTX and dBASE III's .NDX, kept up to date entry by
// entry through the table's change.
//
// .NTX (pages of 1024 bytes, addressed by their file offset): header 0 signature (6; 7
// with a FOR condition), 2 a counter raised by every change (other programs see by it
// that the index changed), 4 root page, 8 first free page, 12 item size, 14 key size,
// 16 decimals, 18 most items a page, 20 half of it (where a full page splits), 22 key
// expression, 278 unique, 280 descending, 282 FOR condition. A page: the item count, then
// one more offset than the most items (the order of the offsets is the order of the
// items; the item slots themselves stay where they are), then the item slots: u32 page
// of the left child (0 in a leaf), u32 record number, key. The item after the last one
// carries only the right-most child. Every item of an interior page is an entry of the
// index too: the tree is a classic B-tree. A free page links to the next one through the
// child word of its first item.
//
// .NDX (blocks of 512 bytes): header 0 root block, 4 blocks in the file (the next new
// one), 12 key length, 14 keys per block, 16 key type (0 character, 1 number or date as a
// little-endian double), 18 item size, 23 unique, 24 key expression. A block: the key
// count, then items of u32 left child block, u32 record number, key; an interior block
// has one more item holding only a child. Entries sit in the leaves, an interior key is
// the highest key under its child (as in .MDX). There is no free list: a block left
// empty stays unused.
#include <algorithm>

#include "engine/dbase/IndexTree.h"

namespace torvek::dbase {

namespace {

using indextree::Change;
using indextree::PagedFile;

// Takes the part after the last slash or backslash, drops the last extension and raises ASCII
// letters: "data/names.ntx" gives "NAMES". A dot in first place is kept as part of the name, so
// ".ntx" gives ".NTX". Bytes outside a to z pass unchanged.
std::string stemUpper(const std::string& fileName) {
    std::string name = fileName;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// Shared by both formats before a change. A key must have exactly the index's key length, because
// keys are stored in fixed slots with no length of their own; padding a short key is the caller's
// job.
void checkEntry(const PagedFile& file, const TagInfo& info, size_t tag, const std::string& key,
                uint32_t record) {
    if (tag != 0) throw io::Error(io::ErrorKind::Refused, file.name() + " has one tag only");
    if (key.size() != info.keyLength)
        throw io::Error(io::ErrorKind::Refused,
                        "a key of " + std::to_string(key.size()) + " bytes for " + file.name() +
                            ", whose keys have " + std::to_string(info.keyLength));
    if (record == 0) throw io::Error(io::ErrorKind::Refused, "record numbers start at 1");
}

// --- .NTX ---------------------------------------------------------------------------------

constexpr uint64_t kNtxPage = 1024;
constexpr uint16_t kNtxPlain = 6;
// Ends a descent through page links that run in a circle. An intact tree stays far below it:
// 32-bit offsets reach at most 2^22 pages of 1024 bytes, and with two or more children to each
// interior page that makes about 22 levels.
constexpr int kMaxDepth = 48;

struct NtxItem {
    uint32_t child = 0;  // file offset of the left child page; 0 in a leaf
    uint32_t record = 0;
    std::string key;
    uint16_t slot = 0;  // offset of the item in its page
};

// One page in memory. The slots of the items, the tail's slot and freeSlots together are all the
// slots of the page, the most items plus one; write refuses a page where that sum is off. Code
// that takes an item out must therefore give its slot back to freeSlots, and code that puts one in
// must take a slot.
struct NtxNode {
    uint32_t page = 0;  // file offset
    std::vector<NtxItem> items;
    NtxItem tail;  // carries the right-most child
    std::vector<uint16_t> freeSlots;
    // The page as it was read. write starts from these bytes, so what lies in unused slots stays
    // as it was.
    std::vector<uint8_t> raw;

    // Rests on read, which clears the children of a leaf, and on the tail's child being set in
    // every interior page.
    bool leaf() const { return tail.child == 0; }
    // Child i is the subtree before item i; i equal to the item count means the tail, the subtree
    // after the last item.
    uint32_t childAt(size_t i) const { return i < items.size() ? items[i].child : tail.child; }
    void setChildAt(size_t i, uint32_t childPage) {
        if (i < items.size())
            items[i].child = childPage;
        else
            tail.child = childPage;
    }
    // A full page taking one more item before it splits lends it no slot yet.
    static constexpr uint16_t kNoSlot = 0xFFFF;
    // Hands out the slot that comes first in the page's list of unused offsets, or kNoSlot when
    // items and tail occupy all of them.
    uint16_t takeSlot() {
        if (freeSlots.empty()) return kNoSlot;
        const uint16_t s = freeSlots.front();
        freeSlots.erase(freeSlots.begin());
        return s;
    }
};

// The B-tree of an .NTX file. Each operation reads pages from the root down through the Change it
// is given and writes altered pages back through it. insert and remove keep the pages they passed
// as a path of Steps, so that a split or a merge can go on in the parent without searching again.
class NtxIndex : public IndexFile {
  public:
    NtxIndex(std::unique_ptr<io::RandomRWFile> file, std::string fileName)
        : file_(std::move(file), fileName) {
        load(fileName);
    }

    IndexFormat format() const override { return IndexFormat::Ntx; }
    const std::vector<TagInfo>& tags() const override { return infos_; }
    // Not empty when the index can be read but not changed; insert and remove then throw with this
    // text.
    std::string maintenanceRefusal(size_t) const override { return refusal_; }

    std::vector<IndexEntry> entries(size_t, Change* change) override {
        std::vector<IndexEntry> out;
        walk(change, root(change), 0, out);
        return out;
    }

    // Looks for the key under any record number. Interior items are entries too, so a match on the
    // way down ends the search; otherwise it follows the child before the first item not below the
    // key.
    bool contains(Change& change, size_t, const std::string& key) override {
        uint32_t page = root(&change);
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth) file_.damaged("the tree is deeper than any index can be");
            const NtxNode node = read(&change, page);
            size_t i = 0;
            while (i < node.items.size() && indextree::compareBytes(node.items[i].key, key) < 0)
                ++i;
            if (i < node.items.size() && node.items[i].key == key) return true;
            if (node.leaf()) return false;
            page = node.childAt(i);
        }
    }

    // Here the record number takes part in the order, so among many equal keys the descent goes
    // straight to the one page that could hold this entry.
    bool hasEntry(Change& change, size_t, const std::string& key, uint32_t record) override {
        const NtxItem entry{0, record, key, 0};
        uint32_t page = root(&change);
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth) file_.damaged("the tree is deeper than any index can be");
            const NtxNode node = read(&change, page);
            size_t i = 0;
            while (i < node.items.size() && compare(node.items[i], entry) < 0) ++i;
            if (i < node.items.size() && compare(node.items[i], entry) == 0)
                return node.items[i].key == key;
            if (node.leaf()) return false;
            page = node.childAt(i);
        }
    }

    // Goes down to the leaf where the entry belongs, noting in each Step which child was followed,
    // then works back up the path. The entry is added whether or not the tag is unique; contains
    // is there for a caller who must ask first.
    void insert(Change& change, size_t tag, const std::string& key, uint32_t record) override {
        checkChange(tag, key, record);
        const NtxItem entry{0, record, key, 0};
        std::vector<Step> path;
        uint32_t page = root(&change);
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth) file_.damaged("the tree is deeper than any index can be");
            Step step{read(&change, page), 0};
            size_t i = 0;
            while (i < step.node.items.size() && compare(step.node.items[i], entry) < 0) ++i;
            // Key and record together are an entry's identity, so meeting it again means index and
            // table disagree. Letting it in would leave two equal entries, of which remove takes
            // out one.
            if (i < step.node.items.size() && compare(step.node.items[i], entry) == 0)
                file_.damaged("the index already holds the key of record " +
                              std::to_string(record));
            step.index = i;
            const bool leaf = step.node.leaf();
            // Taken before the step is moved into the path; step.node must not be used after that.
            page = step.node.childAt(i);
            path.push_back(std::move(step));
            if (leaf) break;
        }

        // Into the leaf; a page over its most items splits at the half, the middle item
        // going up to the parent, as far up as needed.
        NtxItem carry = entry;
        // The new page of a split one level below; 0 at the leaf, where nothing has split yet.
        uint32_t rightChild = 0;
        for (size_t level = path.size(); level-- > 0;) {
            NtxNode& node = path[level].node;
            const size_t i = path[level].index;
            // Any slot that carry had belonged to the page below and means nothing here, so it
            // gets a new one, or kNoSlot if this page is full.
            carry.slot = node.takeSlot();
            node.items.insert(node.items.begin() + static_cast<std::ptrdiff_t>(i), carry);
            // Item i now has the left half as its child, set when the page below split. The item
            // pushed to i + 1, or the tail, still points to that same left half and must be turned
            // to the right one.
            if (rightChild != 0) node.setChildAt(i + 1, rightChild);
            if (node.items.size() <= maxItems_) {
                write(change, node);
                return;
            }
            // allocate does not mark a page at the end of the file as taken, so this page has to
            // be written before the next allocate, which comes one level up at the earliest.
            NtxNode right = fresh(allocate(change));
            // With at most 4 items and a half of 2, the page now has 5: items 0 and 1 stay, item 2
            // goes up, 3 and 4 move to the new page. Copied here because the resize below drops
            // it.
            NtxItem middle = node.items[half_];
            for (size_t k = half_ + 1; k < node.items.size(); ++k) {
                NtxItem moved = node.items[k];
                moved.slot = right.takeSlot();
                right.items.push_back(std::move(moved));
            }
            right.tail.child = node.tail.child;
            // The slots of the middle and the moved items become free in the old page. The item
            // without a slot, if it is among these, has none to give back.
            for (size_t k = half_; k < node.items.size(); ++k)
                if (node.items[k].slot != NtxNode::kNoSlot)
                    node.freeSlots.push_back(node.items[k].slot);
            node.items.resize(half_);
            // If the new item stayed in the left half, it can have its slot only now that the
            // others have left.
            for (NtxItem& it : node.items)
                if (it.slot == NtxNode::kNoSlot) it.slot = node.takeSlot();
            // What lay before the middle item becomes the right end of the left page; the old
            // right end has already gone to the new page.
            node.tail.child = middle.child;
            write(change, node);
            write(change, right);
            // The left half keeps its page offset, so links to it stay valid, and goes up as the
            // child of the middle item.
            middle.child = node.page;
            carry = middle;
            rightChild = right.page;
        }
        // The root split: a new root with the middle item.
        NtxNode top = fresh(allocate(change));
        // Here carry has the old root as its child and rightChild is the page split from it, so
        // the new root begins with one item and two children. This is the one place where the tree
        // gets a level deeper.
        carry.slot = top.takeSlot();
        top.items.push_back(carry);
        top.tail.child = rightChild;
        write(change, top);
        setRoot(change, top.page);
    }

    // Finds the entry, takes it out of a leaf, directly or by swapping in its predecessor, and
    // leaves it to rebalance to write the pages at the end of the path.
    void remove(Change& change, size_t tag, const std::string& key, uint32_t record) override {
        checkChange(tag, key, record);
        const NtxItem entry{0, record, key, 0};
        std::vector<Step> path;
        uint32_t page = root(&change);
        // Set before the loop is left: the loop ends with a hit or with an error.
        size_t found = SIZE_MAX;
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth) file_.damaged("the tree is deeper than any index can be");
            Step step{read(&change, page), 0};
            size_t i = 0;
            while (i < step.node.items.size() && compare(step.node.items[i], entry) < 0) ++i;
            step.index = i;
            const bool hit = i < step.node.items.size() && compare(step.node.items[i], entry) == 0;
            const bool leaf = step.node.leaf();
            page = step.node.childAt(i);
            path.push_back(std::move(step));
            if (hit) {
                found = path.size() - 1;
                break;
            }
            if (leaf)
                file_.damaged("the index has no entry for record " + std::to_string(record) +
                              " under its key: it does not match its table");
        }

        NtxNode& holder = path[found].node;
        const size_t at = path[found].index;
        if (holder.leaf()) {
            // The leaf is changed in memory only; rebalance writes it, or frees it if it is now
            // empty.
            holder.freeSlots.push_back(holder.items[at].slot);
            holder.items.erase(holder.items.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            // An interior entry gives way to the one just before it, the last of the leaf
            // at the right end of its left subtree.
            page = holder.items[at].child;
            for (int depth = 0;; ++depth) {
                if (depth > kMaxDepth) file_.damaged("the tree is deeper than any index can be");
                Step step{read(&change, page), 0};
                // Past the last item, since the descent follows the tail. rebalance reads this
                // index to find the neighbours of an emptied page.
                step.index = step.node.items.size();
                const bool leaf = step.node.leaf();
                page = step.node.tail.child;
                path.push_back(std::move(step));
                if (leaf) break;
            }
            NtxNode& leaf = path.back().node;
            if (leaf.items.empty()) file_.damaged("an empty page below an interior entry");
            // A copy, because pop_back destroys the item and its key is needed below.
            const NtxItem previous = leaf.items.back();
            leaf.freeSlots.push_back(previous.slot);
            leaf.items.pop_back();
            // Looked up afresh: the push_back calls above may have moved the path's storage, which
            // leaves holder dangling.
            NtxNode& node = path[found].node;
            // Only key and record are replaced. The child and the slot belong to the place in the
            // tree and stay.
            node.items[at].key = previous.key;
            node.items[at].record = previous.record;
            // Written here because rebalance may stop at the leaf and never reach this page. If it
            // does come this far, it works on the same copy in the path, so the swap is not lost.
            write(change, node);
        }
        rebalance(change, path);
    }

    // Raises the counter by one; after 65535 it goes on at 0.
    void finish(Change& change) override {
        file_.write16(change, 2, static_cast<uint16_t>(file_.read16(&change, 2) + 1));
    }

  private:
    // A page on the way down and the place in it where the search went on: the index of the child
    // followed, or of the entry itself.
    struct Step {
        NtxNode node;
        size_t index = 0;
    };

    // Orders by key bytes, then by record number, so that entries with equal keys still have one
    // fixed order and can be found one by one.
    int compare(const NtxItem& a, const NtxItem& b) const {
        const int c = indextree::compareBytes(a.key, b.key);
        if (c != 0) return c;
        return a.record < b.record ? -1 : (a.record > b.record ? 1 : 0);
    }

    // The refusal comes first, so an index of an unsupported kind is turned away before anything
    // of it is changed.
    void checkChange(size_t tag, const std::string& key, uint32_t record) const {
        if (!refusal_.empty()) throw io::Error(io::ErrorKind::NotSupported, refusal_);
        checkEntry(file_, infos_[0], tag, key, record);
    }

    uint32_t root(Change* change) { return file_.read32(change, 4); }
    void setRoot(Change& change, uint32_t page) { file_.write32(change, 4, page); }

    // Slots begin after the item count and the offsets. With 50 items a page that is 2 + 2 * 51 =
    // 104.
    uint16_t firstSlot() const { return static_cast<uint16_t>(2 + 2 * (maxItems_ + 1)); }

    // An empty page in memory, with its slots laid out one after another; nothing is written until
    // write. The tail gets a slot at once, because a page without items has a tail too.
    NtxNode fresh(uint32_t page) const {
        NtxNode n;
        n.page = page;
        n.raw.assign(kNtxPage, 0);
        for (size_t i = 0; i <= maxItems_; ++i)
            n.freeSlots.push_back(static_cast<uint16_t>(firstSlot() + i * itemSize_));
        n.tail.slot = n.takeSlot();
        return n;
    }

    // Checks the offset and the item count before using them, then gathers items, tail and unused
    // slots in the order of the offsets. The sum with kNtxPage is made in 64 bits, so an offset
    // near the 32-bit limit does not wrap.
    NtxNode read(Change* change, uint32_t page) {
        if (page == 0 || page % kNtxPage != 0 || page + kNtxPage > file_.size(change))
            file_.damaged("a page offset (" + std::to_string(page) + ") outside the file");
        NtxNode n;
        n.page = page;
        n.raw = file_.read(change, page, kNtxPage);
        const size_t count = io::le16(n.raw.data());
        if (count > maxItems_)
            file_.damaged("page at " + std::to_string(page) + " holds " + std::to_string(count) +
                          " items, more than " + std::to_string(maxItems_));
        std::vector<uint16_t> slots(maxItems_ + 1);
        for (size_t i = 0; i <= maxItems_; ++i) {
            slots[i] = io::le16(n.raw.data() + 2 + 2 * i);
            if (i <= count && (slots[i] < firstSlot() || slots[i] + itemSize_ > kNtxPage))
                file_.damaged("page at " + std::to_string(page) + " has an item outside it");
        }
        auto itemAt = [&](uint16_t slot) {
            NtxItem it;
            it.slot = slot;
            if (slot + itemSize_ > kNtxPage) return it;
            it.child = io::le32(n.raw.data() + slot);
            it.record = io::le32(n.raw.data() + slot + 4);
            it.key.assign(reinterpret_cast<const char*>(n.raw.data() + slot + 8), keySize_);
            return it;
        };
        for (size_t i = 0; i < count; ++i) n.items.push_back(itemAt(slots[i]));
        n.tail = itemAt(slots[count]);
        // A leaf's items carry no children; what its last slot holds is left over.
        if (count > 0 ? n.items[0].child == 0 : n.tail.child == 0) {
            for (NtxItem& it : n.items) it.child = 0;
            n.tail.child = 0;
        }
        n.tail.record = 0;
        // The offsets after the tail's are the slots not in use, and are kept so that write can
        // put them back.
        n.freeSlots.assign(slots.begin() + static_cast<std::ptrdiff_t>(count) + 1, slots.end());
        return n;
    }

    // Writes the offsets in the order items, tail, free slots, and each item into its own slot.
    // Inserting in the middle thus reorders offsets and moves no other item's bytes.
    void write(Change& change, const NtxNode& n) {
        std::vector<uint8_t> b = n.raw;
        io::putLe16(b.data(), static_cast<uint32_t>(n.items.size()));
        std::vector<uint16_t> order;
        for (const NtxItem& it : n.items) order.push_back(it.slot);
        order.push_back(n.tail.slot);
        order.insert(order.end(), n.freeSlots.begin(), n.freeSlots.end());
        // Catches an item added or dropped without its slot being accounted for, before the page
        // reaches the change.
        if (order.size() != maxItems_ + 1) file_.damaged("a page lost track of its item slots");
        for (size_t i = 0; i < order.size(); ++i) io::putLe16(b.data() + 2 + 2 * i, order[i]);
        for (const NtxItem& it : n.items) {
            io::putLe32(b.data() + it.slot, it.child);
            io::putLe32(b.data() + it.slot + 4, it.record);
            std::memcpy(b.data() + it.slot + 8, it.key.data(), std::min(it.key.size(), keySize_));
        }
        io::putLe32(b.data() + n.tail.slot, n.tail.child);
        io::putLe32(b.data() + n.tail.slot + 4, 0);
        std::memset(b.data() + n.tail.slot + 8, 0, keySize_);
        file_.write(change, n.page, b.data(), b.size());
    }

    // Gives the first page of the free list, or else the offset just past the end of the file. The
    // caller has to fill and write the page.
    uint32_t allocate(Change& change) {
        const uint32_t free = file_.read32(&change, 8);
        if (free != 0) {
            const NtxNode f = read(&change, free);
            // The head of the list moves on before the page is handed out. A page freed by release
            // has no items, so its link comes back from read as the tail's child.
            file_.write32(change, 8,
                          f.tail.child != 0 || f.items.empty() ? f.tail.child : f.items[0].child);
            return free;
        }
        // Rounded up to a whole page: a file of 3000 bytes gives 3072.
        const uint64_t end = (file_.size(&change) + kNtxPage - 1) / kNtxPage * kNtxPage;
        if (end > UINT32_MAX - kNtxPage) file_.damaged("the index file is full");
        return static_cast<uint32_t>(end);
    }

    // A free page: no items, its first item's child word links to the next free page.
    void release(Change& change, NtxNode& n) {
        for (NtxItem& it : n.items) n.freeSlots.push_back(it.slot);
        n.items.clear();
        // The link replaces the page's last child, so a caller that still needs that child must
        // take it before calling release.
        n.tail.child = file_.read32(&change, 8);
        write(change, n);
        file_.write32(change, 8, n.page);
    }

    // After an entry left path.back(): a page left without items (but the root) takes one
    // from a neighbour through the parent, or is merged with a neighbour and the parent's
    // item between them; the parent may empty in turn. A root left with no items but a
    // child hands the root over to it.
    void rebalance(Change& change, std::vector<Step>& path) {
        // Has no end condition because level 0 returns in each case, before the unsigned level
        // could go below 0.
        for (size_t level = path.size() - 1;; --level) {
            NtxNode& x = path[level].node;
            if (level == 0) {
                // An empty root that is a leaf stays as the one page of an empty index. With a
                // child left the tree loses a level; the root is set first because release
                // overwrites x.tail.child.
                if (x.items.empty() && !x.leaf()) {
                    setRoot(change, x.tail.child);
                    release(change, x);
                } else {
                    write(change, x);
                }
                return;
            }
            if (!x.items.empty()) {
                write(change, x);
                return;
            }
            NtxNode& parent = path[level - 1].node;
            const size_t i = path[level - 1].index;
            if (i < parent.items.size()) {
                NtxNode right = read(&change, parent.childAt(i + 1));
                // A neighbour gives an item only if it keeps one itself. Example: x empty,
                // separator 20, right page 30 and 40; afterwards x holds 20, the separator is 30
                // and the right page holds 40.
                if (right.items.size() >= 2) {
                    NtxItem& separator = parent.items[i];
                    // The separator comes down with x's only child before it, and the first child
                    // of the right page follows it as x's new tail. Entries and children so keep
                    // their order.
                    NtxItem down{x.tail.child, separator.record, separator.key, x.takeSlot()};
                    x.items.push_back(std::move(down));
                    x.tail.child = right.items[0].child;
                    separator.key = right.items[0].key;
                    separator.record = right.items[0].record;
                    right.freeSlots.push_back(right.items[0].slot);
                    right.items.erase(right.items.begin());
                    write(change, x);
                    write(change, right);
                    write(change, parent);
                    return;
                }
            }
            if (i > 0) {
                NtxNode left = read(&change, parent.childAt(i - 1));
                NtxItem& separator = parent.items[i - 1];
                // The mirror case: with 5 and 8 on the left and 10 as separator, x gets 10, 8 goes
                // up and 5 stays. The last child of the left page moves over as the child before
                // 10.
                if (left.items.size() >= 2) {
                    NtxItem down{left.tail.child, separator.record, separator.key, x.takeSlot()};
                    x.items.insert(x.items.begin(), std::move(down));
                    left.tail.child = left.items.back().child;
                    separator.key = left.items.back().key;
                    separator.record = left.items.back().record;
                    left.freeSlots.push_back(left.items.back().slot);
                    left.items.pop_back();
                    write(change, x);
                    write(change, left);
                    write(change, parent);
                    return;
                }
                // Merge into the left neighbour: its items, the separator, x's child.
                NtxItem down{left.tail.child, separator.record, separator.key, left.takeSlot()};
                // The left page had at most one item, so it now has at most two; load insists on
                // room for two.
                left.items.push_back(std::move(down));
                left.tail.child = x.tail.child;
                // Before the erase, after which separator no longer refers to this item.
                parent.freeSlots.push_back(separator.slot);
                parent.items.erase(parent.items.begin() + static_cast<std::ptrdiff_t>(i) - 1);
                // Erasing the separator removed the link to the left page and moved x's link into
                // its place; that link must now lead to the merged page. The parent itself is
                // written in the next round, as x of the level above.
                parent.setChildAt(i - 1, left.page);
                write(change, left);
                release(change, x);
            } else {
                // Merge into the right neighbour: x's child, the separator, its items.
                NtxNode right = read(&change, parent.childAt(1));
                NtxItem& separator = parent.items[0];
                NtxItem down{x.tail.child, separator.record, separator.key, right.takeSlot()};
                right.items.insert(right.items.begin(), std::move(down));
                parent.freeSlots.push_back(separator.slot);
                // The item taken out carried the link to x, so the link to the right page moves to
                // the front by itself and needs no correction.
                parent.items.erase(parent.items.begin());
                write(change, right);
                release(change, x);
            }
        }
    }

    // Visits the child before each item, then the item, and the tail's child last, which gives the
    // entries in index order, including those in interior pages.
    void walk(Change* change, uint32_t page, int depth, std::vector<IndexEntry>& out) {
        if (depth > kMaxDepth) file_.damaged("the tree is deeper than any index can be");
        const NtxNode node = read(change, page);
        for (const NtxItem& it : node.items) {
            if (it.child) walk(change, it.child, depth + 1, out);
            out.push_back({it.key, it.record});
        }
        if (node.tail.child) walk(change, node.tail.child, depth + 1, out);
    }

    // Wants at least one digit and lets through a few other signs, but no blank: "0012.50" counts
    // as a number, "  12.50" does not.
    static bool numericText(const std::string& key) {
        bool digit = false;
        for (unsigned char c : key) {
            if (c >= '0' && c <= '9')
                digit = true;
            else if (c != '.' && !(c >= 0x23 && c <= 0x2C) && c != 0x2F)
                return false;
        }
        return digit;
    }

    // Reads the header, fixes the page layout that the other methods calculate with, and describes
    // the one tag. A broken layout throws; a kind of index that is not maintained only sets
    // refusal_, so it can still be opened and read.
    void load(const std::string& fileName) {
        if (file_.size(nullptr) < kNtxPage) file_.damaged("it is too short for an index header");
        const std::vector<uint8_t> h = file_.read(nullptr, 0, kNtxPage);
        const uint16_t signature = io::le16(h.data());
        itemSize_ = io::le16(h.data() + 12);
        keySize_ = io::le16(h.data() + 14);
        const size_t decimals = io::le16(h.data() + 16);
        maxItems_ = io::le16(h.data() + 18);
        half_ = io::le16(h.data() + 20);
        if ((signature & 0x8000) != 0 || (signature & 0x0006) == 0)
            file_.damaged("its signature (" + std::to_string(signature) +
                          ") is not one of a Clipper index");
        // Each slot costs its item and a 2-byte offset, and there is one more slot than items.
        // Keys of 10 bytes make items of 18: 50 of them need 2 + 102 + 918 = 1022 bytes. A half
        // from 1 to one below the most items leaves both pages of a split with an item.
        if (keySize_ == 0 || itemSize_ != keySize_ + 8 || maxItems_ < 2 || half_ == 0 ||
            half_ >= maxItems_ || 2 + 2 * (maxItems_ + 1) + (maxItems_ + 1) * itemSize_ > kNtxPage)
            file_.damaged("its page layout (" + std::to_string(maxItems_) + " items of " +
                          std::to_string(itemSize_) + " bytes) does not fit a page");
        TagInfo info;
        info.name = stemUpper(fileName);
        info.expression = indextree::textAt(h.data() + 22, 256);
        info.keyLength = keySize_;
        info.decimals = static_cast<int>(decimals);
        info.unique = h[278] != 0;
        info.descending = h[280] != 0;
        if ((signature & 0x0001) != 0) info.filter = indextree::textAt(h.data() + 282, 256);
        // The file does not say whether its keys are numbers: decimals or keys of number
        // text in the root page say so.
        bool numeric = decimals > 0;
        // Needs the layout fields set above, since read uses them. An empty root page gives 'C',
        // and character keys made of digits alone give 'N'.
        if (!numeric) {
            const NtxNode top = read(nullptr, root(nullptr));
            numeric = !top.items.empty() &&
                      std::all_of(top.items.begin(), top.items.end(),
                                  [](const NtxItem& it) { return numericText(it.key); });
        }
        info.keyType = numeric ? 'N' : 'C';
        infos_.push_back(info);

        const std::string name = file_.name();
        if (signature == 7)
            refusal_ = name +
                       " is a conditional index (with a FOR condition), which this "
                       "program does not yet maintain";
        else if (signature != kNtxPlain)
            refusal_ = name + " has index flags (" + std::to_string(signature) +
                       ") this program does not maintain";
        else if (info.descending)
            refusal_ = name +
                       " keeps its keys in descending order, which this program does "
                       "not maintain";
    }

    mutable PagedFile file_;
    size_t itemSize_ = 0, keySize_ = 0, maxItems_ = 0, half_ = 0;
    std::vector<TagInfo> infos_;
    std::string refusal_;
};

// --- .NDX ---------------------------------------------------------------------------------

constexpr uint64_t kNdxBlock = 512;

// Supplies LeafTree with what is particular to .NDX: how blocks are read and written, where new
// ones come from, how keys compare and how many fit. The searching and changing is done by
// LeafTree.
class NdxTree : public indextree::LeafTree {
  public:
    NdxTree(PagedFile& file, const TagInfo& info, size_t itemSize, size_t keysPerBlock,
            bool numeric)
        : file_(file),
          info_(info),
          itemSize_(itemSize),
          keysPerBlock_(keysPerBlock),
          numeric_(numeric) {}

    uint32_t root(Change* change) override { return file_.read32(change, 0); }

  protected:
    void setRoot(Change& change, uint32_t block) override { file_.write32(change, 0, block); }

    indextree::LeafTreeNode read(Change* change, uint32_t block) override {
        const uint64_t off = uint64_t{block} * kNdxBlock;
        if (block == 0 || off + kNdxBlock > file_.size(change))
            damaged("a block number (" + std::to_string(block) + ") outside the file");
        const std::vector<uint8_t> b = file_.read(change, off, kNdxBlock);
        const uint32_t count = io::le32(b.data());
        const size_t slots = (kNdxBlock - 4) / itemSize_;
        indextree::LeafTreeNode node;
        node.page = block;
        // There is no leaf flag in a block: a first child of 0 marks a leaf, and an empty block
        // counts as one too.
        node.leaf = count == 0 || io::le32(b.data() + 4) == 0;
        if (count + (node.leaf ? 0 : 1) > slots)
            damaged("block " + std::to_string(block) + " holds " + std::to_string(count) +
                    " keys, more than fit");
        for (size_t i = 0; i < count; ++i) {
            // Steps by the item size from the header, which may be larger than the key and its 8
            // bytes in front.
            const uint8_t* p = b.data() + 4 + i * itemSize_;
            std::string key(reinterpret_cast<const char*>(p + 8), info_.keyLength);
            if (node.leaf) {
                node.entries.push_back({std::move(key), io::le32(p + 4)});
            } else {
                node.children.push_back(io::le32(p));
                node.keys.push_back(std::move(key));
            }
        }
        if (!node.leaf) node.children.push_back(io::le32(b.data() + 4 + count * itemSize_));
        return node;
    }

    void write(Change& change, const indextree::LeafTreeNode& node) override {
        // Built from zeros, so bytes past the last item do not survive a rewrite. Leaf items get
        // child 0, by which read will know the block as a leaf again.
        std::vector<uint8_t> b(kNdxBlock, 0);
        const size_t count = node.leaf ? node.entries.size() : node.keys.size();
        io::putLe32(b.data(), static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i) {
            uint8_t* p = b.data() + 4 + i * itemSize_;
            const std::string& key = node.leaf ? node.entries[i].key : node.keys[i];
            io::putLe32(p, node.leaf ? 0 : node.children[i]);
            io::putLe32(p + 4, node.leaf ? node.entries[i].record : 0);
            std::memcpy(p + 8, key.data(), std::min(key.size(), info_.keyLength));
        }
        // The last child stands alone in the item after the keys, so an interior node must have
        // one child more than keys.
        if (!node.leaf) io::putLe32(b.data() + 4 + count * itemSize_, node.children.back());
        file_.write(change, uint64_t{node.page} * kNdxBlock, b.data(), b.size());
    }

    uint32_t allocate(Change& change) override {
        // The larger of the header's count and the blocks really in the file, so that a count too
        // low does not hand out a block in use: count 5 in a file of 3584 bytes gives block 7, and
        // 8 is stored. Storing it reserves the block even before it is written.
        uint32_t block = file_.read32(&change, 4);
        const uint64_t end = (file_.size(&change) + kNdxBlock - 1) / kNdxBlock;
        if (block < end) block = static_cast<uint32_t>(end);
        file_.write32(change, 4, block + 1);
        return block;
    }

    void release(Change&, uint32_t) override {}

    // Doubles in little-endian order do not sort as bytes: 1.0 ends in F0 3F and 2.0 in 00 40, so
    // a byte comparison would put 2.0 first.
    int compareKeys(const std::string& a, const std::string& b) const override {
        return numeric_ ? indextree::compareDoubles(a, b) : indextree::compareBytes(a, b);
    }

    size_t leafCapacity() const override {
        return std::min(keysPerBlock_, (kNdxBlock - 4) / itemSize_);
    }
    // One item less than fits, kept for the last child. With items of 20 bytes, 508 / 20 = 25 fit,
    // so a leaf can take 25 keys and an interior block 24, unless the header sets a lower number.
    size_t interiorCapacity() const override {
        return std::min(keysPerBlock_, (kNdxBlock - 4) / itemSize_ - 1);
    }

    [[noreturn]] void damaged(const std::string& why) const override { file_.damaged(why); }

  private:
    PagedFile& file_;
    // Refers to the tag held by NdxIndex, whose list must not grow while the tree exists.
    const TagInfo& info_;
    size_t itemSize_;
    size_t keysPerBlock_;
    bool numeric_;
};

// Checks the header and the requests for change, then passes the work on to its NdxTree. As with
// .NTX, a layout that cannot be right throws, while a kind that is not maintained sets refusal_
// and leaves reading possible.
class NdxIndex : public IndexFile {
  public:
    NdxIndex(std::unique_ptr<io::RandomRWFile> file, std::string fileName)
        : file_(std::move(file), fileName) {
        if (file_.size(nullptr) < kNdxBlock) file_.damaged("it is too short for an index header");
        const std::vector<uint8_t> h = file_.read(nullptr, 0, kNdxBlock);
        TagInfo info;
        info.name = stemUpper(fileName);
        info.keyLength = io::le16(h.data() + 12);
        const size_t keysPerBlock = io::le16(h.data() + 14);
        const uint16_t keyType = io::le16(h.data() + 16);
        const size_t itemSize = io::le16(h.data() + 18);
        // Items may be larger than key plus 8 bytes but not smaller, and at least one must fit
        // after the 4-byte count.
        if (info.keyLength == 0 || itemSize < info.keyLength + 8 || itemSize + 4 > kNdxBlock ||
            keysPerBlock == 0)
            file_.damaged("its keys of " + std::to_string(info.keyLength) + " bytes in items of " +
                          std::to_string(itemSize) + " do not fit a block");
        // Dates are stored as numbers and so come out as 'N' as well; nothing in the header read
        // here tells them apart.
        info.keyType = keyType == 0 ? 'C' : 'N';
        info.unique = h[23] != 0;
        info.expression = indextree::textAt(h.data() + 24, kNdxBlock - 24);
        infos_.push_back(info);
        const std::string name = file_.name();
        if (keyType > 1)
            refusal_ = name + " has a key type (" + std::to_string(keyType) +
                       ") this program does not know";
        else if (keyType == 1 && info.keyLength != 8)
            refusal_ = name + " has numeric keys of " + std::to_string(info.keyLength) +
                       " bytes, not the 8 of a double";
        else if ((kNdxBlock - 4) / itemSize < 3)
            refusal_ = name + " has room for fewer than two keys a block";
        // Comes after infos_ is filled, since the tree keeps a reference to its first element. It
        // is built even when refusal_ is set, because entries, contains and hasEntry read through
        // it.
        tree_ = std::make_unique<NdxTree>(file_, infos_[0], itemSize, keysPerBlock, keyType == 1);
    }

    IndexFormat format() const override { return IndexFormat::Ndx; }
    const std::vector<TagInfo>& tags() const override { return infos_; }
    std::string maintenanceRefusal(size_t) const override { return refusal_; }

    std::vector<IndexEntry> entries(size_t, Change* change) override { return tree_->all(change); }
    bool contains(Change& change, size_t, const std::string& key) override {
        return tree_->contains(change, key);
    }
    bool hasEntry(Change& change, size_t, const std::string& key, uint32_t record) override {
        return tree_->holds(change, {key, record});
    }
    void insert(Change& change, size_t tag, const std::string& key, uint32_t record) override {
        checkChange(tag, key, record);
        tree_->insert(change, {key, record});
    }
    void remove(Change& change, size_t tag, const std::string& key, uint32_t record) override {
        checkChange(tag, key, record);
        tree_->remove(change, {key, record});
    }
    // The block count at 4 is raised as blocks are added; nothing else tells of a change.
    void finish(Change&) override {}

  private:
    void checkChange(size_t tag, const std::string& key, uint32_t record) const {
        if (!refusal_.empty()) throw io::Error(io::ErrorKind::NotSupported, refusal_);
        checkEntry(file_, infos_[0], tag, key, record);
    }

    mutable PagedFile file_;
    std::vector<TagInfo> infos_;
    std::string refusal_;
    // Declared last so that it is destroyed first, before the file and the tag it refers to.
    std::unique_ptr<NdxTree> tree_;
};

}  // namespace

// The header is read and checked during this call, so a damaged file throws here. An index that
// can only be read opens normally and says so through maintenanceRefusal.
std::unique_ptr<IndexFile> openNtx(std::unique_ptr<io::RandomRWFile> file, std::string fileName) {
    return std::make_unique<NtxIndex>(std::move(file), std::move(fileName));
}

std::unique_ptr<IndexFile> openNdx(std::unique_ptr<io::RandomRWFile> file, std::string fileName) {
    return std::make_unique<NdxIndex>(std::move(file), std::move(fileName));
}

}  // namespace torvek::dbase
