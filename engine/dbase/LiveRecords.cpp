#include "engine/dbase/LiveRecords.h"

#include <algorithm>
#include <bit>

namespace torvek::dbase {

namespace {

// The baseline x86-64 target has no popcount instruction, and std::popcount then calls a
// library routine; this stays inline.
inline uint32_t ones(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
}

// The index of the (k+1)-th set bit of x (k < ones(x)).
inline uint32_t selectBit(uint64_t x, uint32_t k) {
    uint32_t base = 0;
    for (;;) {
        const uint32_t inByte = ones(x & 0xFF);
        if (k < inByte) break;
        k -= inByte;
        x >>= 8;
        base += 8;
    }
    for (;; ++base, x >>= 1) {
        if (x & 1) {
            if (k == 0) return base;
            --k;
        }
    }
}

}  // namespace

void LiveRecords::startBits() {
    bits_.assign((static_cast<size_t>(physical_) + 63) / 64, 0);
    // Nothing was deleted before: each learnt run is whole and live.
    const size_t runs = (static_cast<size_t>(known_) + kRunRecords - 1) / kRunRecords;
    liveBeforeRun_.clear();
    for (size_t r = 0; r <= runs; ++r)
        liveBeforeRun_.push_back(static_cast<uint32_t>(std::min<size_t>(r * kRunRecords, known_)));
}

void LiveRecords::markDeleted(uint32_t physical) {
    if (physical >= physical_ || physical < known_) return;
    if (bits_.empty()) startBits();
    uint64_t& w = bits_[physical >> 6];
    const uint64_t m = uint64_t(1) << (physical & 63);
    if (!(w & m)) {
        w |= m;
        ++deleted_;
    }
}

void LiveRecords::learnt(uint32_t upTo) {
    if (upTo <= known_) return;
    const size_t from = known_ / kRunRecords;  // known_ is a whole number of runs here
    known_ = std::min(upTo, physical_);
    if (bits_.empty()) return;
    if (complete()) padLastWord();
    countRunsFrom(from);
}

// The live counts of the runs from `run` on, the count before `run` being right.
void LiveRecords::countRunsFrom(size_t run) {
    liveBeforeRun_.resize(run + 1);
    const size_t runs = (static_cast<size_t>(known_) + kRunRecords - 1) / kRunRecords;
    uint32_t live = liveBeforeRun_[run];
    for (size_t r = run; r < runs; ++r) {
        const size_t end = std::min(bits_.size(), (r + 1) * kWordsPerRun);
        for (size_t w = r * kWordsPerRun; w < end; ++w) live += ones(~bits_[w]);
        liveBeforeRun_.push_back(live);
    }
}

// Bits past the last record count as deleted once the map is complete, so that popcounts
// of the last word are right without a special case.
void LiveRecords::padLastWord() {
    if (!bits_.empty() && (physical_ & 63)) bits_.back() |= ~uint64_t(0) << (physical_ & 63);
}

// Growing the table has to take that mark off the bits that now stand for records.
void LiveRecords::clearPadding() {
    if (!bits_.empty() && (physical_ & 63)) bits_.back() &= ~(~uint64_t(0) << (physical_ & 63));
}

void LiveRecords::deleteRecord(uint32_t physical) {
    if (physical >= known_ || isDeleted(physical)) return;
    if (bits_.empty()) {
        startBits();
        if (complete()) padLastWord();
    }
    bits_[physical >> 6] |= uint64_t(1) << (physical & 63);
    ++deleted_;
    for (size_t r = physical / kRunRecords + 1; r < liveBeforeRun_.size(); ++r) --liveBeforeRun_[r];
}

void LiveRecords::recallRecord(uint32_t physical) {
    if (physical >= known_ || !isDeleted(physical)) return;
    bits_[physical >> 6] &= ~(uint64_t(1) << (physical & 63));
    --deleted_;
    for (size_t r = physical / kRunRecords + 1; r < liveBeforeRun_.size(); ++r) ++liveBeforeRun_[r];
}

void LiveRecords::appendLive() {
    const bool wasComplete = complete();
    if (!bits_.empty()) clearPadding();
    ++physical_;
    if (!bits_.empty() && bits_.size() * 64 < physical_) bits_.push_back(0);
    if (!wasComplete) return;  // learnt from the file when the map gets there
    ++known_;
    if (bits_.empty()) return;
    padLastWord();
    countRunsFrom((physical_ - 1) / kRunRecords);
}

uint32_t LiveRecords::physicalOf(uint32_t pos) const {
    if (bits_.empty()) return pos;
    // The last run whose live count before it is <= pos holds the record.
    auto it = std::upper_bound(liveBeforeRun_.begin(), liveBeforeRun_.end() - 1, pos);
    const size_t run = static_cast<size_t>(it - liveBeforeRun_.begin()) - 1;
    uint32_t rest = pos - liveBeforeRun_[run];
    const size_t end = std::min(bits_.size(), (run + 1) * kWordsPerRun);
    for (size_t w = run * kWordsPerRun; w < end; ++w) {
        uint64_t live = ~bits_[w];
        const uint32_t n = ones(live);
        if (rest < n) return static_cast<uint32_t>(w * 64 + selectBit(live, rest));
        rest -= n;
    }
    return physical_;  // pos out of range; callers check against liveCount() first
}

int64_t LiveRecords::nextLive(uint32_t physical) const {
    const uint64_t from = uint64_t(physical) + 1;
    if (from >= known_) return -1;
    if (bits_.empty()) return static_cast<int64_t>(from);
    // Look a few words ahead; a longer run of deleted records is left to physicalOf().
    size_t w = from >> 6;
    uint64_t live = ~bits_[w] & (~uint64_t(0) << (from & 63));
    const size_t knownWords = (static_cast<size_t>(known_) + 63) / 64;
    for (size_t end = std::min({bits_.size(), knownWords, w + 8});;) {
        if (live) return static_cast<int64_t>(w * 64 + static_cast<size_t>(std::countr_zero(live)));
        if (++w >= end) return -1;
        live = ~bits_[w];
    }
}

int64_t LiveRecords::positionOf(uint64_t physical) const {
    if (physical >= known_) return -1;
    const auto p = static_cast<uint32_t>(physical);
    if (bits_.empty()) return p;
    if (isDeleted(p)) return -1;
    const size_t word = p >> 6;
    const size_t run = word / kWordsPerRun;
    uint32_t pos = liveBeforeRun_[run];
    for (size_t w = run * kWordsPerRun; w < word; ++w) pos += ones(~bits_[w]);
    const uint64_t below = (p & 63) ? (~uint64_t(0) >> (64 - (p & 63))) : 0;
    pos += ones(~bits_[word] & below);
    return pos;
}

}  // namespace torvek::dbase
