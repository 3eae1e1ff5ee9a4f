// Changing a Paradox table in place. Every change is planned on copies of the blocks it
// touches, then written as one journalled change; the table's memory of its chain and
// header is brought up to date only after the change is durable, so a failure leaves
// both the files and this object as they were (or the object broken, see checkUsable).
#include <algorithm>
#include <cstring>
#include <map>

#include "engine/codepage/CodePage.h"
#include "engine/io/Path.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCompanions.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/paradox/ParadoxEncode.h"
#include "engine/paradox/ParadoxTable.h"
#include "engine/paradox/ParadoxValues.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

constexpr uint32_t kMaxBlocks = 0xFFFF;

}  // namespace

// --- opening -------------------------------------------------------------------------

// The lock files of the program that made the tables are never written by us; one that
// another process holds locked means that program is using tables in this folder.
std::string ParadoxTable::lockFileHolder() {
    for (const char* name : {"PDOXUSRS.LCK", "PARADOX.LCK", "pdoxusrs.lck", "paradox.lck"}) {
        const std::string p = io::besidePath(path_, name);
        if (!fs_->Exists(p) || !fs_->IsWritable(p)) continue;
        try {
            auto f = fs_->Open(p, true);
            if (!f->TryLock(true))
                return "the table is in use by another program (" + std::string(name) + " is held)";
        } catch (const io::Error&) {
            // A lock file we cannot open says nothing about who uses it.
        }
    }
    return {};
}

ParadoxTable::~ParadoxTable() = default;

void ParadoxTable::checkUsable() const { session_->checkUsable(); }

// --- refusals ------------------------------------------------------------------------

std::string ParadoxTable::writeRefusal() const {
    return refusalOf(*session_, info_, [this]() -> std::string {
        if (h_.keyed() && !index_.problem().empty())
            return "changing this keyed table is not possible: " + index_.problem();
        for (const auto& ix : secondary_)
            if (!ix.problem.empty())
                return "the table has a secondary index (" + ix.name +
                       ") that this program cannot read (" + ix.problem +
                       "), so it cannot tell which changes would leave it out of date";
        return chain_.walkError();
    });
}

std::string ParadoxTable::changeRefusal(ChangeKind kind, uint32_t pos,
                                        const RecordEdit* edit) const {
    if (std::string why = writeRefusal(); !why.empty()) return why;
    if ((kind == ChangeKind::Insert || kind == ChangeKind::Append) &&
        h_.numRecords != chain_.count())
        return "the table's record count is inconsistent";
    if (std::string why = secondaryRefusal(kind, pos, edit ? &edit->rec : nullptr); !why.empty())
        return why;
    if (h_.keyed() && kind != ChangeKind::Update)
        if (std::string why = index_.refusal(kind); !why.empty()) return why;
    if (!edit) return blobs_.refusal(kind, pos, nullptr);
    if (h_.keyed() && kind == ChangeKind::Update && pos < chain_.count() &&
        edit->rec.size() == h_.recordSize && index_.changesKey(pos, edit->rec))
        if (std::string why = index_.refusal(kind); !why.empty()) return why;
    if (std::string why = blobs_.refusal(kind, pos, edit); !why.empty()) return why;
    return {};
}

// The secondary indexes hold, for every record, the fields they cover and where the
// record is. The maintained ones are kept up to date with every change. A non-maintained
// one is by its nature left out of date by changes: the program that uses it finds it so
// (the table's change counter has moved on) and rebuilds it first, as a non-maintained
// index found with fewer entries than its table has records shows. For any other, only
// the changes that leave all of that as it is are made: a record changed in place in
// fields the index does not hold.
std::string ParadoxTable::secondaryRefusal(ChangeKind kind, uint32_t pos,
                                           const std::vector<uint8_t>* rec) const {
    // A maintained index with no problem is kept by a SecondaryTree (ParadoxTable's open).
    auto kept = [](const SecondaryIndex& ix) {
        return (ix.maintained || ix.nonMaintained) && ix.problem.empty();
    };
    const SecondaryIndex* firstOther = nullptr;
    for (const auto& ix : secondary_)
        if (!kept(ix)) {
            firstOther = &ix;
            break;
        }
    if (!firstOther) return {};
    const std::string& first = firstOther->name;
    switch (kind) {
        case ChangeKind::Insert:
        case ChangeKind::Append:
            return "records cannot be added to this table: its secondary index (" + first +
                   ") would be out of date, and this program cannot rebuild it";
        case ChangeKind::Delete:
            return "records cannot be deleted from this table: its secondary index (" + first +
                   ") would be out of date, and this program cannot rebuild it";
        case ChangeKind::Update: break;
    }
    if (!rec || rec->size() != h_.recordSize || pos >= chain_.count()) return {};
    std::vector<uint8_t> stored(h_.recordSize);
    chain_.readRecord(pos, stored.data());
    for (const auto& ix : secondary_)
        for (int field : kept(ix) ? std::vector<int>{} : ix.fields) {
            const PxField& f = h_.fields[static_cast<size_t>(field)];
            const auto at = static_cast<size_t>(f.offset);
            if (std::memcmp(stored.data() + at, rec->data() + at, static_cast<size_t>(f.width)) !=
                0)
                return "field '" + toUtf8(defs_[static_cast<size_t>(field)].name) +
                       "' cannot be changed: the table's secondary index (" + ix.name +
                       ") holds it, and this program cannot rebuild that index";
        }
    return {};
}

// --- building records ----------------------------------------------------------------

void ParadoxTable::blankRecord(RecordEdit& e) const {
    e.rec.assign(h_.recordSize, 0);
    for (const auto& f : h_.fields)
        if (f.type == pxBcd) pxPutBlankBcd(f, e.rec.data() + f.offset);
    e.blobs.clear();
}

void ParadoxTable::setValue(RecordEdit& e, int field, const Value& v) {
    checkUsable();
    const PxField& f = h_.fields.at(static_cast<size_t>(field));
    const std::string name = toUtf8(defs_[static_cast<size_t>(field)].name);
    if (e.rec.size() != h_.recordSize) throw EDatabaseError("the record being edited is invalid");
    if (f.type == pxAutoInc)
        throw EDatabaseError("Field '" + name + "' is numbered by the table and cannot be changed");
    if (pxIsBlobType(f.type)) {
        // Kept as the bytes to store until the record is posted.
        Value stored = v;
        if (f.type == pxMemo && v.kind == ValueKind::Text) {
            std::string bytes;
            char16_t bad = 0;
            if (!cp_->encode(v.text, bytes, &bad)) {
                // The alpha encoder words the refusal, naming the character.
                PxField probe{pxAlpha, 255, 255, 0, {}};
                std::vector<uint8_t> scratch(255);
                pxStoreValue(probe, name, Value::ofText(std::u16string(1, bad)), *cp_,
                             scratch.data());
            }
            stored = Value::ofBytes(std::move(bytes));
        } else if (!v.isNull() && v.kind != ValueKind::Bytes) {
            throw EDatabaseError("Field '" + name + "': bytes are required");
        }
        if (stored.kind == ValueKind::Bytes && stored.bytes.empty()) stored = Value::null();
        e.blobs[field] = std::move(stored);
        return;
    }
    pxStoreValue(f, name, v, *cp_, e.rec.data());
}

// The record as it will be stored (its blob fields are then placed by BlobPlacement), a new
// record's autoincrement field numbered (the header in `head` takes the number).
std::string ParadoxTable::prepareRecord(const RecordEdit& e, std::vector<uint8_t>& rec, bool isNew,
                                        PxFixedHeader& head) const {
    if (e.rec.size() != h_.recordSize) return "the record being edited is invalid";
    rec = e.rec;  // blob values are placed by BlobPlacement
    if (isNew) {
        for (const auto& f : h_.fields) {
            if (f.type != pxAutoInc) continue;
            const uint32_t next = head.autoInc + 1;
            if (next > 0x7FFFFFFF) return "the table has run out of autoincrement numbers";
            pxPutSortableInt(next, rec.data() + f.offset, 4);
            head.autoInc = next;
        }
    }
    return {};
}

// --- the checks before every change --------------------------------------------------

io::Journal::Change ParadoxTable::beginChange() {
    checkUsable();
    if (std::string why = writeRefusal(); !why.empty()) throw EDatabaseError(why);
    // Another program may have written the table without our lock (or before we took it):
    // the session refuses the change, after the table is read again, unless the headers on
    // disk are still the ones this object knows.
    return session_->begin([this] { reload(); });
}

bool ParadoxTable::refresh() {
    checkUsable();
    // A table shown as its journal's playback would leave it follows that journal first.
    const bool journalMoved = session_->followJournal();
    std::vector<uint8_t> now(kFixedHeaderSize);
    if (!journalMoved && file().Read(0, now.size(), now.data()) == now.size() &&
        h_.sameAs(now.data()) && file().Size() == chain_.fileSize())
        return false;
    reload();
    return true;
}

// Forgets everything read from the files and starts again from the header.
void ParadoxTable::reload() {
    const uint64_t fileSize = file().Size();
    readHeader(fileSize);
    index_.reread();
    for (auto& t : trees_) t->reread();
    chain_.forget();  // nothing read of the chain holds while the blob file is opened again
    blobs_.reread();
    chain_.start(fileSize);
    info_.physicalRecords = chain_.count();
    session_->rememberFiles();
}

// --- the changes ---------------------------------------------------------------------

uint32_t ParadoxTable::update(uint32_t pos, const RecordEdit& e) {
    io::Journal::Change change = beginChange();
    if (pos >= chain_.count()) throw EDatabaseError("the record to change no longer exists");
    ChangePlan plan;
    plan.head = h_.fixed();
    std::vector<uint8_t> rec;
    if (std::string why = prepareRecord(e, rec, false, plan.head); !why.empty())
        throw EDatabaseError(why);
    if (std::string why = secondaryRefusal(ChangeKind::Update, pos, &rec); !why.empty())
        throw EDatabaseError(why);
    if (blobs_.hasFile()) {
        std::vector<uint8_t> old(h_.recordSize);
        readRecord(pos, old.data());
        blobs_.place(plan.blob, e, rec, old.data());
    }
    if (h_.keyed() && index_.changesKey(pos, rec)) {
        // A new key is a delete and an insert at the key's place, in one change.
        if (std::string why = index_.refusal(ChangeKind::Update); !why.empty())
            throw EDatabaseError(why);
        chain_.walkAll();
        bool found = false;
        const uint32_t at = index_.keyPosition(rec, found);
        if (found) throw EDatabaseError("Key violation");
        startStructural(plan);
        removeIn(plan, pos);
        const uint32_t to = at > pos ? at - 1 : at;
        insertIn(plan, to, rec);
        index_.update(plan);
        commit(plan, change);
        return to;
    }
    uint32_t blockNo = 0;
    size_t slot = 0;
    chain_.locate(pos, blockNo, slot);
    auto& b = plan.block(chain_, blockNo);
    const size_t at = kBlockHeaderSize + slot * h_.recordSize;
    std::memcpy(b.data.data() + at, rec.data(), rec.size());
    b.touch(at, at + rec.size());
    commit(plan, change);
    return pos;
}

uint32_t ParadoxTable::insert(uint32_t pos, const RecordEdit& e) {
    io::Journal::Change change = beginChange();
    return insertAt(change, std::min(pos, chain_.count()), e);
}

uint32_t ParadoxTable::append(const RecordEdit& e) {
    io::Journal::Change change = beginChange();
    return insertAt(change, chain_.count(), e);
}

uint32_t ParadoxTable::allocateBlock(ChangePlan& plan) {
    PxFixedHeader& head = plan.head;
    uint32_t blockNo = head.firstFreeBlock;
    const uint32_t fileBlocks = head.fileBlocks;
    if (blockNo != 0) {
        // The head of the free list; its first word links the rest.
        if (blockNo > fileBlocks || chain_.blockOffset(blockNo) >= chain_.fileSize() ||
            std::find(plan.chainBlock.begin(), plan.chainBlock.end(), blockNo) !=
                plan.chainBlock.end())
            throw CorruptTable(path_ + ": the list of free blocks is damaged (block " +
                               std::to_string(blockNo) + ")");
        auto& b = plan.block(chain_, blockNo);
        head.firstFreeBlock = le16(b.data.data());
    } else {
        if (fileBlocks >= kMaxBlocks)
            throw EDatabaseError("the table is full: it cannot have more than 65535 blocks");
        // The new block goes after the last one. A header that counts fewer or more blocks
        // than the file holds, or fewer than its chain uses, would put it over a block in
        // use or leave a hole: such a table gets no new block.
        const uint32_t chainMax =
            plan.chainBlock.empty()
                ? 0
                : *std::max_element(plan.chainBlock.begin(), plan.chainBlock.end());
        const uint32_t counted = h_.fileBlocks;  // before this change
        if (counted != chain_.physicalBlocks() || chainMax > fileBlocks)
            throw CorruptTable(
                path_ + ": the table's header counts " + std::to_string(counted) +
                " blocks, but the file holds " + std::to_string(chain_.physicalBlocks()) +
                (chainMax > fileBlocks ? " and its chain uses block " + std::to_string(chainMax)
                                       : "") +
                "; no block can be added to it");
        blockNo = fileBlocks + 1;
        head.fileBlocks = static_cast<uint16_t>(blockNo);
        head.maxBlocks = head.fileBlocks;  // kept equal to the block count, as other writers do
        plan.blocks[blockNo].data.assign(h_.blockSize(), 0);
    }
    ++head.usedBlocks;
    auto& b = plan.blocks[blockNo];
    std::fill(b.data.begin(), b.data.end(), 0);
    b.touch(0, b.data.size());
    return blockNo;
}

void ParadoxTable::freeBlock(ChangePlan& plan, uint32_t blockNo) {
    PxFixedHeader& head = plan.head;
    auto& b = plan.block(chain_, blockNo);
    putLe16(b.data.data(), head.firstFreeBlock);
    putLe16(b.data.data() + 4, static_cast<uint16_t>(-static_cast<int>(h_.recordSize)));
    b.touch(0, kBlockHeaderSize);
    head.firstFreeBlock = static_cast<uint16_t>(blockNo);
    --head.usedBlocks;
}

void ParadoxTable::startStructural(ChangePlan& plan) {
    plan.structural = true;
    plan.chainBlock = chain_.blocks();
    plan.chainCount = chain_.counts();
    plan.count = chain_.count();
}

uint32_t ParadoxTable::insertAt(io::Journal::Change& change, uint32_t pos, const RecordEdit& e) {
    if (std::string why = secondaryRefusal(ChangeKind::Insert, pos, nullptr); !why.empty())
        throw EDatabaseError(why);
    if (h_.keyed())
        if (std::string why = index_.refusal(ChangeKind::Insert); !why.empty())
            throw EDatabaseError(why);
    chain_.walkAll();
    ChangePlan plan;
    plan.head = h_.fixed();
    startStructural(plan);
    std::vector<uint8_t> rec;
    if (std::string why = prepareRecord(e, rec, true, plan.head); !why.empty())
        throw EDatabaseError(why);
    if (blobs_.hasFile()) blobs_.place(plan.blob, e, rec, nullptr);
    if (h_.keyed()) {
        // The record's place is its key's, wherever it was asked for.
        bool found = false;
        pos = index_.keyPosition(rec, found);
        if (found) throw EDatabaseError("Key violation");
    }
    insertIn(plan, pos, rec);
    if (h_.keyed()) index_.update(plan);
    commit(plan, change);
    return pos;
}

void ParadoxTable::insertIn(ChangePlan& plan, uint32_t pos, const std::vector<uint8_t>& rec) {
    const size_t rs = h_.recordSize;
    auto recAt = [&](ChangePlan::Block& b, size_t slot) {
        return b.data.data() + kBlockHeaderSize + slot * rs;
    };
    auto setCount = [&](ChangePlan::Block& b, size_t n) {
        putLe16(b.data.data() + 4,
                static_cast<uint16_t>(static_cast<int>(n) * static_cast<int>(rs) -
                                      static_cast<int>(rs)));
        b.touch(0, kBlockHeaderSize);
    };

    if (plan.chainBlock.empty()) {
        const uint32_t nb = allocateBlock(plan);
        auto& b = plan.blocks[nb];
        std::memcpy(recAt(b, 0), rec.data(), rs);
        setCount(b, 1);
        plan.head.firstBlock = static_cast<uint16_t>(nb);
        plan.head.lastBlock = static_cast<uint16_t>(nb);
        plan.chainBlock = {static_cast<uint16_t>(nb)};
        plan.chainCount = {1};
    } else {
        // The block and slot the record goes to.
        size_t ci;
        size_t slot;
        if (pos >= plan.count) {
            ci = plan.chainBlock.size() - 1;
            slot = plan.chainCount[ci];
        } else {
            plan.locate(pos, ci, slot);
            // Before the first record of a block: the end of the previous one does as well.
            if (slot == 0 && ci > 0 && plan.chainCount[ci - 1] < chain_.perBlock()) {
                --ci;
                slot = plan.chainCount[ci];
            }
        }
        const uint32_t blockNo = plan.chainBlock[ci];
        const size_t n = plan.chainCount[ci];
        if (n < chain_.perBlock()) {
            auto& b = plan.block(chain_, blockNo);
            std::memmove(recAt(b, slot + 1), recAt(b, slot), (n - slot) * rs);
            std::memcpy(recAt(b, slot), rec.data(), rs);
            b.touch(kBlockHeaderSize + slot * rs, kBlockHeaderSize + (n + 1) * rs);
            setCount(b, n + 1);
            ++plan.chainCount[ci];
        } else {
            // A full block: a new one is linked in after it. At the end of the table the
            // new record starts it alone (appends fill blocks completely); elsewhere the
            // block's records are shared between the two.
            const uint32_t nb = allocateBlock(plan);
            auto& b = plan.block(chain_, blockNo);
            auto& nbb = plan.blocks[nb];
            std::vector<uint8_t> all(recAt(b, 0), recAt(b, 0) + n * rs);
            all.insert(all.begin() + static_cast<ptrdiff_t>(slot * rs), rec.begin(), rec.end());
            const size_t keep = slot == n ? n : (n + 1) / 2;
            const size_t moved = n + 1 - keep;
            std::memcpy(recAt(b, 0), all.data(), keep * rs);
            std::memset(recAt(b, keep), 0, (n - keep) * rs);
            if (keep != n)
                b.touch(kBlockHeaderSize + std::min(slot, keep) * rs, kBlockHeaderSize + n * rs);
            std::memcpy(recAt(nbb, 0), all.data() + keep * rs, moved * rs);
            setCount(nbb, moved);
            setCount(b, keep);
            // The new block goes between the full one and the one that followed it.
            plan.link(chain_, nb, le16(b.data.data()));
            plan.link(chain_, blockNo, nb);
            plan.chainCount[ci] = static_cast<uint16_t>(keep);
            plan.chainBlock.insert(plan.chainBlock.begin() + static_cast<ptrdiff_t>(ci) + 1,
                                   static_cast<uint16_t>(nb));
            plan.chainCount.insert(plan.chainCount.begin() + static_cast<ptrdiff_t>(ci) + 1,
                                   static_cast<uint16_t>(moved));
        }
    }
    ++plan.count;
    plan.head.numRecords = plan.count;
}

void ParadoxTable::remove(uint32_t pos) {
    io::Journal::Change change = beginChange();
    if (std::string why = secondaryRefusal(ChangeKind::Delete, pos, nullptr); !why.empty())
        throw EDatabaseError(why);
    if (h_.keyed())
        if (std::string why = index_.refusal(ChangeKind::Delete); !why.empty())
            throw EDatabaseError(why);
    if (pos >= chain_.count()) throw EDatabaseError("the record to delete no longer exists");
    chain_.walkAll();
    ChangePlan plan;
    plan.head = h_.fixed();
    startStructural(plan);
    if (blobs_.hasFile()) {
        std::vector<uint8_t> old(h_.recordSize);
        readRecord(pos, old.data());
        blobs_.release(plan.blob, old.data());
    }
    removeIn(plan, pos);
    if (h_.keyed()) index_.update(plan);
    commit(plan, change);
}

void ParadoxTable::removeIn(ChangePlan& plan, uint32_t pos) {
    const size_t rs = h_.recordSize;
    size_t ci = 0, slot = 0;
    plan.locate(pos, ci, slot);
    const uint32_t blockNo = plan.chainBlock[ci];
    const size_t n = plan.chainCount[ci];
    auto& b = plan.block(chain_, blockNo);
    uint8_t* recs = b.data.data() + kBlockHeaderSize;

    if (n > 1 || plan.chainBlock.size() == 1) {
        // Records below move up; the last one of the table may leave an empty first block.
        std::memmove(recs + slot * rs, recs + (slot + 1) * rs, (n - slot - 1) * rs);
        std::memset(recs + (n - 1) * rs, 0, rs);
        b.touch(kBlockHeaderSize + slot * rs, kBlockHeaderSize + n * rs);
        putLe16(b.data.data() + 4,
                static_cast<uint16_t>(static_cast<int>((n - 1) * rs) - static_cast<int>(rs)));
        b.touch(0, kBlockHeaderSize);
        --plan.chainCount[ci];
    } else if (ci == 0) {
        // The first block stays first (other programs expect the chain to start where it
        // always did): the next block's records move into it and that block is freed.
        const uint32_t second = plan.chainBlock[1];
        auto& sb = plan.block(chain_, second);
        const size_t m = plan.chainCount[1];
        const uint32_t third = le16(sb.data.data());
        std::memcpy(recs, sb.data.data() + kBlockHeaderSize, m * rs);
        if (m < n) std::memset(recs + m * rs, 0, (n - m) * rs);
        putLe16(b.data.data() + 4,
                static_cast<uint16_t>(static_cast<int>(m * rs) - static_cast<int>(rs)));
        b.touch(0, kBlockHeaderSize + std::max(m, n) * rs);
        plan.link(chain_, blockNo, third);
        freeBlock(plan, second);
        plan.chainCount[0] = static_cast<uint16_t>(m);
        plan.chainBlock.erase(plan.chainBlock.begin() + 1);
        plan.chainCount.erase(plan.chainCount.begin() + 1);
    } else {
        // An emptied block leaves the chain for the free list.
        plan.link(chain_, plan.chainBlock[ci - 1], le16(b.data.data()));
        std::memset(recs, 0, rs);
        b.touch(kBlockHeaderSize, kBlockHeaderSize + rs);
        freeBlock(plan, blockNo);
        plan.chainBlock.erase(plan.chainBlock.begin() + static_cast<ptrdiff_t>(ci));
        plan.chainCount.erase(plan.chainCount.begin() + static_cast<ptrdiff_t>(ci));
    }
    --plan.count;
    plan.head.numRecords = plan.count;
}

void ParadoxTable::planSecondary(ChangePlan& plan) {
    plan.secondary.clear();
    if (trees_.empty()) return;
    for (const auto& t : trees_) plan.secondary.push_back(t->start());
    // The records of every block the plan writes, before and after, by their key (which
    // is unique in a keyed table) with the block that holds them. A record that moves to
    // another block is in both, since the plan writes both blocks.
    const std::vector<uint16_t>& oldBlocks = chain_.blocks();
    const std::vector<uint16_t>& oldCounts = chain_.counts();
    const std::vector<uint16_t>& newBlocks = plan.structural ? plan.chainBlock : oldBlocks;
    const std::vector<uint16_t>& newCounts = plan.structural ? plan.chainCount : oldCounts;
    auto recordsIn = [](const std::vector<uint16_t>& blocks, const std::vector<uint16_t>& counts,
                        uint32_t blockNo) -> size_t {
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i] == blockNo) return counts[i];
        return 0;
    };
    const size_t rs = h_.recordSize;
    const size_t keyBytes = index_.keyBytes();
    struct Held {
        const uint8_t* rec;
        uint32_t block;
    };
    std::map<std::string, Held> before, after;
    std::vector<std::vector<uint8_t>> oldData;  // `before` points into these
    oldData.reserve(plan.blocks.size());
    for (const auto& [blockNo, b] : plan.blocks) {
        if (const size_t n = recordsIn(oldBlocks, oldCounts, blockNo); n > 0) {
            oldData.emplace_back(chain_.blockSize());
            chain_.loadBlock(blockNo, oldData.back().data());
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* r = oldData.back().data() + kBlockHeaderSize + i * rs;
                before[std::string(reinterpret_cast<const char*>(r), keyBytes)] = {r, blockNo};
            }
        }
        const size_t n = recordsIn(newBlocks, newCounts, blockNo);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* r = b.data.data() + kBlockHeaderSize + i * rs;
            after[std::string(reinterpret_cast<const char*>(r), keyBytes)] = {r, blockNo};
        }
    }
    for (size_t t = 0; t < trees_.size(); ++t) {
        const SecondaryTree& tree = *trees_[t];
        SecondaryTree::Plan& tp = plan.secondary[t];
        // Entries that go first, so that a key given up and taken again in the same change
        // is never there twice.
        for (const auto& [key, was] : before) {
            const auto it = after.find(key);
            const auto old = tree.entryOf(was.rec, was.block);
            if (it == after.end() || !tree.sameKey(old, tree.entryOf(it->second.rec, 0)))
                tree.remove(tp, old);
        }
        for (const auto& [key, now] : after) {
            const auto entry = tree.entryOf(now.rec, now.block);
            const auto it = before.find(key);
            if (it == before.end()) {
                tree.insert(tp, entry);
                continue;
            }
            const auto old = tree.entryOf(it->second.rec, it->second.block);
            if (!tree.sameKey(old, entry))
                tree.insert(tp, entry);
            else if (old != entry)
                tree.repoint(tp, entry);
        }
    }
}

// Writes the plan as one journalled change and, once it is durable, adopts it.
void ParadoxTable::commit(ChangePlan& plan, io::Journal::Change& change) {
    planSecondary(plan);
    // Every posted change moves the data change counter, so that other sessions and the
    // indexes other programs keep can tell the table changed.
    ++plan.head.changeCount;
    PxFixedHeader indexHead = index_.headAfter(plan);
    {
        index_.write(plan, indexHead, change);
        for (size_t t = 0; t < plan.secondary.size(); ++t)
            trees_[t]->write(plan.secondary[t], change);
        if (plan.blob) blobs_.file().write(*plan.blob, change);
        std::vector<uint8_t> scrambled;
        for (auto& [blockNo, b] : plan.blocks) {
            if (b.lo >= b.hi) continue;
            if (h_.key == 0) {
                change.Write(file(), chain_.blockOffset(blockNo) + b.lo, b.data.data() + b.lo,
                             b.hi - b.lo);
                continue;
            }
            // A protected table's blocks are scrambled in whole chunks keyed by the block
            // number: the chunks around the changed bytes are written again.
            const size_t lo = b.lo / kCryptChunk * kCryptChunk;
            const size_t hi =
                std::min(b.data.size(), (b.hi + kCryptChunk - 1) / kCryptChunk * kCryptChunk);
            scrambled = b.data;
            encryptDataBlock(scrambled.data(), scrambled.size(), h_.key, blockNo);
            change.Write(file(), chain_.blockOffset(blockNo) + lo, scrambled.data() + lo, hi - lo);
        }
        const auto head = plan.head.bytes();
        change.Write(file(), 0, head.data(), head.size());
    }
    const uint64_t newSize = change.Size(file());
    session_->commit(change);

    if (plan.blob) blobs_.file().adopt(*plan.blob);
    h_.fixed() = plan.head;
    index_.adopt(indexHead);
    for (size_t t = 0; t < plan.secondary.size(); ++t) trees_[t]->adopt(plan.secondary[t]);
    chain_.adopt(newSize);
    info_.physicalRecords = chain_.count();
    if (plan.structural) chain_.adoptChain(std::move(plan.chainBlock), std::move(plan.chainCount));
}

}  // namespace torvek::paradox
