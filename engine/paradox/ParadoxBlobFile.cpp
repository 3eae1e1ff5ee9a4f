/*
 * Reads blobs straight from disk by descriptor, and changes the file through a plan held in
 * memory. Reading goes through readPlain, which bounds-checks and unscrambles, and needs no block
 * map. Writing runs in a fixed order: beginChange maps the blocks, add and release edit that
 * shared map and plain copies of the units, write hands the touched bytes to the journal, and
 * adopt makes the new size and modification count current. Dropping the change before adopt
 * restores the map instead. Because plans edit the one map in place, they have to be made one at a
 * time.
 */
#include "engine/paradox/ParadoxBlobFile.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

// Block::entries holds one bit per entry in a uint64_t, so this count cannot grow without widening
// that mask.
constexpr size_t kSharedEntries = 64;
constexpr size_t kSharedEntryTable = 0x0C;
// Type (1 byte), unit count (2), blob length (4) and modification number (2) come before an own
// block's data.
constexpr size_t kOwnBlockHeader = 9;
// Shared blocks: data in 16-byte chunks after the entry table.
constexpr size_t kChunk = 16;
// The entry table ends at 0x0C + 64 * 5 = 0x14C, which rounds up to 0x150, so data starts at chunk
// 21. Of the 256 chunks in a unit, 235 (3760 bytes) remain for blobs.
constexpr size_t kFirstChunk = 0x150 / kChunk;
constexpr size_t kChunks = kMbUnit / kChunk;
// The largest offset a descriptor can name (its low byte is the entry index).
constexpr uint64_t kMaxOffset = 0xFFFFF000u;

// Chunk 70, for example, is bit 6 of word 1. The index must stay below 256, the number of bits in
// the four words.
bool chunkUsed(const std::array<uint64_t, 4>& bits, size_t i) {
    return bits[i / 64] >> (i % 64) & 1;
}
void markChunks(std::array<uint64_t, 4>& bits, size_t from, size_t n, bool used) {
    for (size_t i = from; i < from + n; ++i) {
        const uint64_t bit = uint64_t{1} << (i % 64);
        if (used)
            bits[i / 64] |= bit;
        else
            bits[i / 64] &= ~bit;
    }
}
std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// size_ is read through file_, since the parameter has already been moved from; this relies on
// file_ being declared before size_ in the class. readPlain needs both size_ and key_, so the
// header check has to wait for the body.
ParadoxBlobFile::ParadoxBlobFile(std::unique_ptr<io::RandomRWFile> file, uint32_t key,
                                 bool writable)
    : file_(std::move(file)), key_(key), size_(file_->Size()), writable_(writable) {
    if (size_ < kMbUnit)
        throw CorruptTable(path() + ": the blob file is too short (" + std::to_string(size_) +
                           " bytes)");
    uint8_t head[3];
    readPlain(0, sizeof head, head);
    // A header block has type 0 and a unit count that is not zero; the finer layout fields are
    // checked in mapBlocks, when the file is about to be changed.
    if (head[0] != 0 || le16(head + 1) == 0)
        throw CorruptTable(path() + ": not a Paradox blob file (bad header block)");
}

void ParadoxBlobFile::readPlain(uint64_t off, size_t n, uint8_t* out) {
    // Comparing n with size_ - off, after off is known to be within the file, avoids the overflow
    // that off + n could have.
    if (off > size_ || n > size_ - off)
        throw CorruptTable(path() + ": a blob runs past the end of the blob file (offset " +
                           std::to_string(off) + ", " + std::to_string(n) + " bytes)");
    if (key_ == 0) {
        file_->ReadExact(off, n, out);
        return;
    }
    // Scrambling works on whole chunks, so the range is widened to chunk boundaries on both sides.
    // The buffer must start on such a boundary because decryptBlobChunks is given no file offset.
    const uint64_t first = off / kCryptChunk * kCryptChunk;
    const uint64_t end = (off + n + kCryptChunk - 1) / kCryptChunk * kCryptChunk;
    if (end > size_) throw CorruptTable(path() + ": the protected blob file ends inside a chunk");
    std::vector<uint8_t> buf(static_cast<size_t>(end - first));
    file_->ReadExact(first, buf.size(), buf.data());
    decryptBlobChunks(buf.data(), buf.size(), key_);
    // off - first is the distance from the chunk boundary to the wanted bytes; the surrounding
    // plain bytes are discarded.
    std::copy_n(buf.data() + (off - first), n, out);
}

std::string ParadoxBlobFile::read(uint32_t offset, uint8_t index, uint32_t length) {
    // Offset 0 is the header block, so it cannot hold a blob, and blocks start on 4096-byte
    // boundaries.
    if (offset % kMbUnit != 0 || offset == 0)
        throw CorruptTable(path() + ": a blob descriptor points at offset " +
                           std::to_string(offset) + ", which is not a blob block");
    if (index == 0xFF) return readOwnBlock(offset, length);
    if (index < kSharedEntries) return readSharedEntry(offset, index, length);
    throw CorruptTable(path() + ": a blob descriptor names entry " + std::to_string(index) +
                       " of a block that has " + std::to_string(kSharedEntries));
}

std::string ParadoxBlobFile::readOwnBlock(uint32_t offset, uint32_t length) {
    uint8_t head[kOwnBlockHeader];
    readPlain(offset, sizeof head, head);
    if (head[0] != 2)
        throw CorruptTable(path() + ": the block at offset " + std::to_string(offset) +
                           " is not a blob block (type " + std::to_string(head[0]) + ")");
    const uint64_t units = le16(head + 1);
    const uint32_t stored = le32(head + 3);
    // The length is stored both in the record and in the block. A mismatch means that the
    // descriptor and the blob file do not belong together, so no bytes are returned.
    if (stored != length)
        throw CorruptTable(path() + ": the blob at offset " + std::to_string(offset) + " holds " +
                           std::to_string(stored) + " bytes, its record says " +
                           std::to_string(length));
    // The 9 header bytes count against the block: 4087 bytes just fill one unit, 4088 need two.
    // The 64-bit sum keeps a length near 4 GiB from wrapping.
    if (kOwnBlockHeader + uint64_t{length} > units * kMbUnit)
        throw CorruptTable(path() + ": the blob at offset " + std::to_string(offset) +
                           " is longer than its block");
    // Checked against the file size before allocating.
    if (uint64_t{offset} + kOwnBlockHeader + length > size_)
        throw CorruptTable(path() + ": the blob at offset " + std::to_string(offset) +
                           " runs past the end of the blob file");
    std::string out(length, '\0');
    readPlain(uint64_t{offset} + kOwnBlockHeader, length, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

std::string ParadoxBlobFile::readSharedEntry(uint32_t offset, uint8_t index, uint32_t length) {
    uint8_t type = 0;
    readPlain(offset, 1, &type);
    if (type != 3)
        throw CorruptTable(path() + ": the block at offset " + std::to_string(offset) +
                           " is not a block of small blobs (type " + std::to_string(type) + ")");
    uint8_t entry[5];
    // Entry i lies at 12 + 5 * i and holds the first chunk, the chunk count, a two-byte
    // modification number and the number of bytes used in the last chunk. A first chunk of 0 marks
    // a free entry.
    readPlain(uint64_t{offset} + kSharedEntryTable + 5u * index, sizeof entry, entry);
    if (entry[0] == 0 || entry[1] == 0)
        throw CorruptTable(path() + ": entry " + std::to_string(index) +
                           " of the block at offset " + std::to_string(offset) + " is not in use");
    // All chunks but the last are full: a count of 3 with 5 bytes in the last gives 2 * 16 + 5 =
    // 37.
    const uint32_t stored = (entry[1] - 1u) * 16u + entry[4];
    if (stored != length)
        throw CorruptTable(path() + ": the blob in entry " + std::to_string(index) + " at offset " +
                           std::to_string(offset) + " holds " + std::to_string(stored) +
                           " bytes, its record says " + std::to_string(length));
    const uint32_t start = entry[0] * 16u;
    if (start + length > kMbUnit)
        throw CorruptTable(path() + ": the blob in entry " + std::to_string(index) + " at offset " +
                           std::to_string(offset) + " runs past its block");
    std::string out(length, '\0');
    readPlain(uint64_t{offset} + start, length, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

// --- writing ---------------------------------------------------------------------------

void ParadoxBlobFile::damaged(const std::string& what) const {
    // The promise in this message holds because planning alters just the map and the copies in the
    // Change; the file's bytes are handed on in write.
    throw CorruptTable(path() + ": the blob file is damaged (" + what + "); it was not changed");
}

// Walks the blocks by their unit counts and checks everything that allocation relies on:
// a block this program does not understand, a count that runs past the end of the file or
// a shared block whose entries overlap stops every change that would touch the file.
void ParadoxBlobFile::mapBlocks() {
    size_ = file_->Size();
    blocks_.clear();
    // Stays false until the walk has finished, so a throw halfway leaves a partial map that the
    // next caller rebuilds rather than uses.
    mapped_ = false;
    if (size_ % kMbUnit != 0)
        damaged("its length (" + std::to_string(size_) + " bytes) is not a whole number of blocks");
    uint8_t head[0x15];
    readPlain(0, sizeof head, head);
    const uint32_t headUnits = le16(head + 1);
    if (head[0] != 0 || headUnits == 0) damaged("the header block is not one");
    // These fields must match the constants used for allocation. The threshold at 0x13 may be at
    // most 4096 - 336 = 3760, so that a value of threshold size still fits an empty shared block;
    // addShared relies on this.
    if (le16(head + 0x0D) != kMbUnit || head[0x10] != kChunk || le16(head + 0x11) != 64 ||
        le16(head + 0x13) == 0 || le16(head + 0x13) > kMbUnit - kFirstChunk * kChunk)
        throw EDatabaseError(path() +
                             ": the blob file has a layout this program cannot write "
                             "(its header gives other block sizes than 4096 bytes with 64 "
                             "entries of 16-byte chunks)");
    threshold_ = le16(head + 0x13);
    modCount_ = static_cast<uint16_t>(le16(head + 3));
    // The header may span several units, so the first block is found from its count and not
    // assumed to be at 4096.
    uint64_t off = uint64_t{headUnits} * kMbUnit;
    if (off > size_) damaged("the header block runs past the end of the file");
    while (off < size_) {
        const std::string at = "the block at offset " + hex(off);
        if (off > kMaxOffset) damaged(at + " lies beyond what a record can point at");
        uint8_t h[kFirstChunk * kChunk];
        readPlain(off, sizeof h, h);
        Block b;
        b.type = h[0];
        b.units = static_cast<uint16_t>(le16(h + 1));
        // A count of 0 would keep the walk at the same offset forever, and one that is too large
        // would put blocks beyond the file.
        if (b.units == 0 || off + uint64_t{b.units} * kMbUnit > size_)
            damaged(at + " claims " + std::to_string(b.units) +
                    " units, which the file does not have");
        switch (b.type) {
            case 2:
                b.length = le32(h + 3);
                if (b.length == 0 ||
                    kOwnBlockHeader + uint64_t{b.length} > uint64_t{b.units} * kMbUnit)
                    damaged(at + " holds a blob of " + std::to_string(b.length) +
                            " bytes, which does not fit its " + std::to_string(b.units) + " units");
                break;
            case 3:
                // An entry names its first chunk in one byte, which reaches no further than 255 *
                // 16 = 4080, so a second unit could not be addressed.
                if (b.units != 1) damaged(at + " is a shared block of more than one unit");
                for (size_t i = 0; i < kSharedEntries; ++i) {
                    const uint8_t* e = h + kSharedEntryTable + 5 * i;
                    if (e[0] == 0) continue;
                    const size_t first = e[0], n = e[1];
                    bool overlaps = false;
                    // The k < kChunks limit keeps the lookup inside the bitmap, because the
                    // entry's range is judged just afterwards: first 250 with 20 chunks stops at
                    // 255 here and is then rejected.
                    for (size_t k = first; k < first + n && k < kChunks; ++k)
                        overlaps |= chunkUsed(b.chunks, k);
                    if (first < kFirstChunk || n == 0 || first + n > kChunks || e[4] == 0 ||
                        e[4] > kChunk || overlaps)
                        damaged("entry " + std::to_string(i) + " of " + at + " is invalid");
                    // Marking the chunks after the check is what lets a later entry of the same
                    // block be caught as overlapping.
                    b.entries |= uint64_t{1} << i;
                    markChunks(b.chunks, first, n, true);
                }
                break;
            case 4: break;
            default: damaged(at + " has the unknown type " + std::to_string(b.type));
        }
        blocks_[static_cast<uint32_t>(off)] = b;
        off += uint64_t{b.units} * kMbUnit;
    }
    mapped_ = true;
}

const std::map<uint32_t, ParadoxBlobFile::Block>& ParadoxBlobFile::blocks() {
    if (!mapped_) mapBlocks();
    return blocks_;
}

uint32_t ParadoxBlobFile::threshold() {
    if (!mapped_) mapBlocks();
    return threshold_;
}

// size_ is read again at once because read works without a map and still checks its ranges against
// it.
void ParadoxBlobFile::forget() {
    mapped_ = false;
    blocks_.clear();
    size_ = file_->Size();
}

std::unique_ptr<ParadoxBlobFile::Change> ParadoxBlobFile::beginChange() {
    if (!writable_) throw EDatabaseError(path() + ": the blob file is open for reading only");
    // A different length shows that the map is stale. A change by another program that keeps the
    // length is not noticed here and needs a call to forget first.
    if (!mapped_ || file_->Size() != size_) mapBlocks();
    auto c = std::make_unique<Change>(*this);
    c->size_ = size_;
    c->modCount_ = modCount_;
    return c;
}

// Calls back into the owner, so the ParadoxBlobFile must outlive its changes.
ParadoxBlobFile::Change::~Change() {
    if (!adopted_) owner_->rollback(*this);
}

// Call this before altering a map entry. Just the first call per offset records the old value,
// with nullopt for an entry that did not exist, so repeated edits still roll back to the state
// before the change.
ParadoxBlobFile::Block& ParadoxBlobFile::edit(Change& c, uint32_t off) {
    auto it = blocks_.find(off);
    if (!c.before_.count(off))
        c.before_[off] = it == blocks_.end() ? std::nullopt : std::optional<Block>(it->second);
    return it == blocks_.end() ? blocks_[off] : it->second;
}

void ParadoxBlobFile::drop(Change& c, std::map<uint32_t, Block>::iterator it) {
    // If edit already saved this offset, that older value is kept, since the current one may be
    // the result of this same change.
    if (!c.before_.count(it->first)) c.before_[it->first] = it->second;
    blocks_.erase(it);
}

// Size and modification count need no undoing: the owner's own values are untouched until adopt.
void ParadoxBlobFile::rollback(Change& c) {
    for (const auto& [off, was] : c.before_) {
        if (was)
            blocks_[off] = *was;
        else
            blocks_.erase(off);
    }
    c.before_.clear();
}

// Returns the planned copy if there is one, so later steps see earlier ones. A unit past the
// current end of the file has nothing to read and starts as zeros. Loading alone leaves the
// touched range empty.
ParadoxBlobFile::Change::Unit& ParadoxBlobFile::unit(Change& c, uint64_t off) {
    auto it = c.units_.find(off);
    if (it != c.units_.end()) return it->second;
    Change::Unit& u = c.units_[off];
    if (off + kMbUnit <= size_) readPlain(off, kMbUnit, u.data.data());
    return u;
}

// Rewrites the first three bytes and leaves the rest of the unit as it was. For a free block that
// is enough, as mapBlocks uses nothing but its type and count.
void ParadoxBlobFile::setHeader(Change& c, uint32_t off, uint8_t type, uint16_t units) {
    Change::Unit& u = unit(c, off);
    u.data[0] = type;
    putLe16(u.data.data() + 1, units);
    u.touch(0, 3);
}

uint16_t ParadoxBlobFile::nextMod(Change& c) {
    // The counter goes from 0xFFFF to 1, skipping 0. It advances in the change, and its new value
    // also goes into bytes 3 and 4 of the header unit.
    c.modCount_ = static_cast<uint16_t>(c.modCount_ == 0xFFFF ? 1 : c.modCount_ + 1);
    Change::Unit& u = unit(c, 0);
    putLe16(u.data.data() + 3, c.modCount_);
    u.touch(3, 5);
    return c.modCount_;
}

// `units` units for a new block, all of whose bytes the caller writes: the first free run
// large enough (its rest stays a free run), else the end of the file.
uint32_t ParadoxBlobFile::takeUnits(Change& c, uint32_t units) {
    // 0 means nothing found yet, which is unambiguous because the header block is not in the map.
    uint64_t off = 0;
    for (auto& [at, b] : blocks_) {
        if (b.type != 4 || b.units < units) continue;
        off = at;
        // Taking 2 units from a run of 5 at 0x3000 leaves a free block of 3 units at 0x5000, which
        // needs its own map entry and header for the next walk. Inserting it while iterating is
        // fine: std::map keeps its iterators valid, and the loop ends here.
        if (b.units > units) {
            const uint32_t rest = static_cast<uint32_t>(at + uint64_t{units} * kMbUnit);
            const uint16_t restUnits = static_cast<uint16_t>(b.units - units);
            Block free;
            free.type = 4;
            free.units = restUnits;
            edit(c, rest) = free;
            setHeader(c, rest, 4, restUnits);
        }
        break;
    }
    if (off == 0) {
        off = c.size_;
        // The sum is the offset of the last new unit, which must not exceed 0xFFFFF000.
        if (off + uint64_t{units} * kMbUnit - kMbUnit > kMaxOffset)
            throw EDatabaseError(path() + ": the blob file is full (it cannot grow past 4 GiB)");
        c.size_ += uint64_t{units} * kMbUnit;
    }
    // The old contents are not read, since the whole unit is replaced. Touching it fully makes the
    // zeros reach the file and lets neighbouring units join into one write.
    for (uint32_t i = 0; i < units; ++i) {
        Change::Unit& u = c.units_[off + uint64_t{i} * kMbUnit];
        u.data.fill(0);
        u.touch(0, kMbUnit);
    }
    // Saves the free run's old entry, or its absence, for rollback. The type stays 0 until the
    // caller fills in the block.
    edit(c, static_cast<uint32_t>(off)) = Block{};
    return static_cast<uint32_t>(off);
}

ParadoxBlobFile::Placed ParadoxBlobFile::add(Change& c, std::string_view bytes) {
    // Zero bytes would need zero chunks, which the gap search and the last-chunk count in
    // addShared cannot express, and mapBlocks rejects an own block of length 0.
    if (bytes.empty()) throw EDatabaseError("an empty value is not stored in the blob file");
    if (bytes.size() > threshold_) return addOwn(c, bytes);
    return addShared(c, bytes);
}

ParadoxBlobFile::Placed ParadoxBlobFile::addOwn(Change& c, std::string_view bytes) {
    // Rounds up to whole units: 4087 bytes give 8191 / 4096 = 1, and 4088 give 8192 / 4096 = 2.
    // The count must fit the header's 16-bit field.
    const uint64_t units = (kOwnBlockHeader + uint64_t{bytes.size()} + kMbUnit - 1) / kMbUnit;
    if (units > 0xFFFF)
        throw EDatabaseError("a value of " + std::to_string(bytes.size()) +
                             " bytes is larger than a blob file can hold");
    const uint16_t mod = nextMod(c);
    const uint32_t off = takeUnits(c, static_cast<uint32_t>(units));
    uint8_t head[kOwnBlockHeader];
    head[0] = 2;
    putLe16(head + 1, static_cast<uint32_t>(units));
    putLe32(head + 3, static_cast<uint32_t>(bytes.size()));
    putLe16(head + 7, mod);
    std::copy_n(head, sizeof head, c.units_[off].data.data());
    // The units are consecutive in the change: the value is copied across them.
    size_t done = 0, at = kOwnBlockHeader;
    // A value of 5000 bytes puts 4087 in the first unit after the header and the other 913 at the
    // start of the second, where at has become 0.
    for (uint64_t u = off; done < bytes.size(); u += kMbUnit, at = 0) {
        const size_t n = std::min(bytes.size() - done, kMbUnit - at);
        std::copy_n(bytes.data() + done, n, c.units_[u].data.data() + at);
        done += n;
    }
    Block& b = edit(c, off);
    b.type = 2;
    b.units = static_cast<uint16_t>(units);
    b.length = static_cast<uint32_t>(bytes.size());
    // Block offsets are multiples of 4096, so the low byte is free to carry the index.
    return {off | 0xFFu, mod};
}

ParadoxBlobFile::Placed ParadoxBlobFile::addShared(Change& c, std::string_view bytes) {
    const size_t chunks = (bytes.size() + kChunk - 1) / kChunk;
    uint32_t off = 0;
    size_t first = 0;
    // The first shared block with a free entry and room; its first gap that is large enough.
    for (auto& [at, b] : blocks_) {
        if (b.type != 3 || b.entries == ~uint64_t{0}) continue;
        size_t run = 0;
        for (size_t k = kFirstChunk; k < kChunks; ++k) {
            // run counts the free chunks ending at k. For a value of 3 chunks with 21 to 23 free,
            // it reaches 3 at k = 23, and first becomes 23 + 1 - 3 = 21.
            run = chunkUsed(b.chunks, k) ? 0 : run + 1;
            if (run == chunks) {
                first = k + 1 - chunks;
                break;
            }
        }
        if (run == chunks) {
            off = at;
            break;
        }
    }
    if (off == 0) {
        off = takeUnits(c, 1);
        Change::Unit& u = c.units_[off];
        u.data[0] = 3;
        putLe16(u.data.data() + 1, 1);
        Block& b = edit(c, off);
        b.type = 3;
        b.units = 1;
        first = kFirstChunk;
    }
    // Saves an existing block's entry before its bits change below.
    Block& b = edit(c, off);
    // The search ends at a clear bit, because blocks with all 64 entries taken were skipped and a
    // new block has none.
    size_t index = kSharedEntries - 1;  // entries are taken from the last one down
    while (b.entries >> index & 1) --index;
    const uint16_t mod = nextMod(c);
    Change::Unit& u = unit(c, off);
    uint8_t* e = u.data.data() + kSharedEntryTable + 5 * index;
    e[0] = static_cast<uint8_t>(first);
    e[1] = static_cast<uint8_t>(chunks);
    putLe16(e + 2, mod);
    // Ranges from 1 to 16: 37 bytes take 3 chunks with 5 in the last, while 32 bytes take 2 with
    // 16, not 0.
    e[4] = static_cast<uint8_t>(bytes.size() - (chunks - 1) * kChunk);
    u.touch(kSharedEntryTable + 5 * index, kSharedEntryTable + 5 * index + 5);
    uint8_t* data = u.data.data() + first * kChunk;
    // Clears the padding after the value, so that remains of a released blob do not stay in its
    // last chunk.
    std::fill_n(data, chunks * kChunk, uint8_t{0});
    std::copy_n(bytes.data(), bytes.size(), data);
    u.touch(first * kChunk, (first + chunks) * kChunk);
    b.entries |= uint64_t{1} << index;
    markChunks(b.chunks, first, chunks, true);
    return {off | static_cast<uint32_t>(index), mod};
}

void ParadoxBlobFile::release(Change& c, uint32_t where, uint32_t length) {
    // Masking just the low byte keeps bits 8 to 11, so a misaligned offset fails the lookup
    // instead of being rounded down to some other block.
    const uint32_t off = where & 0xFFFFFF00u;
    const uint32_t index = where & 0xFFu;
    const std::string what = "a record's blob (offset " + hex(off) + ", entry " +
                             std::to_string(index) + ", " + std::to_string(length) + " bytes)";
    auto it = blocks_.find(off);
    if (off == 0 || it == blocks_.end()) damaged(what + " is not at the start of a block");
    Block& b = it->second;
    if (index == 0xFF) {
        if (b.type != 2 || b.length != length) damaged(what + " is not the block's blob");
        freeBlock(c, off);
        return;
    }
    if (index >= kSharedEntries || b.type != 3 || !(b.entries >> index & 1))
        damaged(what + " is not an entry in use");
    Change::Unit& u = unit(c, off);
    uint8_t* e = u.data.data() + kSharedEntryTable + 5 * index;
    // Compares with the planned copy, so a blob added earlier in this change can be released too.
    // The check comes before the map is altered, so a mismatch frees nothing.
    if ((e[1] - 1u) * kChunk + e[4] != length) damaged(what + " is not the entry's blob");
    edit(c, off);  // keeps the entry as it was
    markChunks(b.chunks, e[0], e[1], false);
    b.entries &= ~(uint64_t{1} << index);
    std::fill_n(e, 5, uint8_t{0});
    u.touch(kSharedEntryTable + 5 * index, kSharedEntryTable + 5 * index + 5);
    if (b.entries == 0) freeBlock(c, off);
}

// The block becomes free with its unit count; a free block right after it joins it, and
// it joins a free block right before it, so that a run of free blocks carries its total
// length in its first block (as long as that fits the count).
void ParadoxBlobFile::freeBlock(Change& c, uint32_t off) {
    edit(c, off);  // keeps the entry as it was
    auto it = blocks_.find(off);
    Block freed;
    freed.type = 4;
    freed.units = it->second.units;
    auto next = std::next(it);
    // Map neighbours need not touch in general, so adjacency is checked. Freeing 1 unit at 0x4000
    // before a free run of 3 at 0x5000 gives one run of 4 at 0x4000. The sum must fit the 16-bit
    // count; otherwise the runs stay separate.
    if (next != blocks_.end() && next->second.type == 4 &&
        next->first == off + uint64_t{freed.units} * kMbUnit &&
        uint32_t{freed.units} + next->second.units <= 0xFFFF) {
        freed.units = static_cast<uint16_t>(freed.units + next->second.units);
        drop(c, next);
    }
    // Replacing the whole entry also clears the old length, entry bits and chunk bits.
    it->second = freed;
    setHeader(c, off, 4, freed.units);
    if (it != blocks_.begin()) {
        auto prev = std::prev(it);
        if (prev->second.type == 4 && prev->first + uint64_t{prev->second.units} * kMbUnit == off &&
            uint32_t{prev->second.units} + freed.units <= 0xFFFF) {
            edit(c, prev->first).units = static_cast<uint16_t>(prev->second.units + freed.units);
            // prev already holds the joined count here. The header inside the run keeps its bytes,
            // but a walk by unit counts steps over it.
            setHeader(c, prev->first, 4, prev->second.units);
            drop(c, it);
        }
    }
}

// The touched bytes of every unit; a protected file is written in whole scrambled chunks.
// Consecutive units go out as one write.
void ParadoxBlobFile::write(const Change& c, io::Journal::Change& out) {
    // Scrambling happens in this buffer, so the planned units keep their plain bytes.
    std::vector<uint8_t> run;
    uint64_t runStart = 0;
    auto flush = [&] {
        if (run.empty()) return;
        if (key_ != 0) encryptBlobChunks(run.data(), run.size(), key_);
        out.Write(*file_, runStart, run.data(), run.size());
        run.clear();
    };
    // units_ is ordered by offset, which is what lets adjacent ranges be joined by looking at the
    // previous one alone.
    for (const auto& [off, u] : c.units_) {
        if (u.lo >= u.hi) continue;
        size_t lo = u.lo, hi = u.hi;
        // Widening to whole chunks is possible because a unit holds its full plain contents, not
        // just the touched bytes. It relies on kCryptChunk dividing kMbUnit, or hi could pass the
        // end of the unit.
        if (key_ != 0) {
            lo = lo / kCryptChunk * kCryptChunk;
            hi = (hi + kCryptChunk - 1) / kCryptChunk * kCryptChunk;
        }
        if (!run.empty() && runStart + run.size() != off + lo) flush();
        if (run.empty()) runStart = off + lo;
        run.insert(run.end(), u.data.begin() + static_cast<ptrdiff_t>(lo),
                   u.data.begin() + static_cast<ptrdiff_t>(hi));
        // A range that stops short of its unit's end cannot be continued by the next unit.
        if (hi != kMbUnit) flush();
    }
    flush();
}

void ParadoxBlobFile::adopt(Change& c) {
    // Stops the destructor from rolling back. The map needs no update, as planning already edited
    // it in place.
    c.adopted_ = true;
    c.before_.clear();
    // From here readPlain accepts offsets in the appended units, so the writes must have reached
    // the file before this call.
    size_ = c.size_;
    modCount_ = c.modCount_;
    c.units_.clear();
}

}  // namespace torvek::paradox
