#include "engine/dbase/LiveRecords.h"

#include <algorithm>
#include <bit>

namespace torvek::dbase {

void LiveRecords::markDeleted(uint32_t physical) {
    if (physical >= physical_) return;
    if (bits_.empty()) bits_.assign((static_cast<size_t>(physical_) + 63) / 64, 0);
    uint64_t& w = bits_[physical >> 6];
    const uint64_t m = uint64_t(1) << (physical & 63);
    if (!(w & m)) {
        w |= m;
        ++deleted_;
    }
}

void LiveRecords::finish() {
    liveBeforeRun_.clear();
    if (bits_.empty()) return;
    // Bits past the last record count as deleted, so that popcounts of the last word are
    // right without a special case.
    if (physical_ & 63) bits_.back() |= ~uint64_t(0) << (physical_ & 63);
    const size_t runs = (bits_.size() + kWordsPerRun - 1) / kWordsPerRun;
    liveBeforeRun_.reserve(runs + 1);
    uint32_t live = 0;
    for (size_t r = 0; r < runs; ++r) {
        liveBeforeRun_.push_back(live);
        const size_t end = std::min(bits_.size(), (r + 1) * kWordsPerRun);
        for (size_t w = r * kWordsPerRun; w < end; ++w)
            live += static_cast<uint32_t>(std::popcount(~bits_[w]));
    }
    liveBeforeRun_.push_back(live);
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
        const auto n = static_cast<uint32_t>(std::popcount(live));
        if (rest < n) {
            for (uint32_t k = 0; k < rest; ++k) live &= live - 1;
            return static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(live)));
        }
        rest -= n;
    }
    return physical_;  // pos out of range; callers check against liveCount() first
}

int64_t LiveRecords::positionOf(uint64_t physical) const {
    if (physical >= physical_) return -1;
    const auto p = static_cast<uint32_t>(physical);
    if (bits_.empty()) return p;
    if (isDeleted(p)) return -1;
    const size_t word = p >> 6;
    const size_t run = word / kWordsPerRun;
    uint32_t pos = liveBeforeRun_[run];
    for (size_t w = run * kWordsPerRun; w < word; ++w) pos += static_cast<uint32_t>(std::popcount(~bits_[w]));
    const uint64_t below = (p & 63) ? (~uint64_t(0) >> (64 - (p & 63))) : 0;
    pos += static_cast<uint32_t>(std::popcount(~bits_[word] & below));
    return pos;
}

}  // namespace torvek::dbase
