// Changing a Paradox table in place. Every change is planned on copies of the blocks it
// touches, then written as one journalled change; the table's memory of its chain and
// header is brought up to date only after the change is durable, so a failure leaves
// both the files and this object as they were (or the object broken, see checkUsable).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "engine/Errors.h"
#include "engine/codepage/CodePage.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCompanions.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/paradox/ParadoxEncode.h"
#include "engine/paradox/ParadoxTable.h"
#include "engine/paradox/ParadoxValues.h"

namespace torvek::paradox {

namespace {

constexpr uint32_t kMaxBlocks = 0xFFFF;

}  // namespace

// --- opening -------------------------------------------------------------------------

// Changes to a keyed table move the index's change counter with the table's, so the index
// file is held under the same exclusive lock for as long as the table is open for writing.
void ParadoxTable::openIndex(const std::string& indexPath) {
    if (indexPath.empty()) {
        indexReason_ = "the table's primary index (.PX) is missing";
        return;
    }
    const std::string name = std::filesystem::path(indexPath).filename().string();
    io::WriteSession::Refused refused;
    auto f = session_->openCompanion(indexPath, refused);
    if (refused != io::WriteSession::Refused::No) {
        indexReason_ = "its primary index (" + name + ") " + io::WriteSession::describe(refused);
        return;
    }
    indexFile_ = std::move(f);
    indexHead_.assign(kFixedHeaderSize, 0);
    // A primary index is file type 1 and holds the key fields' bytes plus six per entry.
    if (indexFile_->Read(0, indexHead_.size(), indexHead_.data()) != indexHead_.size() ||
        indexHead_[4] != 1 || le16(indexHead_.data()) != keyBytes() + 6) {
        indexFile_.reset();
        indexReason_ = "its primary index (" + name + ") is damaged or belongs to another table";
    }
}

// The lock files of the program that made the tables are never written by us; one that
// another process holds locked means that program is using tables in this folder.
std::string ParadoxTable::lockFileHolder() {
    const std::filesystem::path dir = std::filesystem::path(path_).parent_path();
    for (const char* name : {"PDOXUSRS.LCK", "PARADOX.LCK", "pdoxusrs.lck", "paradox.lck"}) {
        const std::string p = (dir / name).string();
        if (!fs_->Exists(p) || !fs_->IsWritable(p)) continue;
        try {
            auto f = fs_->Open(p, true);
            if (!f->TryLock(true))
                return "the table is in use by another program (" + std::string(name) +
                       " is held)";
        } catch (const EDatabaseError&) {
            // A lock file we cannot open says nothing about who uses it.
        }
    }
    return {};
}

ParadoxTable::~ParadoxTable() = default;

void ParadoxTable::checkUsable() const { session_->checkUsable(); }

// --- refusals ------------------------------------------------------------------------

std::string ParadoxTable::writeRefusal() const {
    if (!session_->broken().empty()) return session_->broken();
    if (info_.readOnly) return info_.readOnlyReason;
    if (h_.keyed() && !indexReason_.empty())
        return "changing this keyed table is not possible: " + indexReason_;
    for (const auto& ix : secondary_)
        if (!ix.problem.empty())
            return "the table has a secondary index (" + ix.name +
                   ") that this program cannot read (" + ix.problem +
                   "), so it cannot tell which changes would leave it out of date";
    if (!chain_.walkError().empty()) return chain_.walkError();
    return {};
}

std::string ParadoxTable::changeRefusal(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const {
    if (std::string why = writeRefusal(); !why.empty()) return why;
    if ((kind == ChangeKind::Insert || kind == ChangeKind::Append) && h_.numRecords != chain_.count())
        return "the table's record count is inconsistent";
    if (std::string why = secondaryRefusal(kind, pos, edit ? &edit->rec : nullptr); !why.empty())
        return why;
    if (h_.keyed() && kind != ChangeKind::Update)
        if (std::string why = keyedRefusal(kind); !why.empty()) return why;
    if (!edit) return blobRefusal(kind, pos, nullptr);
    if (h_.keyed() && kind == ChangeKind::Update && pos < chain_.count() &&
        edit->rec.size() == h_.recordSize && changesKey(pos, edit->rec))
        if (std::string why = keyedRefusal(kind); !why.empty()) return why;
    if (std::string why = blobRefusal(kind, pos, edit); !why.empty()) return why;
    return {};
}

// Adding, removing or moving a record of a keyed table reshapes its blocks and with them
// the primary index, which is then built again from the chain. Where a record goes is
// decided by comparing encoded keys byte by byte. Numbers, dates, times and logicals are
// stored so that their bytes sort in their order under every driver; text sorts by its
// bytes under the 'ascii' driver only, the others collate by tables this program does not
// have.
std::string ParadoxTable::keyedRefusal(ChangeKind kind) const {
    std::string what;
    switch (kind) {
        case ChangeKind::Insert:
        case ChangeKind::Append: what = "adding records to this keyed table"; break;
        case ChangeKind::Delete: what = "deleting records of this keyed table"; break;
        case ChangeKind::Update: what = "changing the key fields of a record of this table"; break;
    }
    if (indexHead_.size() >= 0x29 && le32(indexHead_.data() + 0x25) != 0)
        return what + " is not supported: its primary index (.PX) is password-protected";
    if (kind != ChangeKind::Delete && !byteOrderKeys())
        return what + " is not supported yet: the key holds text, and the key order of "
               "language driver '" +
               (h_.sortOrderName.empty() ? std::string("(none)") : h_.sortOrderName) +
               "' is not known to this program, so the record's place in the primary index "
               "(.PX) cannot be found";
    return {};
}

bool ParadoxTable::byteOrderKeys() const {
    if (h_.hasExtension() ? h_.sortOrderName == "ascii"
                          : h_.sortOrder == 0)  // the only driver code of the binary order
        return true;
    for (int k = 0; k < h_.keyFields; ++k) {
        switch (h_.fields[static_cast<size_t>(k)].type) {
            case pxShort:
            case pxLong:
            case pxAutoInc:
            case pxNumber:
            case pxMoney:
            case pxDate:
            case pxTime:
            case pxTimestamp:
            case pxLogical: break;
            default: return false;
        }
    }
    return true;
}

size_t ParadoxTable::keyBytes() const {
    if (h_.keyFields <= 0) return 0;
    const PxField& last = h_.fields[static_cast<size_t>(h_.keyFields - 1)];
    return static_cast<size_t>(last.offset + last.width);
}

// The first position whose key is not below `rec`'s; `found` tells whether it is equal.
uint32_t ParadoxTable::keyPosition(const std::vector<uint8_t>& rec, bool& found) const {
    const size_t kb = keyBytes();
    std::vector<uint8_t> stored(h_.recordSize);
    uint32_t lo = 0, hi = chain_.count();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        chain_.readRecord(mid, stored.data());
        if (std::memcmp(stored.data(), rec.data(), kb) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    found = false;
    if (lo < chain_.count()) {
        chain_.readRecord(lo, stored.data());
        found = std::memcmp(stored.data(), rec.data(), kb) == 0;
    }
    return lo;
}

bool ParadoxTable::changesKey(uint32_t pos, const std::vector<uint8_t>& rec) const {
    const size_t kb = keyBytes();
    if (kb == 0) return false;
    std::vector<uint8_t> stored(h_.recordSize);
    chain_.readRecord(pos, stored.data());
    return rec.size() < kb || std::memcmp(rec.data(), stored.data(), kb) != 0;
}

// The secondary indexes hold, for every record, the fields they cover and where the
// record is. This program does not rebuild them, so it makes only the changes that leave
// all of that as it is: a record changed in place in fields no index covers.
std::string ParadoxTable::secondaryRefusal(ChangeKind kind, uint32_t pos,
                                           const std::vector<uint8_t>* rec) const {
    if (secondary_.empty()) return {};
    const std::string& first = secondary_.front().name;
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
        for (int field : ix.fields) {
            const PxField& f = h_.fields[static_cast<size_t>(field)];
            const auto at = static_cast<size_t>(f.offset);
            if (std::memcmp(stored.data() + at, rec->data() + at, static_cast<size_t>(f.width)) != 0)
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

// The record as it will be stored (its blob fields are then placed by placeBlobs), a new
// record's autoincrement field numbered (the header in `head` takes the number).
std::string ParadoxTable::prepareRecord(const RecordEdit& e, std::vector<uint8_t>& rec, bool isNew,
                                        uint8_t* head) const {
    if (e.rec.size() != h_.recordSize) return "the record being edited is invalid";
    rec = e.rec;  // blob values are placed by placeBlobs
    if (isNew) {
        for (const auto& f : h_.fields) {
            if (f.type != pxAutoInc) continue;
            const uint32_t next = le32(head + 0x49) + 1;
            if (next > 0x7FFFFFFF) return "the table has run out of autoincrement numbers";
            pxPutSortableInt(next, rec.data() + f.offset, 4);
            put32(head + 0x49, next);
        }
    }
    return {};
}

// --- the checks before every change --------------------------------------------------

void ParadoxTable::beginChange() {
    checkUsable();
    if (std::string why = writeRefusal(); !why.empty()) throw EDatabaseError(why);
    // Another program may have written the table without our lock (or before we took it):
    // the headers on disk must still be the ones this object knows.
    session_->checkUnchanged([this] { reload(); });
}

bool ParadoxTable::refresh() {
    checkUsable();
    std::vector<uint8_t> now(kFixedHeaderSize);
    if (file().Read(0, now.size(), now.data()) == now.size() && now == fixedHead_ &&
        file().Size() == chain_.fileSize())
        return false;
    reload();
    return true;
}

// Forgets everything read from the files and starts again from the header.
void ParadoxTable::reload() {
    const uint64_t fileSize = file().Size();
    readHeader(fileSize);
    if (indexFile_ && indexFile_->Read(0, indexHead_.size(), indexHead_.data()) != indexHead_.size())
        indexHead_.assign(indexHead_.size(), 0);
    chain_.forget();  // nothing read of the chain holds while the blob file is opened again
    if (blobs_ && blobs_->writable())
        blobs_->forget();  // held under our lock: the same file, mapped again when needed
    else if (blobs_)
        blobs_ = std::make_unique<ParadoxBlobFile>(fs_->Open(blobFilePath_, false), h_.key);
    chain_.start(fileSize);
    info_.physicalRecords = chain_.count();
    session_->rememberFiles();
}

// --- the changes ---------------------------------------------------------------------

uint32_t ParadoxTable::update(uint32_t pos, const RecordEdit& e) {
    beginChange();
    if (pos >= chain_.count()) throw EDatabaseError("the record to change no longer exists");
    ChangePlan plan;
    plan.head = fixedHead_;
    std::vector<uint8_t> rec;
    if (std::string why = prepareRecord(e, rec, false, plan.head.data()); !why.empty())
        throw EDatabaseError(why);
    if (std::string why = secondaryRefusal(ChangeKind::Update, pos, &rec); !why.empty())
        throw EDatabaseError(why);
    if (blobs_) {
        std::vector<uint8_t> old(h_.recordSize);
        readRecord(pos, old.data());
        placeBlobs(plan.blob, e, rec, old.data());
    }
    if (h_.keyed() && changesKey(pos, rec)) {
        // A new key is a delete and an insert at the key's place, in one change.
        if (std::string why = keyedRefusal(ChangeKind::Update); !why.empty())
            throw EDatabaseError(why);
        chain_.walkAll();
        bool found = false;
        const uint32_t at = keyPosition(rec, found);
        if (found) throw EDatabaseError("Key violation");
        startStructural(plan);
        removeIn(plan, pos);
        const uint32_t to = at > pos ? at - 1 : at;
        insertIn(plan, to, rec);
        updateIndex(plan);
        commit(plan);
        return to;
    }
    uint32_t blockNo = 0;
    size_t slot = 0;
    chain_.locate(pos, blockNo, slot);
    auto& b = plan.block(chain_, blockNo);
    const size_t at = kBlockHeaderSize + slot * h_.recordSize;
    std::memcpy(b.data.data() + at, rec.data(), rec.size());
    b.touch(at, at + rec.size());
    commit(plan);
    return pos;
}

uint32_t ParadoxTable::insert(uint32_t pos, const RecordEdit& e) {
    beginChange();
    return insertAt(std::min(pos, chain_.count()), e);
}

uint32_t ParadoxTable::append(const RecordEdit& e) {
    beginChange();
    return insertAt(chain_.count(), e);
}

uint32_t ParadoxTable::allocateBlock(ChangePlan& plan) {
    uint8_t* head = plan.head.data();
    uint32_t blockNo = le16(head + 0x4D);
    const uint32_t fileBlocks = le16(head + 0x0C);
    if (blockNo != 0) {
        // The head of the free list; its first word links the rest.
        if (blockNo > fileBlocks || chain_.blockOffset(blockNo) >= chain_.fileSize() ||
            std::find(plan.chainBlock.begin(), plan.chainBlock.end(), blockNo) !=
                plan.chainBlock.end())
            throw CorruptTable(path_ + ": the list of free blocks is damaged (block " +
                               std::to_string(blockNo) + ")");
        auto& b = plan.block(chain_, blockNo);
        put16(head + 0x4D, le16(b.data.data()));
    } else {
        if (fileBlocks >= kMaxBlocks)
            throw EDatabaseError("the table is full: it cannot have more than 65535 blocks");
        // The new block goes after the last one. A header that counts fewer or more blocks
        // than the file holds, or fewer than its chain uses, would put it over a block in
        // use or leave a hole: such a table gets no new block.
        const uint32_t chainMax = plan.chainBlock.empty()
            ? 0 : *std::max_element(plan.chainBlock.begin(), plan.chainBlock.end());
        const uint32_t counted = le16(fixedHead_.data() + 0x0C);  // before this change
        if (counted != chain_.physicalBlocks() || chainMax > fileBlocks)
            throw CorruptTable(path_ + ": the table's header counts " + std::to_string(counted) +
                               " blocks, but the file holds " + std::to_string(chain_.physicalBlocks()) +
                               (chainMax > fileBlocks ? " and its chain uses block " + std::to_string(chainMax) : "") +
                               "; no block can be added to it");
        blockNo = fileBlocks + 1;
        put16(head + 0x0C, blockNo);
        put16(head + 0x3A, blockNo);  // kept equal to the block count, as other writers do
        plan.blocks[blockNo].data.assign(h_.blockSize(), 0);
    }
    put16(head + 0x0A, le16(head + 0x0A) + 1u);
    auto& b = plan.blocks[blockNo];
    std::fill(b.data.begin(), b.data.end(), 0);
    b.touch(0, b.data.size());
    return blockNo;
}

void ParadoxTable::freeBlock(ChangePlan& plan, uint32_t blockNo) {
    uint8_t* head = plan.head.data();
    auto& b = plan.block(chain_, blockNo);
    put16(b.data.data(), le16(head + 0x4D));
    put16(b.data.data() + 4, static_cast<uint16_t>(-static_cast<int>(h_.recordSize)));
    b.touch(0, kBlockHeaderSize);
    put16(head + 0x4D, blockNo);
    put16(head + 0x0A, le16(head + 0x0A) - 1u);
}

void ParadoxTable::startStructural(ChangePlan& plan) {
    plan.structural = true;
    plan.chainBlock = chain_.blocks();
    plan.chainCount = chain_.counts();
    plan.count = chain_.count();
}

uint32_t ParadoxTable::insertAt(uint32_t pos, const RecordEdit& e) {
    if (std::string why = secondaryRefusal(ChangeKind::Insert, pos, nullptr); !why.empty())
        throw EDatabaseError(why);
    if (h_.keyed())
        if (std::string why = keyedRefusal(ChangeKind::Insert); !why.empty())
            throw EDatabaseError(why);
    chain_.walkAll();
    ChangePlan plan;
    plan.head = fixedHead_;
    startStructural(plan);
    std::vector<uint8_t> rec;
    if (std::string why = prepareRecord(e, rec, true, plan.head.data()); !why.empty())
        throw EDatabaseError(why);
    if (blobs_) placeBlobs(plan.blob, e, rec, nullptr);
    if (h_.keyed()) {
        // The record's place is its key's, wherever it was asked for.
        bool found = false;
        pos = keyPosition(rec, found);
        if (found) throw EDatabaseError("Key violation");
    }
    insertIn(plan, pos, rec);
    if (h_.keyed()) updateIndex(plan);
    commit(plan);
    return pos;
}

void ParadoxTable::insertIn(ChangePlan& plan, uint32_t pos, const std::vector<uint8_t>& rec) {
    const size_t rs = h_.recordSize;
    auto recAt = [&](ChangePlan::Block& b, size_t slot) { return b.data.data() + kBlockHeaderSize + slot * rs; };
    auto setCount = [&](ChangePlan::Block& b, size_t n) {
        put16(b.data.data() + 4, static_cast<uint16_t>(static_cast<int>(n) * static_cast<int>(rs) - static_cast<int>(rs)));
        b.touch(0, kBlockHeaderSize);
    };

    if (plan.chainBlock.empty()) {
        const uint32_t nb = allocateBlock(plan);
        auto& b = plan.blocks[nb];
        std::memcpy(recAt(b, 0), rec.data(), rs);
        setCount(b, 1);
        put16(plan.head.data() + 0x0E, nb);
        put16(plan.head.data() + 0x10, nb);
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
            if (keep != n) b.touch(kBlockHeaderSize + std::min(slot, keep) * rs, kBlockHeaderSize + n * rs);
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
    put32(plan.head.data() + 0x06, plan.count);
}

void ParadoxTable::remove(uint32_t pos) {
    beginChange();
    if (std::string why = secondaryRefusal(ChangeKind::Delete, pos, nullptr); !why.empty())
        throw EDatabaseError(why);
    if (h_.keyed())
        if (std::string why = keyedRefusal(ChangeKind::Delete); !why.empty())
            throw EDatabaseError(why);
    if (pos >= chain_.count()) throw EDatabaseError("the record to delete no longer exists");
    chain_.walkAll();
    ChangePlan plan;
    plan.head = fixedHead_;
    startStructural(plan);
    if (blobs_) {
        std::vector<uint8_t> old(h_.recordSize);
        readRecord(pos, old.data());
        releaseBlobs(plan.blob, old.data());
    }
    removeIn(plan, pos);
    if (h_.keyed()) updateIndex(plan);
    commit(plan);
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
        put16(b.data.data() + 4, static_cast<uint16_t>(static_cast<int>((n - 1) * rs) - static_cast<int>(rs)));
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
        put16(b.data.data() + 4, static_cast<uint16_t>(static_cast<int>(m * rs) - static_cast<int>(rs)));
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
    put32(plan.head.data() + 0x06, plan.count);
}

// The first key of chain block `ci` as the change leaves it.
std::vector<uint8_t> ParadoxTable::firstKey(const ChangePlan& plan, size_t ci) const {
    std::vector<uint8_t> key(keyBytes());
    auto it = plan.blocks.find(plan.chainBlock[ci]);
    if (it != plan.blocks.end())
        std::memcpy(key.data(), it->second.data.data() + kBlockHeaderSize, key.size());
    else
        file().ReadExact(chain_.blockOffset(plan.chainBlock[ci]) + kBlockHeaderSize,
                         key.size(), key.data());
    return key;
}

// When the chain keeps the same blocks in the same order, only the entries of blocks whose
// count or first key changed move, with the entries above them: the index keeps the layout
// it has, which is the one the program that made it chose. A split or freed block, or an
// index that does not describe the table as this object knows it, means building it again.
void ParadoxTable::updateIndex(ChangePlan& plan) const {
    if (!indexFile_) throw EDatabaseError("changing this keyed table is not possible: " + indexReason_);
    if (!patchIndex(plan)) rebuildIndex(plan);
}

bool ParadoxTable::patchIndex(ChangePlan& plan) const {
    plan.indexPatches.clear();
    if (plan.chainBlock != chain_.blocks() || plan.chainCount.size() != chain_.counts().size())
        return false;
    for (uint16_t c : plan.chainCount)
        if (c == 0) return false;
    const uint8_t* ih = indexHead_.data();
    const size_t ers = le16(ih), kb = keyBytes();
    const uint64_t headerSize = le16(ih + 2);
    const size_t bs = static_cast<size_t>(ih[5]) * 1024u;
    const uint32_t pxBlocks = le16(ih + 0x0C);
    const int levels = ih[0x20];
    if (ers != kb + 6 || bs <= kBlockHeaderSize || levels < 1 || levels > 16) return false;
    const size_t capacity = (bs - kBlockHeaderSize) / ers;
    auto sortable = [](const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8 | p[1]) ^ 0x8000); };
    auto putSortable = [](uint8_t* p, uint32_t v) {
        const uint16_t x = static_cast<uint16_t>(v ^ 0x8000u);
        p[0] = static_cast<uint8_t>(x >> 8);
        p[1] = static_cast<uint8_t>(x);
    };
    std::map<uint32_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> loaded;  // old, new
    size_t leaf = 0;
    bool ok = true;
    // Returns the block's first key and the sum of its counts, as they will be.
    std::function<std::pair<std::vector<uint8_t>, uint32_t>(uint32_t, int)> visit =
        [&](uint32_t blockNo, int level) -> std::pair<std::vector<uint8_t>, uint32_t> {
        if (!ok || blockNo == 0 || blockNo > pxBlocks || loaded.count(blockNo)) {
            ok = false;
            return {};
        }
        auto& [old, now] = loaded[blockNo];
        old.resize(bs);
        if (indexFile_->Read(headerSize + uint64_t{blockNo - 1} * bs, bs, old.data()) != bs) {
            ok = false;
            return {};
        }
        now = old;
        const int add = static_cast<int16_t>(le16(now.data() + 4));
        if (add < 0 || add % static_cast<int>(ers) != 0 ||
            static_cast<size_t>(add) / ers + 1 > capacity) {
            ok = false;
            return {};
        }
        const size_t n = static_cast<size_t>(add) / ers + 1;
        std::vector<uint8_t> first;
        uint32_t total = 0;
        for (size_t j = 0; j < n && ok; ++j) {
            uint8_t* e = now.data() + kBlockHeaderSize + j * ers;
            const uint32_t child = sortable(e + kb);
            std::vector<uint8_t> key;
            uint32_t count = 0;
            if (level == 1) {
                if (leaf >= chain_.blocks().size() || child != chain_.blocks()[leaf] ||
                    sortable(e + kb + 2) != chain_.counts()[leaf]) {
                    ok = false;
                    break;
                }
                // A block the change does not touch keeps its first key: the entry's own.
                if (plan.blocks.count(child))
                    key = firstKey(plan, leaf);
                else
                    key.assign(e, e + kb);
                count = plan.chainCount[leaf];
                ++leaf;
            } else {
                std::tie(key, count) = visit(child, level - 1);
                if (!ok || count > 0x7FFF) {
                    ok = false;
                    break;
                }
            }
            std::memcpy(e, key.data(), kb);
            putSortable(e + kb + 2, count);
            if (j == 0) first = key;
            total += count;
        }
        return {first, total};
    };
    visit(le16(ih + 0x1E), levels);
    if (!ok || leaf != chain_.blocks().size()) return false;
    for (auto& [blockNo, pair] : loaded) {
        const auto& [old, now] = pair;
        size_t lo = 0, hi = bs;
        while (lo < bs && old[lo] == now[lo]) ++lo;
        if (lo == bs) continue;
        while (hi > lo && old[hi - 1] == now[hi - 1]) --hi;
        plan.indexPatches.push_back({headerSize + uint64_t{blockNo - 1} * bs + lo,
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
// expect. Blocks are filled to one entry below their capacity, as those indexes are.
// Building it whole costs a read of each data block's first key; the index is small.
void ParadoxTable::rebuildIndex(ChangePlan& plan) const {
    const uint8_t* ih = indexHead_.data();
    const size_t ers = le16(ih);
    const size_t kb = keyBytes();
    const size_t bs = static_cast<size_t>(ih[5]) * 1024u;
    const size_t capacity = bs > kBlockHeaderSize ? (bs - kBlockHeaderSize) / ers : 0;
    const size_t fill = capacity > 2 ? capacity - 1 : capacity;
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
                throw EDatabaseError("the table has too many records for its primary index (.PX) "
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
        if (blocks >= kMaxBlocks) throw EDatabaseError("the primary index (.PX) would be too large");
    }

    std::vector<uint8_t>& out = plan.indexBlocks;
    out.assign(size_t{blocks} * bs, 0);
    auto putSortable = [](uint8_t* p, uint32_t v) {
        const uint16_t x = static_cast<uint16_t>(v ^ 0x8000u);
        p[0] = static_cast<uint8_t>(x >> 8);
        p[1] = static_cast<uint8_t>(x);
    };
    for (size_t k = 0; k < levels.size(); ++k) {
        const std::vector<Entry>& level = levels[k];
        for (size_t i = 0; i < level.size(); i += fill) {
            const size_t m = std::min(fill, level.size() - i);
            const uint32_t blockNo = firstBlockOf[k] + static_cast<uint32_t>(i / fill);
            uint8_t* b = out.data() + size_t{blockNo - 1} * bs;
            put16(b + 4, static_cast<uint16_t>(static_cast<int>((m - 1) * ers)));
            for (size_t j = 0; j < m; ++j) {
                const Entry& e = level[i + j];
                uint8_t* p = b + kBlockHeaderSize + j * ers;
                std::memcpy(p, e.key.data(), kb);
                putSortable(p + kb, k == 0 ? e.child : firstBlockOf[k - 1] + e.child);
                putSortable(p + kb + 2, e.count);
                putSortable(p + kb + 4, 0);
            }
        }
    }
    const uint32_t root = 1;
    for (uint32_t n = 1; n <= blocks; ++n) {
        uint8_t* b = out.data() + size_t{n - 1} * bs;
        put16(b, n < blocks ? n + 1 : 0);
        put16(b + 2, n - 1);
    }
    // The file holds just these blocks, as every index the other programs write does (a
    // reader may take every block after the first for a leaf): a shorter index is cut,
    // under the journal like any other change.
    plan.indexRebuilt = true;
    plan.indexHead = indexHead_;
    uint8_t* h = plan.indexHead.data();
    put32(h + 0x06, entries);
    put16(h + 0x0A, blocks);
    put16(h + 0x0C, blocks);
    put16(h + 0x0E, blocks ? 1 : 0);
    put16(h + 0x10, blocks);
    put16(h + 0x1E, root);
    h[0x20] = static_cast<uint8_t>(levels.size());
    put16(h + 0x3A, blocks);
    put16(h + 0x4D, 0);
}

// Writes the plan as one journalled change and, once it is durable, adopts it.
void ParadoxTable::commit(ChangePlan& plan) {
    // Every posted change moves the data change counter, so that other sessions and the
    // indexes other programs keep can tell the table changed.
    plan.head[0x2D] = static_cast<uint8_t>(plan.head[0x2D] + 1);
    // The index's counter moves with it: other programs compare the two to decide whether
    // the index is out of date. A difference found at open is kept, never repaired.
    std::vector<uint8_t> indexHead = plan.indexRebuilt ? plan.indexHead : indexHead_;
    if (indexFile_) indexHead[0x2C] = static_cast<uint8_t>(indexHead[0x2C] + 1);
    io::Journal::Change change = session_->begin();
    {
        if (plan.indexRebuilt) {
            const uint64_t headerSize = le16(indexHead.data() + 2);
            if (!plan.indexBlocks.empty())
                change.Write(*indexFile_, headerSize, plan.indexBlocks.data(), plan.indexBlocks.size());
            const uint64_t size = headerSize + plan.indexBlocks.size();
            if (indexFile_->Size() > size) change.Truncate(*indexFile_, size);
            change.Write(*indexFile_, 0, indexHead.data(), indexHead.size());
        } else if (indexFile_) {
            for (const auto& [off, bytes] : plan.indexPatches)
                change.Write(*indexFile_, off, bytes.data(), bytes.size());
            change.Write(*indexFile_, 0x2C, indexHead.data() + 0x2C, 1);
        }
        if (plan.blob) blobs_->write(*plan.blob, change);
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
            const size_t hi = std::min(b.data.size(), (b.hi + kCryptChunk - 1) / kCryptChunk * kCryptChunk);
            scrambled = b.data;
            encryptDataBlock(scrambled.data(), scrambled.size(), h_.key, blockNo);
            change.Write(file(), chain_.blockOffset(blockNo) + lo, scrambled.data() + lo, hi - lo);
        }
        change.Write(file(), 0, plan.head.data(), plan.head.size());
    }
    const uint64_t newSize = change.Size(file());
    session_->commit(change);

    if (plan.blob) blobs_->adopt(*plan.blob);
    fixedHead_ = plan.head;
    indexHead_ = std::move(indexHead);
    h_.numRecords = le32(plan.head.data() + 0x06);
    h_.fileBlocks = le16(plan.head.data() + 0x0C);
    h_.firstBlock = le16(plan.head.data() + 0x0E);
    h_.lastBlock = le16(plan.head.data() + 0x10);
    h_.autoInc = le32(plan.head.data() + 0x49);
    h_.firstFreeBlock = le16(plan.head.data() + 0x4D);
    chain_.adopt(newSize);
    info_.physicalRecords = chain_.count();
    if (plan.structural) chain_.adoptChain(std::move(plan.chainBlock), std::move(plan.chainCount));
}

}  // namespace torvek::paradox
