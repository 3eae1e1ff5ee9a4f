#include "engine/paradox/PrimaryIndex.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "engine/io/Path.h"
#include "engine/io/WriteSession.h"
#include "engine/paradox/BlockChain.h"
#include "engine/paradox/ChangePlan.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

constexpr uint32_t kMaxBlocks = 0xFFFF;

}  // namespace

PrimaryIndex::PrimaryIndex(io::WriteSession& session, const PxHeader& h, const BlockChain& chain)
    : session_(session), h_(h), chain_(chain) {}

// Changes to a keyed table move the index's change counter with the table's, so the index
// file is held under the same exclusive lock for as long as the table is open for writing.
void PrimaryIndex::open(const std::string& indexPath) {
    if (indexPath.empty()) {
        reason_ = "the table's primary index (.PX) is missing";
        return;
    }
    const std::string name = io::fileNameOf(indexPath);
    io::WriteSession::Refused refused;
    auto f = session_.openCompanion(indexPath, refused);
    if (refused != io::WriteSession::Refused::No) {
        reason_ = "its primary index (" + name + ") " + io::WriteSession::describe(refused);
        return;
    }
    file_ = std::move(f);
    uint8_t fixed[kFixedHeaderSize] = {};
    const size_t got = file_->Read(0, sizeof fixed, fixed);
    head_ = PxFixedHeader::parse(fixed);
    // A primary index is file type 1 and holds the key fields' bytes plus six per entry.
    if (got != sizeof fixed || head_.fileType != 1 || head_.recordSize != keyBytes() + 6) {
        file_.reset();
        reason_ = "its primary index (" + name + ") is damaged or belongs to another table";
    }
}

void PrimaryIndex::reread() {
    if (!file_) return;
    uint8_t fixed[kFixedHeaderSize] = {};
    head_ = file_->Read(0, sizeof fixed, fixed) == sizeof fixed ? PxFixedHeader::parse(fixed)
                                                                : PxFixedHeader{};
}

// Adding, removing or moving a record of a keyed table reshapes its blocks and with them
// the primary index. Where a record goes is decided by the table's key order; a key whose
// place that order cannot tell for sure is refused when it is posted (keyPosition).
std::string PrimaryIndex::refusal(ChangeKind kind) const {
    std::string what;
    switch (kind) {
        case ChangeKind::Insert:
        case ChangeKind::Append: what = "adding records to this keyed table"; break;
        case ChangeKind::Delete: what = "deleting records of this keyed table"; break;
        case ChangeKind::Update: what = "changing the key fields of a record of this table"; break;
    }
    // A protected table's index is scrambled with the table's key or, as other programs
    // often leave it, plain; scrambled with another key it cannot be the table's.
    const uint32_t key = scramblingKey();
    if (key != 0 && key != h_.key)
        return what +
               " is not supported: its primary index (.PX) is scrambled with "
               "another password than the table";
    return {};
}

uint32_t PrimaryIndex::scramblingKey() const { return head_.encryption; }

size_t PrimaryIndex::keyBytes() const {
    if (h_.keyFields <= 0) return 0;
    const PxField& last = h_.fields[static_cast<size_t>(h_.keyFields - 1)];
    return static_cast<size_t>(last.offset + last.width);
}

// The first position whose key is not below `rec`'s; `found` tells whether it is equal.
uint32_t PrimaryIndex::keyPosition(const std::vector<uint8_t>& rec, bool& found) const {
    const size_t kb = keyBytes();
    std::vector<uint8_t> stored(h_.recordSize);
    uint32_t lo = 0, hi = chain_.count();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        chain_.readRecord(mid, stored.data());
        if (std::memcmp(stored.data(), rec.data(), kb) != 0 &&
            order_.compare(stored.data(), rec.data()) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    found = false;
    if (lo < chain_.count()) {
        chain_.readRecord(lo, stored.data());
        found = std::memcmp(stored.data(), rec.data(), kb) == 0;
    }
    if (found || order_.confirmed()) return lo;
    // Every order the driver may have must put the key between its neighbours.
    bool sure = lo == chain_.count() || order_.surelyBefore(rec.data(), stored.data());
    if (sure && lo > 0) {
        chain_.readRecord(lo - 1, stored.data());
        sure = order_.surelyBefore(stored.data(), rec.data());
    }
    if (!sure)
        throw EDatabaseError("the record's place in this keyed table cannot be told: " +
                             order_.ambiguity());
    return lo;
}

bool PrimaryIndex::changesKey(uint32_t pos, const std::vector<uint8_t>& rec) const {
    const size_t kb = keyBytes();
    if (kb == 0) return false;
    std::vector<uint8_t> stored(h_.recordSize);
    chain_.readRecord(pos, stored.data());
    return rec.size() < kb || std::memcmp(rec.data(), stored.data(), kb) != 0;
}

// The first key of chain block `ci` as the change leaves it.
std::vector<uint8_t> PrimaryIndex::firstKey(const ChangePlan& plan, size_t ci) const {
    std::vector<uint8_t> key(keyBytes());
    auto it = plan.blocks.find(plan.chainBlock[ci]);
    if (it != plan.blocks.end()) {
        std::memcpy(key.data(), it->second.data.data() + kBlockHeaderSize, key.size());
    } else if (h_.key != 0) {
        // A protected table's blocks are scrambled on disk: the key is taken from the block
        // as it reads, never from its scrambled bytes.
        std::vector<uint8_t> block(chain_.blockSize());
        chain_.loadBlock(plan.chainBlock[ci], block.data());
        std::memcpy(key.data(), block.data() + kBlockHeaderSize, key.size());
    } else {
        session_.file().ReadExact(chain_.blockOffset(plan.chainBlock[ci]) + kBlockHeaderSize,
                                  key.size(), key.data());
    }
    return key;
}

// When the chain keeps the same blocks in the same order, only the entries of blocks whose
// count or first key changed move, with the entries above them: the index keeps the layout
// it has, which is the one the program that made it chose. One block added to the chain
// after another (a split, an append) gains an entry after that block's, and one block
// taken out loses its entry, where the leaf holding it has room and keeps an entry. Any
// other change of the chain, or an index that does not describe the table as this object
// knows it, means building it again.
void PrimaryIndex::update(ChangePlan& plan) const {
    if (!file_) throw EDatabaseError("changing this keyed table is not possible: " + reason_);
    if (!patch(plan)) rebuild(plan);
}

bool PrimaryIndex::patch(ChangePlan& plan) const {
    plan.indexPatches.clear();
    plan.indexEntriesAdded = 0;
    const auto& oldBlocks = chain_.blocks();
    const auto& newBlocks = plan.chainBlock;
    if (plan.chainCount.size() != newBlocks.size()) return false;
    for (uint16_t c : plan.chainCount)
        if (c == 0) return false;
    // Where the one block added or taken out stands in the chain (new and old numbering).
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t added = kNone, removed = kNone;
    auto sameFrom = [](const std::vector<uint16_t>& a, size_t i, const std::vector<uint16_t>& b,
                       size_t j) {
        return a.size() - i == b.size() - j &&
               std::equal(a.begin() + static_cast<ptrdiff_t>(i), a.end(),
                          b.begin() + static_cast<ptrdiff_t>(j));
    };
    if (newBlocks.size() != oldBlocks.size()) {
        const bool grows = newBlocks.size() == oldBlocks.size() + 1;
        if (!grows && newBlocks.size() + 1 != oldBlocks.size()) return false;
        size_t p = 0;
        while (p < newBlocks.size() && p < oldBlocks.size() && newBlocks[p] == oldBlocks[p]) ++p;
        if (grows) {
            // Only after a block: before the first there is no entry to follow.
            if (p == 0 || !sameFrom(newBlocks, p + 1, oldBlocks, p)) return false;
            added = p;
        } else {
            if (!sameFrom(newBlocks, p, oldBlocks, p + 1)) return false;
            removed = p;
        }
    } else if (newBlocks != oldBlocks) {
        return false;
    }
    const size_t ers = head_.recordSize, kb = keyBytes();
    const uint64_t headerSize = head_.headerSize;
    const size_t bs = head_.blockSize();
    const uint32_t pxBlocks = head_.fileBlocks;
    const int levels = head_.indexLevels;
    if (ers != kb + 6 || bs <= kBlockHeaderSize || levels < 1 || levels > 16) return false;
    const size_t capacity = (bs - kBlockHeaderSize) / ers;
    // A block as stored, and as it will be; both plain. `raw` keeps the stored bytes of a
    // scrambled index, against which the change's bytes are told apart.
    std::map<uint32_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> loaded;
    std::map<uint32_t, std::vector<uint8_t>> raw;
    const uint32_t key = scramblingKey();
    size_t leaf = 0, newLeaf = 0;  // the next leaf entry in the old and the new chain
    bool ok = true;
    // The places in the old chain of the blocks the change touches, in order.
    std::vector<size_t> touchedAt;
    for (const auto& [blockNo, block] : plan.blocks) {
        auto it = std::find(oldBlocks.begin(), oldBlocks.end(), blockNo);
        if (it != oldBlocks.end()) touchedAt.push_back(static_cast<size_t>(it - oldBlocks.begin()));
    }
    if (removed != kNone) touchedAt.push_back(removed);
    if (added != kNone) touchedAt.push_back(added - 1);
    std::sort(touchedAt.begin(), touchedAt.end());
    // Returns the block's first key and the sum of its counts, as they will be.
    std::function<std::pair<std::vector<uint8_t>, uint32_t>(uint32_t, int)> visit =
        [&](uint32_t blockNo, int level) -> std::pair<std::vector<uint8_t>, uint32_t> {
        if (!ok || blockNo == 0 || blockNo > pxBlocks || loaded.count(blockNo)) {
            ok = false;
            return {};
        }
        auto& [old, now] = loaded[blockNo];
        old.resize(bs);
        if (file_->Read(headerSize + uint64_t{blockNo - 1} * bs, bs, old.data()) != bs) {
            ok = false;
            return {};
        }
        if (key != 0) {
            raw[blockNo] = old;
            decryptDataBlock(old.data(), old.size(), key, blockNo);
        }
        now = old;
        const int add = static_cast<int16_t>(le16(now.data() + 4));
        if (add < 0 || add % static_cast<int>(ers) != 0 ||
            static_cast<size_t>(add) / ers + 1 > capacity) {
            ok = false;
            return {};
        }
        size_t n = static_cast<size_t>(add) / ers + 1;
        std::vector<uint8_t> first;
        uint32_t total = 0;
        uint8_t* const entries = now.data() + kBlockHeaderSize;
        for (size_t j = 0; j < n && ok; ++j) {
            uint8_t* e = entries + j * ers;
            const uint32_t child = sortableShort(e + kb);
            std::vector<uint8_t> entryKey;
            uint32_t count = 0;
            if (level == 1) {
                if (leaf >= oldBlocks.size() || child != oldBlocks[leaf] ||
                    sortableShort(e + kb + 2) != chain_.counts()[leaf]) {
                    ok = false;
                    break;
                }
                if (leaf == removed) {
                    // The block left the chain: its entry goes; a leaf keeps at least one.
                    ++leaf;
                    if (n == 1) {
                        ok = false;
                        break;
                    }
                    std::memmove(e, e + ers, (n - j - 1) * ers);
                    --n;
                    --j;
                    --plan.indexEntriesAdded;
                    continue;
                }
                // A block the change does not touch keeps its first key: the entry's own.
                if (plan.blocks.count(child))
                    entryKey = firstKey(plan, newLeaf);
                else
                    entryKey.assign(e, e + kb);
                count = plan.chainCount[newLeaf];
                ++leaf;
                ++newLeaf;
                if (newLeaf == added) {
                    // The new block follows this one: its entry follows this entry.
                    if (n + 1 > capacity) {
                        ok = false;
                        break;
                    }
                    std::memmove(e + 2 * ers, e + ers, (n - j - 1) * ers);
                    ++n;
                    uint8_t* ne = e + ers;
                    const std::vector<uint8_t> newKey = firstKey(plan, newLeaf);
                    std::memcpy(ne, newKey.data(), kb);
                    putSortableShort(ne + kb, newBlocks[newLeaf]);
                    putSortableShort(ne + kb + 2, plan.chainCount[newLeaf]);
                    putSortableShort(ne + kb + 4, 0);
                    total += plan.chainCount[newLeaf];
                    ++newLeaf;
                    ++plan.indexEntriesAdded;
                    std::memcpy(e, entryKey.data(), kb);
                    putSortableShort(e + kb + 2, count);
                    if (j == 0) first = entryKey;
                    total += count;
                    ++j;  // past the new entry
                    continue;
                }
            } else {
                // A subtree none of whose table blocks the change touches keeps its entry:
                // its table blocks are the next ones of the chain whose records add up to
                // its count, and are passed over unread.
                const uint32_t stored = sortableShort(e + kb + 2);
                size_t end = leaf;
                uint32_t sum = 0;
                const auto& counts = chain_.counts();
                while (end < oldBlocks.size() && sum < stored) sum += counts[end++];
                const auto next = std::lower_bound(touchedAt.begin(), touchedAt.end(), leaf);
                const bool touched = next != touchedAt.end() && *next < end;
                if (sum == stored && stored > 0 && !touched) {
                    entryKey.assign(e, e + kb);
                    count = stored;
                    newLeaf += end - leaf;
                    leaf = end;
                    if (j == 0) first = entryKey;
                    total += count;
                    continue;
                }
                std::tie(entryKey, count) = visit(child, level - 1);
                if (!ok || count > 0x7FFF) {
                    ok = false;
                    break;
                }
            }
            std::memcpy(e, entryKey.data(), kb);
            putSortableShort(e + kb + 2, count);
            if (j == 0) first = entryKey;
            total += count;
        }
        if (n == 0) ok = false;
        if (!ok) return {};
        putLe16(now.data() + 4, static_cast<uint16_t>(static_cast<int>((n - 1) * ers)));
        return {first, total};
    };
    visit(head_.indexRoot, levels);
    if (!ok || leaf != oldBlocks.size() || newLeaf != newBlocks.size()) return false;
    for (auto& [blockNo, pair] : loaded) {
        auto& [old, now] = pair;
        if (key != 0) {
            old = raw[blockNo];
            encryptDataBlock(now.data(), now.size(), key, blockNo);
        }
        size_t lo = 0, hi = bs;
        while (lo < bs && old[lo] == now[lo]) ++lo;
        if (lo == bs) continue;
        while (hi > lo && old[hi - 1] == now[hi - 1]) --hi;
        plan.indexPatches.push_back(
            {headerSize + uint64_t{blockNo - 1} * bs + lo,
             std::vector<uint8_t>(now.begin() + static_cast<ptrdiff_t>(lo),
                                  now.begin() + static_cast<ptrdiff_t>(hi))});
    }
    return true;
}

// The primary index built again from the chain as it will be: one leaf entry per data
// block (its first key, its number, its records), upper levels until one block holds
// them all. The root is block 1, each level below follows the one above it and the
// leaves come last, all blocks chained in file order: a layout the indexes other
// programs build have, and the one readers that take the first block for the root
// expect. Blocks are filled to three quarters of their capacity (other programs fill
// them to one entry below it, or whole), so that blocks the table gains later find room
// for their entries in the leaves and the index is patched, not built again: building it
// whole costs a read of each data block's first key.
void PrimaryIndex::rebuild(ChangePlan& plan) const {
    const size_t ers = head_.recordSize;
    const size_t kb = keyBytes();
    const size_t bs = head_.blockSize();
    const size_t capacity = bs > kBlockHeaderSize ? (bs - kBlockHeaderSize) / ers : 0;
    const size_t fill = capacity > 7 ? capacity * 3 / 4 : (capacity > 2 ? capacity - 1 : capacity);
    if (ers != kb + 6 || fill < 2)
        throw EDatabaseError("the primary index (.PX) has a layout this program cannot rebuild");

    struct Entry {
        std::vector<uint8_t> key;
        uint32_t child;  // a data block (leaves) or the index of a block of the level below
        uint32_t count;
    };
    // levels[0] are the leaf entries; levels[k] has one entry per block of levels[k - 1].
    std::vector<std::vector<Entry>> levels(1);
    for (size_t i = 0; i < plan.chainBlock.size(); ++i) {
        if (plan.chainCount[i] == 0) continue;  // the empty first block of an empty table
        levels[0].push_back({firstKey(plan, i), plan.chainBlock[i], plan.chainCount[i]});
    }
    auto blocksOf = [&](size_t entries) { return (entries + fill - 1) / fill; };
    if (levels[0].empty()) levels.clear();
    while (!levels.empty() && blocksOf(levels.back().size()) > 1) {
        const std::vector<Entry>& below = levels.back();
        std::vector<Entry> up;
        for (size_t i = 0; i < below.size(); i += fill) {
            uint32_t sum = 0;
            for (size_t j = i; j < std::min(below.size(), i + fill); ++j) sum += below[j].count;
            // An upper entry's count is a signed 16-bit number.
            if (sum > 0x7FFF)
                throw EDatabaseError(
                    "the table has too many records for its primary index (.PX) "
                    "to count them");
            up.push_back({below[i].key, static_cast<uint32_t>(i / fill), sum});
        }
        levels.push_back(std::move(up));
    }
    // Block numbers: the root first, then each level below it in order.
    std::vector<uint32_t> firstBlockOf(levels.size());
    uint32_t blocks = 0, entries = 0;
    for (size_t k = levels.size(); k-- > 0;) {
        firstBlockOf[k] = blocks + 1;
        blocks += static_cast<uint32_t>(blocksOf(levels[k].size()));
        entries += static_cast<uint32_t>(levels[k].size());
        if (blocks >= kMaxBlocks)
            throw EDatabaseError("the primary index (.PX) would be too large");
    }

    std::vector<uint8_t>& out = plan.indexBlocks;
    out.assign(size_t{blocks} * bs, 0);
    for (size_t k = 0; k < levels.size(); ++k) {
        const std::vector<Entry>& level = levels[k];
        for (size_t i = 0; i < level.size(); i += fill) {
            const size_t m = std::min(fill, level.size() - i);
            const uint32_t blockNo = firstBlockOf[k] + static_cast<uint32_t>(i / fill);
            uint8_t* b = out.data() + size_t{blockNo - 1} * bs;
            putLe16(b + 4, static_cast<uint16_t>(static_cast<int>((m - 1) * ers)));
            for (size_t j = 0; j < m; ++j) {
                const Entry& e = level[i + j];
                uint8_t* p = b + kBlockHeaderSize + j * ers;
                std::memcpy(p, e.key.data(), kb);
                putSortableShort(p + kb, k == 0 ? e.child : firstBlockOf[k - 1] + e.child);
                putSortableShort(p + kb + 2, e.count);
                putSortableShort(p + kb + 4, 0);
            }
        }
    }
    const uint32_t root = 1;
    const uint32_t key = scramblingKey();
    for (uint32_t n = 1; n <= blocks; ++n) {
        uint8_t* b = out.data() + size_t{n - 1} * bs;
        putLe16(b, n < blocks ? n + 1 : 0);
        putLe16(b + 2, n - 1);
        if (key != 0) encryptDataBlock(b, bs, key, n);
    }
    // The file holds just these blocks, as every index the other programs write does (a
    // reader may take every block after the first for a leaf): a shorter index is cut,
    // under the journal like any other change.
    plan.indexRebuilt = true;
    plan.indexHead = head_;
    PxFixedHeader& h = plan.indexHead;
    h.numRecords = static_cast<uint32_t>(entries);
    h.usedBlocks = static_cast<uint16_t>(blocks);
    h.fileBlocks = static_cast<uint16_t>(blocks);
    h.firstBlock = static_cast<uint16_t>(blocks ? 1 : 0);
    h.lastBlock = static_cast<uint16_t>(blocks);
    h.indexRoot = static_cast<uint16_t>(root);
    h.indexLevels = static_cast<uint8_t>(levels.size());
    h.maxBlocks = static_cast<uint16_t>(blocks);
    h.firstFreeBlock = 0;
}

PxFixedHeader PrimaryIndex::headAfter(const ChangePlan& plan) const {
    // The index's counter moves with the table's: other programs compare the two to decide
    // whether the index is out of date. A difference found at open is kept, never repaired.
    PxFixedHeader head = plan.indexRebuilt ? plan.indexHead : head_;
    if (!plan.indexRebuilt && plan.indexEntriesAdded != 0)
        head.numRecords =
            static_cast<uint32_t>(static_cast<int64_t>(head.numRecords) + plan.indexEntriesAdded);
    if (file_) ++head.indexChangeCount;
    return head;
}

void PrimaryIndex::write(const ChangePlan& plan, const PxFixedHeader& head,
                         io::Journal::Change& change) const {
    const auto bytes = head.bytes();
    if (plan.indexRebuilt) {
        const uint64_t headerSize = head.headerSize;
        if (!plan.indexBlocks.empty())
            change.Write(*file_, headerSize, plan.indexBlocks.data(), plan.indexBlocks.size());
        const uint64_t size = headerSize + plan.indexBlocks.size();
        if (file_->Size() > size) change.Truncate(*file_, size);
        change.Write(*file_, 0, bytes.data(), bytes.size());
    } else if (file_) {
        for (const auto& [off, patch] : plan.indexPatches)
            change.Write(*file_, off, patch.data(), patch.size());
        // Only the entry count and the change counter move.
        change.Write(*file_, PxAt::numRecords, bytes.data() + PxAt::numRecords, 4);
        change.Write(*file_, PxAt::indexChangeCount, bytes.data() + PxAt::indexChangeCount, 1);
    }
}

}  // namespace torvek::paradox
