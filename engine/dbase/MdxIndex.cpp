// dBASE IV/5/7 multiple-tag index files (.MDX): every tag a B-tree in blocks of the size
// the file header gives, kept up to date entry by entry through the table's change.
//
// File header (page 0): 20 block size in 512-byte pages, 22 in bytes, 28 tags in use,
// 32 pages in the file (the next new block), 36 first free block, 44-46 date of the last
// update (YY MM DD, year - 1900); the tag table from 544, 32 bytes a tag: 0 page of the
// tag header, 4 name, 20 key type.
// Tag header: 0 root page, 4 pages used by the tag's nodes, 8 key format (08 descending,
// 40 unique), 9 key type, 12 key length, 14 keys per block, 18 item length, 20 a counter
// raised by every change to the tag, 23 unique, 24 key expression, 245 "has a FOR
// condition", 246 "has keys", 248 first leaf page, 252 the root page (as both known
// files have it), 762 the FOR condition.
// Node (one block): 0 number of keys, 4 a page number kept as found (a node made by a
// split gets the page it split from, a new root its right child), from 8 items of the
// item length: a u32 (record number in a leaf, child page in an interior node) and the
// key. An interior node has one more child pointer after its last item; a leaf has a zero
// word there. A freed block goes on the free list: its word at 4 links to the next.
#include <chrono>
#include <ctime>
#include <map>
#include <set>

#include "engine/dbase/IndexTree.h"

namespace torvek::dbase {

namespace {

using indextree::Change;
using indextree::LeafTree;
using indextree::LeafTreeNode;
using indextree::PagedFile;

// Page numbers in the file count 512-byte pages whatever the block size: with two-page blocks,
// block number 5 starts at byte 2560 and also covers page 6.
constexpr uint64_t kPage = 512;
constexpr uint64_t kTagTable = 544;
// With entries of 32 bytes, 47 tags end the table at byte 544 + 47 * 32 = 2048.
constexpr size_t kMaxTags = 47;
constexpr uint8_t kDescending = 0x08;
constexpr uint8_t kUniqueFormat = 0x40;
// A format byte with a bit outside this mask makes refusal() turn down changes to the tag.
constexpr uint8_t kKnownFormatBits = 0x10 | kDescending | kUniqueFormat;

// What load() takes from one tag's header. A tag with a non-empty `refusal` can still be read and
// searched; only checkChange() stops on it.
struct MdxTag {
    TagInfo info;
    uint32_t headerPage = 0;
    uint8_t format = 0;
    size_t itemLength = 0;
    size_t keysPerBlock = 0;
    std::string refusal;
};

// Gives LeafTree its view of one tag: blocks are decoded and encoded here, taken from and returned
// to the free list, and ordered by the tag's key type. The file and the tag are held by reference,
// so both must stay in place for as long as the tree lives.
class MdxTagTree : public LeafTree {
  public:
    MdxTagTree(PagedFile& file, const MdxTag& tag, size_t blockPages)
        : file_(file), tag_(tag), blockPages_(blockPages), blockBytes_(blockPages * kPage) {}

    // Read from the tag header at each call and never cached, so setRoot() has just the one word
    // to write.
    uint32_t root(Change* change) override { return file_.read32(change, tagHeader()); }

    // The first leaf: down the first children from the root.
    uint32_t firstLeaf(Change& change) {
        LeafTreeNode node = read(&change, root(&change));
        for (int depth = 0; !node.leaf; ++depth) {
            // Damaged child pointers can form a ring, which would keep this descent going for
            // ever; the depth limit ends it.
            if (depth > kMaxDepth) damaged("the tree is deeper than any index can be");
            node = read(&change, node.children.front());
        }
        return node.page;
    }

    // A block with no keys and a zero word at 8 reads as a leaf without entries, which is how an
    // empty tree looks.
    bool empty(Change& change) {
        const LeafTreeNode top = read(&change, root(&change));
        return top.leaf && top.entries.empty();
    }

  protected:
    // Writes the word at 0 only. The second copy at 252 is left to finish(), which decides whether
    // it is to follow.
    void setRoot(Change& change, uint32_t page) override {
        file_.write32(change, tagHeader(), page);
    }

    LeafTreeNode read(Change* change, uint32_t page) override {
        const uint64_t off = uint64_t{page} * kPage;
        // Page 0 is the file header, so it can never be a node. The whole block must lie in the
        // file: with 1024-byte blocks in a file of 10240 bytes, page 18 is the last one accepted.
        if (page == 0 || off + blockBytes_ > file_.size(change))
            damaged("tag " + tag_.info.name + " points to block " + std::to_string(page) +
                    ", outside the file");
        const std::vector<uint8_t> b = file_.read(change, off, blockBytes_);
        const size_t item = tag_.itemLength;
        const uint32_t count = io::le32(b.data());
        // Checked before any item is touched, as the loop below trusts the count for its offsets.
        // The item length cannot be zero here: load() demands at least the key length plus 4.
        if (count > (blockBytes_ - 8) / item)
            damaged("block " + std::to_string(page) + " of tag " + tag_.info.name + " holds " +
                    std::to_string(count) + " keys, more than fit");
        LeafTreeNode node;
        node.page = page;
        node.link = io::le32(b.data() + 4);
        const size_t after = 8 + count * item;
        // The word after the last item tells leaf from interior node. When the items fill the
        // block there is no such word and the node is a leaf: 42 items of 12 bytes in a 512-byte
        // block end at 8 + 504 = 512.
        const uint32_t last = after + 4 <= blockBytes_ ? io::le32(b.data() + after) : 0;
        node.leaf = last == 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = b.data() + 8 + i * item;
            std::string key(reinterpret_cast<const char*>(p + 4), tag_.info.keyLength);
            if (node.leaf) {
                node.entries.push_back({std::move(key), io::le32(p)});
            } else {
                node.children.push_back(io::le32(p));
                node.keys.push_back(std::move(key));
            }
        }
        // The pointer after the last item is the rightmost child, so an interior node has one more
        // child than keys and `children` is never empty, even with a count of 0.
        if (!node.leaf) node.children.push_back(last);
        return node;
    }

    void write(Change& change, const LeafTreeNode& node) override {
        // The zero fill matters: it leaves the zero word after a leaf's last item, by which read()
        // knows it as a leaf, and it pads a key shorter than the key length.
        std::vector<uint8_t> b(blockBytes_, 0);
        const size_t item = tag_.itemLength;
        const size_t count = node.leaf ? node.entries.size() : node.keys.size();
        io::putLe32(b.data(), static_cast<uint32_t>(count));
        io::putLe32(b.data() + 4, node.link);
        for (size_t i = 0; i < count; ++i) {
            uint8_t* p = b.data() + 8 + i * item;
            const std::string& key = node.leaf ? node.entries[i].key : node.keys[i];
            io::putLe32(p, node.leaf ? node.entries[i].record : node.children[i]);
            std::memcpy(p + 4, key.data(), std::min(key.size(), tag_.info.keyLength));
        }
        // There is room for this pointer as long as the node keeps to interiorCapacity(), which
        // sets 4 bytes aside for it.
        if (!node.leaf) io::putLe32(b.data() + 8 + count * item, node.children.back());
        file_.write(change, uint64_t{node.page} * kPage, b.data(), b.size());
    }

    // Takes the first free block if there is one, else a new one at the end. The block itself is
    // not written here; the caller has to write() a node to it.
    uint32_t allocate(Change& change) override {
        uint32_t page = file_.read32(&change, 36);
        if (page != 0) {
            if (uint64_t{page} * kPage + blockBytes_ > file_.size(&change))
                damaged("the free list points outside the file");
            // The head of the list moves to the link stored in the block being taken.
            file_.write32(change, 36, file_.read32(&change, uint64_t{page} * kPage + 4));
        } else {
            page = file_.read32(&change, 32);
            const uint64_t end = (file_.size(&change) + kPage - 1) / kPage;
            // A header that lags behind the real file would hand out pages already in use, so the
            // number is raised to the end of the file, rounded up to a page. With 10300 bytes, a
            // stored 18 becomes 21, and two-page blocks then move the header's word to 23.
            if (page < end) page = static_cast<uint32_t>(end);
            file_.write32(change, 32, page + static_cast<uint32_t>(blockPages_));
        }
        const uint32_t used = file_.read32(&change, tagHeader() + 4);
        // The tag's count is in pages, not blocks, so it changes by the pages of a block.
        file_.write32(change, tagHeader() + 4, used + static_cast<uint32_t>(blockPages_));
        return page;
    }

    // Puts the block at the front of the free list, so the last one released is the first reused.
    // The old head is copied into the block's link before the header's word is replaced; the other
    // way round the rest of the list would be lost.
    void release(Change& change, uint32_t page) override {
        std::vector<uint8_t> b(blockBytes_, 0);
        io::putLe32(b.data() + 4, file_.read32(&change, 36));
        file_.write(change, uint64_t{page} * kPage, b.data(), b.size());
        file_.write32(change, 36, page);
        const uint32_t used = file_.read32(&change, tagHeader() + 4);
        // A count already too small is left alone, as subtracting would wrap it to a huge unsigned
        // number.
        if (used >= blockPages_)
            file_.write32(change, tagHeader() + 4, used - static_cast<uint32_t>(blockPages_));
    }

    // The order must be the one the file's keys are already in, or a descent would take the wrong
    // child. The number formats cannot be ordered as plain bytes, hence a comparison for each.
    int compareKeys(const std::string& a, const std::string& b) const override {
        switch (tag_.info.keyType) {
            case 'N':
            case 'F': return indextree::compareMdxNumbers(a, b);
            case 'D': return indextree::compareDoubles(a, b);
            default: return indextree::compareBytes(a, b);
        }
    }

    // The tag's own limit applies unless fewer items fit. A leaf loses only the 8 bytes at the
    // front: 504 / 12 gives 42 items in a 512-byte block.
    size_t leafCapacity() const override {
        return std::min(tag_.keysPerBlock, (blockBytes_ - 8) / tag_.itemLength);
    }
    // The 12 is the 8 bytes at the front plus the last child pointer: the same block takes 500 /
    // 12 = 41 items as an interior node.
    size_t interiorCapacity() const override {
        return std::min(tag_.keysPerBlock, (blockBytes_ - 12) / tag_.itemLength);
    }

    [[noreturn]] void damaged(const std::string& why) const override { file_.damaged(why); }

  private:
    uint64_t tagHeader() const { return uint64_t{tag_.headerPage} * kPage; }

    PagedFile& file_;
    const MdxTag& tag_;
    size_t blockPages_;
    size_t blockBytes_;
};

// Ties the tags of one file together. load() fills `tags_`, `infos_` and `trees_` with matching
// positions; each insert or remove is checked, has the tag's state noted by touch(), then goes to
// the tag's tree. finish() must follow the last of them within the same change, to bring the
// headers up to date.
class MdxIndex : public IndexFile {
  public:
    MdxIndex(std::unique_ptr<io::RandomRWFile> file, std::string fileName)
        : file_(std::move(file), std::move(fileName)) {
        load();
    }

    IndexFormat format() const override { return IndexFormat::Mdx; }
    const std::vector<TagInfo>& tags() const override { return infos_; }

    std::string maintenanceRefusal(size_t tag) const override { return at(tag).refusal; }

    std::vector<IndexEntry> entries(size_t tag, Change* change) override {
        // Called for its range check alone: it throws before `trees_` is indexed with a bad
        // number.
        at(tag);
        return trees_[tag]->all(change);
    }

    bool contains(Change& change, size_t tag, const std::string& key) override {
        at(tag);
        return trees_[tag]->contains(change, key);
    }

    bool hasEntry(Change& change, size_t tag, const std::string& key, uint32_t record) override {
        at(tag);
        return trees_[tag]->holds(change, {key, record});
    }

    void insert(Change& change, size_t tag, const std::string& key, uint32_t record) override {
        checkChange(tag, key, record);
        // Must come before the tree is changed, since finish() needs the state from before the
        // first change.
        touch(change, tag);
        trees_[tag]->insert(change, {key, record});
    }

    void remove(Change& change, size_t tag, const std::string& key, uint32_t record) override {
        checkChange(tag, key, record);
        touch(change, tag);
        trees_[tag]->remove(change, {key, record});
    }

    void finish(Change& change) override {
        for (const auto& [tag, before] : touched_) {
            const uint64_t header = uint64_t{tags_[tag].headerPage} * kPage;
            MdxTagTree& tree = *trees_[tag];
            // One byte in the file, so it goes from 255 back to 0. It rises once per finish() for
            // a touched tag, however many entries changed.
            uint8_t counter = 0;
            file_.read(&change, header + 20, 1, &counter);
            ++counter;
            file_.write(change, header + 20, &counter, 1);
            const uint8_t hasKeys = tree.empty(change) ? 0 : 1;
            file_.write(change, header + 246, &hasKeys, 1);
            // The first-leaf and root words follow the tree where they did before.
            const uint32_t first = tree.firstLeaf(change);
            // The word is moved only if it named the true first leaf before. If it held 14 and the
            // leaf goes from 14 to 20, it becomes 20; if it held something else, it is kept as
            // found.
            if (before.firstLeafWord == before.firstLeaf && first != before.firstLeaf)
                file_.write32(change, header + 248, first);
            const uint32_t root = tree.root(&change);
            if (before.rootWord == before.root && root != before.root)
                file_.write32(change, header + 252, root);
        }
        // The next change has to take its own snapshot, not compare with this one.
        touched_.clear();

        const std::time_t now =
            std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
#ifdef _WIN32
        // The two platform functions take their arguments in opposite order.
        localtime_s(&local, &now);
#else
        localtime_r(&now, &local);
#endif
        // `tm_year` already counts from 1900 (2024 gives 124), while `tm_mon` starts at 0 and
        // needs the 1 added.
        const uint8_t date[3] = {static_cast<uint8_t>(local.tm_year),
                                 static_cast<uint8_t>(local.tm_mon + 1),
                                 static_cast<uint8_t>(local.tm_mday)};
        file_.write(change, 44, date, 3);
    }

  private:
    // The tree's real root and first leaf beside what the header words at 252 and 248 said of
    // them, so that finish() can tell whether those words were being kept.
    struct Before {
        uint32_t root = 0, rootWord = 0, firstLeaf = 0, firstLeafWord = 0;
    };

    const MdxTag& at(size_t tag) const {
        if (tag >= tags_.size())
            throw io::Error(io::ErrorKind::Refused,
                            file_.name() + " has no tag " + std::to_string(tag));
        return tags_[tag];
    }

    void checkChange(size_t tag, const std::string& key, uint32_t record) const {
        const MdxTag& t = at(tag);
        if (!t.refusal.empty()) throw io::Error(io::ErrorKind::NotSupported, t.refusal);
        // write() would pad or cut a key of another length without a word, so it is turned away
        // here.
        if (key.size() != t.info.keyLength)
            throw io::Error(io::ErrorKind::Refused, "a key of " + std::to_string(key.size()) +
                                                        " bytes for tag " + t.info.name +
                                                        ", whose keys have " +
                                                        std::to_string(t.info.keyLength));
        if (record == 0) throw io::Error(io::ErrorKind::Refused, "record numbers start at 1");
    }

    void touch(Change& change, size_t tag) {
        // Only the first call for a tag counts: by the second the tree may have changed, and a new
        // snapshot would hide a moved root or leaf.
        if (touched_.count(tag)) return;
        const uint64_t header = uint64_t{tags_[tag].headerPage} * kPage;
        Before b;
        b.root = trees_[tag]->root(&change);
        b.firstLeaf = trees_[tag]->firstLeaf(change);
        b.firstLeafWord = file_.read32(&change, header + 248);
        b.rootWord = file_.read32(&change, header + 252);
        touched_[tag] = b;
    }

    // Reads the headers outside any change (null). Each size and offset is checked before it is
    // used to read further; what does not fit ends the opening through damaged().
    void load() {
        const uint64_t size = file_.size(nullptr);
        if (size < kTagTable) file_.damaged("it is too short for an index header");
        const std::vector<uint8_t> h = file_.read(nullptr, 0, kTagTable);
        blockPages_ = io::le16(h.data() + 20);
        const size_t blockBytes = io::le16(h.data() + 22);
        // The two size fields must agree: 2 pages go with 1024 bytes and nothing else.
        if (blockPages_ == 0 || blockPages_ > 64 || blockBytes != blockPages_ * kPage)
            file_.damaged("its block size (" + std::to_string(blockPages_) + " pages, " +
                          std::to_string(blockBytes) + " bytes) is not one an index has");
        const size_t entryLength = h[26];
        const size_t count = io::le16(h.data() + 28);
        // An entry is read up to the key type at 20, so it needs at least 21 bytes. Its length
        // comes from the file and is the step through the table.
        if (entryLength < 21 || count > kMaxTags)
            file_.damaged("its tag table (" + std::to_string(count) + " tags of " +
                          std::to_string(entryLength) + " bytes) is not one an index has");
        const uint64_t tableEnd = kTagTable + count * entryLength;
        if (tableEnd > size) file_.damaged("its tag table runs past the end of the file");
        const std::vector<uint8_t> table =
            count ? file_.read(nullptr, kTagTable, count * entryLength) : std::vector<uint8_t>{};
        // Sized once and for all: the trees made below keep references to these elements, which a
        // later growth of the vector would leave dangling.
        tags_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            MdxTag& t = tags_[i];
            const uint8_t* e = table.data() + i * entryLength;
            t.headerPage = io::le32(e);
            t.info.name = indextree::textAt(e + 4, 11);
            const uint64_t off = uint64_t{t.headerPage} * kPage;
            if (t.headerPage == 0 || off + kPage > size)
                file_.damaged("tag " + t.info.name + " has its header outside the file");
            const size_t headerBytes = static_cast<size_t>(std::min<uint64_t>(1024, size - off));
            std::vector<uint8_t> th = file_.read(nullptr, off, headerBytes);
            // A header close to the end of the file may have fewer than 1024 bytes; the rest reads
            // as zeros, so the fixed offsets up to 762 + 220 stay inside the buffer.
            th.resize(1024, 0);
            t.format = th[8];
            t.info.keyType = static_cast<char>(th[9]);
            t.info.keyLength = io::le16(th.data() + 12);
            t.keysPerBlock = io::le16(th.data() + 14);
            t.itemLength = io::le16(th.data() + 18);
            // Either mark is enough to make the tag unique.
            t.info.unique = th[23] != 0 || (t.format & kUniqueFormat) != 0;
            t.info.descending = (t.format & kDescending) != 0;
            t.info.expression = indextree::textAt(th.data() + 24, 221);
            if (th[245] != 0) t.info.filter = indextree::textAt(th.data() + 762, 220);
            // This keeps every later access inside the block: a key and its 4-byte number fit in
            // an item, and at least one item fits after the 8 bytes at the front.
            if (t.info.keyLength == 0 || t.itemLength < t.info.keyLength + 4 ||
                t.itemLength + 8 > blockBytes)
                file_.damaged("tag " + t.info.name + " has keys of " +
                              std::to_string(t.info.keyLength) + " bytes in items of " +
                              std::to_string(t.itemLength));
            // Not an error at this point: the file still opens, and the reason is given when a
            // change to the tag is asked for.
            t.refusal = refusal(t, blockBytes);
        }
        for (const MdxTag& t : tags_) {
            infos_.push_back(t.info);
            trees_.push_back(std::make_unique<MdxTagTree>(file_, t, blockPages_));
        }
    }

    // The reason a tag cannot be changed, or empty when it can. The first one found is returned.
    std::string refusal(const MdxTag& t, size_t blockBytes) const {
        const std::string tag = "tag " + t.info.name + " of " + file_.name();
        if (t.info.descending)
            return tag +
                   " keeps its keys in descending order, which this program does not maintain";
        if ((t.format & ~kKnownFormatBits) != 0)
            return tag + " has a key format (" + std::to_string(t.format) +
                   ") this program does not know";
        const char type = t.info.keyType;
        // The lengths go with the comparisons in compareKeys(): 12 bytes for a number, 8 for a
        // double. Character keys may have any length.
        const bool known = (type == 'C') ||
                           ((type == 'N' || type == 'F') && t.info.keyLength == 12) ||
                           (type == 'D' && t.info.keyLength == 8);
        if (!known) return tag + " has keys of a type or length this program does not know";
        // Measured with the tighter room of an interior node: in a 512-byte block items of 250
        // bytes just pass (500 / 250 = 2), items of 251 do not.
        if (std::min(t.keysPerBlock, (blockBytes - 12) / t.itemLength) < 2)
            return tag + " has room for fewer than two keys a block";
        return {};
    }

    // Declared before `trees_`, which refer to it, so that it is destroyed after them.
    mutable PagedFile file_;
    size_t blockPages_ = 0;
    std::vector<MdxTag> tags_;
    std::vector<TagInfo> infos_;
    std::vector<std::unique_ptr<MdxTagTree>> trees_;
    // The tags changed since the last finish(), each with its state before the first change.
    std::map<size_t, Before> touched_;
};

}  // namespace

// Takes over the file. The headers are read in the constructor, so a damaged index throws here and
// no object is made.
std::unique_ptr<IndexFile> openMdx(std::unique_ptr<io::RandomRWFile> file, std::string fileName) {
    return std::make_unique<MdxIndex>(std::move(file), std::move(fileName));
}

}  // namespace torvek::dbase
