/*
 * Holds a filter's matches as a sorted list or as a bitmap and answers rank, position and
 * membership queries on either. Builder gathers members as bits, and finish picks the form once;
 * later inserts and removals keep that form whatever the count becomes. In bitmap form before_
 * holds a running count per block, which at and countBefore use to skip most words, so a change to
 * the bits must be followed by recount.
 */
#include "engine/cursor/RecordSet.h"

#include <algorithm>

namespace torvek {

namespace {

// The bits below bit `b` of a word (b in 0..64).
uint64_t lowMask(unsigned b) { return b >= 64 ? ~uint64_t{0} : (uint64_t{1} << b) - 1; }

// The position in `word` of its set bit number `r` (0-based, from the lowest).
unsigned selectInWord(uint64_t word, size_t r) {
    // Each step clears the lowest set bit, so word 10110 (binary) with r = 1 becomes 10100 and
    // gives position 2. The word must have more than r bits set.
    for (size_t k = 0; k < r; ++k) word &= word - 1;
    return static_cast<unsigned>(std::countr_zero(word));
}

}  // namespace

RecordSet::Builder::Builder(uint32_t tableSize)
    : tableSize_(tableSize), bits_((size_t{tableSize} + 63) / 64, 0) {}

void RecordSet::Builder::grow(uint32_t pos) {
    tableSize_ = pos + 1;
    bits_.resize((size_t{tableSize_} + 63) / 64, 0);
}

RecordSet RecordSet::Builder::finish(uint32_t tableSize) {
    // The size given can raise the table size but not lower it below what add has already grown it
    // to.
    if (tableSize > tableSize_) grow(tableSize - 1);
    RecordSet s;
    s.tableSize_ = tableSize_;
    s.count_ = count_;
    const size_t blocks = (bits_.size() + kWordsPerBlock - 1) / kWordsPerBlock;
    const size_t bitmapBytes = bits_.size() * 8 + blocks * 4;
    // The list costs 4 bytes a member; the bitmap 8 a word plus 4 a block. For 1000 records that
    // is 16 words and 2 blocks, 136 bytes, so up to 34 members stay a list and 35 make a bitmap.
    if (count_ * 4 <= bitmapBytes) {
        s.positions_.reserve(count_);
        for (size_t w = 0; w < bits_.size(); ++w)
            for (uint64_t word = bits_[w]; word != 0; word &= word - 1)
                s.positions_.push_back(
                    static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
        bits_ = {};
    } else {
        s.bitmap_ = true;
        s.bits_ = std::move(bits_);
        s.recount(0);
    }
    return s;
}

// Rebuilds before_ and count_ from block `fromBlock` on. Bits and counts of earlier blocks must be
// unchanged, as the total is resumed from them.
void RecordSet::recount(size_t fromBlock) {
    const size_t blocks = (bits_.size() + kWordsPerBlock - 1) / kWordsPerBlock;
    before_.resize(blocks);
    if (fromBlock >= blocks) fromBlock = 0;
    // The blocks before `fromBlock` are as they were: the count starts from the one before.
    size_t running = 0;
    if (fromBlock > 0) {
        running = before_[fromBlock - 1];
        for (size_t w = (fromBlock - 1) * kWordsPerBlock; w < fromBlock * kWordsPerBlock; ++w)
            running += static_cast<size_t>(std::popcount(bits_[w]));
    }
    for (size_t b = fromBlock; b < blocks; ++b) {
        before_[b] = static_cast<uint32_t>(running);
        const size_t end = std::min(bits_.size(), (b + 1) * kWordsPerBlock);
        for (size_t w = b * kWordsPerBlock; w < end; ++w)
            running += static_cast<size_t>(std::popcount(bits_[w]));
    }
    count_ = running;
}

// `i` must be below size(): the bitmap search has no other stop.
uint32_t RecordSet::at(size_t i) const {
    if (!bitmap_) return positions_[i];
    // The last block with no more than `i` members before it holds member `i`.
    const auto it = std::upper_bound(before_.begin(), before_.end(), static_cast<uint32_t>(i));
    const size_t b = static_cast<size_t>(it - before_.begin()) - 1;
    size_t r = i - before_[b];
    for (size_t w = b * kWordsPerBlock;; ++w) {
        const auto c = static_cast<size_t>(std::popcount(bits_[w]));
        if (r < c) return static_cast<uint32_t>(w * 64 + selectInWord(bits_[w], r));
        r -= c;
    }
}

size_t RecordSet::countBefore(uint32_t pos) const {
    if (!bitmap_)
        return static_cast<size_t>(std::lower_bound(positions_.begin(), positions_.end(), pos) -
                                   positions_.begin());
    if (pos >= tableSize_) return count_;
    const size_t word = pos >> 6;
    const size_t block = word / kWordsPerBlock;
    size_t n = before_[block];
    for (size_t w = block * kWordsPerBlock; w < word; ++w)
        n += static_cast<size_t>(std::popcount(bits_[w]));
    // The record at `pos` is itself left out. For pos 600 the sum is the count before block 1, all
    // of word 8, and the low 24 bits of word 9.
    return n + static_cast<size_t>(std::popcount(bits_[word] & lowMask(pos & 63)));
}

bool RecordSet::contains(uint32_t pos) const {
    if (!bitmap_) return std::binary_search(positions_.begin(), positions_.end(), pos);
    return pos < tableSize_ && (bits_[pos >> 6] >> (pos & 63) & 1) != 0;
}

size_t RecordSet::memoryBytes() const {
    return positions_.capacity() * 4 + bits_.capacity() * 8 + before_.capacity() * 4;
}

void RecordSet::removeRecord(uint32_t pos) {
    if (!bitmap_) {
        auto it = std::lower_bound(positions_.begin(), positions_.end(), pos);
        if (it != positions_.end() && *it == pos) it = positions_.erase(it);
        // Later positions drop by one whether or not the removed record was a member.
        for (; it != positions_.end(); ++it) --*it;
        count_ = positions_.size();
        if (tableSize_ > 0) --tableSize_;
        return;
    }
    if (pos >= tableSize_) return;
    const size_t w0 = pos >> 6;
    const unsigned b = pos & 63;
    // The bits above `pos` move down one place, across word boundaries.
    const uint64_t word = bits_[w0];
    // Bits below `pos` stay and those above slide over it: 1101 with pos 1 becomes 111.
    bits_[w0] = (word & lowMask(b)) | ((word >> 1) & ~lowMask(b));
    for (size_t w = w0 + 1; w < bits_.size(); ++w) {
        // The shift left bit 63 of the word before clear, so the lowest bit of this one can be put
        // there.
        bits_[w - 1] |= (bits_[w] & 1) << 63;
        bits_[w] >>= 1;
    }
    --tableSize_;
    recount(w0 / kWordsPerBlock);
}

void RecordSet::insertRecord(uint32_t pos, bool member) {
    if (!bitmap_) {
        auto it = std::lower_bound(positions_.begin(), positions_.end(), pos);
        // Moving the later members up first frees `pos` and keeps the list ascending when it is
        // inserted.
        for (auto shift = it; shift != positions_.end(); ++shift) ++*shift;
        if (member) positions_.insert(it, pos);
        count_ = positions_.size();
        ++tableSize_;
        return;
    }
    ++tableSize_;
    // The new word must exist before the shift, or the top bit of a full last word would be lost.
    if (bits_.size() * 64 < tableSize_) bits_.push_back(0);
    const size_t w0 = pos >> 6;
    const unsigned b = pos & 63;
    // The bits from `pos` on move up one place, across word boundaries.
    for (size_t w = bits_.size() - 1; w > w0; --w)
        bits_[w] = (bits_[w] << 1) | (bits_[w - 1] >> 63);
    // The words above were shifted from the top down, so this one still has its old bits; now its
    // part from `pos` on moves up.
    const uint64_t word = bits_[w0];
    bits_[w0] = (word & lowMask(b)) | ((word & ~lowMask(b)) << 1);
    if (member)
        bits_[w0] |= uint64_t{1} << b;
    else
        bits_[w0] &= ~(uint64_t{1} << b);
    recount(w0 / kWordsPerBlock);
}

// There is no end check: the caller must know that a member exists at or after `from`.
uint32_t RecordSet::nextMember(uint32_t from) const {
    size_t w = from >> 6;
    uint64_t word = bits_[w] & ~lowMask(from & 63);
    while (word == 0) word = bits_[++w];
    return static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word)));
}

// The walker keeps a reference, so the set must outlive it and stay unchanged during the walk.
RecordSet::Walker::Walker(const RecordSet& s, size_t i) : set_(s), i_(i) {
    if (!done()) pos_ = set_.at(i_);
}

void RecordSet::Walker::next() {
    // Stopping by index first guarantees nextMember a further member to find.
    if (++i_ >= set_.count_) return;
    pos_ = set_.bitmap_ ? set_.nextMember(pos_ + 1) : set_.positions_[i_];
}

}  // namespace torvek
