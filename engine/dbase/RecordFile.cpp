#include "engine/dbase/RecordFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/io/File.h"
#include "engine/table/Errors.h"

namespace torvek::dbase {

namespace {
// Sequential reads: large enough that system-call cost vanishes, small enough to stay in
// the CPU cache while the records are looked at.
constexpr size_t kChunkBytes = 512 * 1024;
// Random access: a few blocks of this size keep the rows a grid shows and their
// neighbours.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kBlocks = 4;

constexpr uint8_t kLive = ' ';
constexpr uint8_t kDeleted = '*';
}  // namespace

RecordFile::RecordFile(io::RandomRWFile& file, uint32_t headerLength, uint32_t recordLength,
                       uint32_t records)
    : file_(file),
      headerLength_(headerLength),
      recordLength_(recordLength),
      records_(records),
      recordsPerBlock_(static_cast<uint32_t>(std::max<size_t>(1, kBlockBytes / recordLength))),
      recordsPerChunk_(static_cast<uint32_t>(std::max<size_t>(1, kChunkBytes / recordLength))),
      live_(records) {
    blocks_.resize(kBlocks);
}

uint64_t RecordFile::scanDeletionFlags() {
    uint64_t odd = 0;
    const uint32_t per = std::min(recordsPerChunk_, std::max<uint32_t>(records_, 1));
    auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(per) * recordLength_);
    for (uint64_t first = 0; first < records_; first += per) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(per, records_ - first));
        file_.ReadExact(offsetOf(first), static_cast<size_t>(n) * recordLength_, buf.get());
        const uint8_t* p = buf.get();
        for (uint32_t k = 0; k < n; ++k, p += recordLength_) {
            if (*p == kLive) continue;
            if (*p == kDeleted)
                live_.markDeleted(static_cast<uint32_t>(first + k));
            else
                ++odd;
        }
    }
    live_.finish();
    return odd;
}

const uint8_t* RecordFile::cachedRecord(uint32_t physical) {
    const uint64_t first = physical - physical % recordsPerBlock_;
    Block* victim = &blocks_[0];
    for (auto& b : blocks_) {
        if (b.first == first) {
            b.lastUse = ++useClock_;
            return b.bytes.data() + static_cast<size_t>(physical - first) * recordLength_;
        }
        if (b.lastUse < victim->lastUse) victim = &b;
    }
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(recordsPerBlock_, records_ - first));
    victim->first = UINT64_MAX;  // invalid until the read succeeds
    victim->bytes.resize(static_cast<size_t>(n) * recordLength_);
    file_.ReadExact(offsetOf(first), victim->bytes.size(), victim->bytes.data());
    victim->first = first;
    victim->count = n;
    victim->lastUse = ++useClock_;
    return victim->bytes.data() + static_cast<size_t>(physical - first) * recordLength_;
}

void RecordFile::read(uint32_t pos, uint8_t* buf) {
    if (pos >= live_.liveCount())
        throw EDatabaseError(file_.Path() + ": record position " + std::to_string(pos) +
                             " is past the last record");
    uint32_t physical;
    int64_t next;
    if (pos == lastPos_ + 1 && lastPos_ != UINT32_MAX &&
        (next = live_.nextLive(lastPhysical_)) >= 0)
        physical = static_cast<uint32_t>(next);  // the next record in order: no search
    else
        physical = live_.physicalOf(pos);
    std::memcpy(buf, cachedRecord(physical), recordLength_);
    lastPos_ = pos;
    lastPhysical_ = physical;
}

void RecordFile::scan(uint32_t from, uint32_t to,
                      const std::function<bool(uint32_t, const uint8_t*)>& fn) {
    to = std::min(to, live_.liveCount());
    if (from >= to) return;
    uint64_t phys = live_.physicalOf(from);
    const uint64_t end = uint64_t(live_.physicalOf(to - 1)) + 1;
    const auto per = static_cast<uint32_t>(std::min<uint64_t>(recordsPerChunk_, end - phys));
    auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(per) * recordLength_);
    uint32_t pos = from;
    while (phys < end) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(per, end - phys));
        file_.ReadExact(offsetOf(phys), static_cast<size_t>(n) * recordLength_, buf.get());
        const uint8_t* p = buf.get();
        for (uint32_t k = 0; k < n; ++k, p += recordLength_) {
            if (live_.isDeleted(static_cast<uint32_t>(phys + k))) continue;
            if (!fn(pos, p)) return;
            ++pos;
        }
        phys += n;
    }
}

}  // namespace torvek::dbase

namespace torvek::dbase {

uint8_t* RecordFile::cachedCopy(uint32_t physical) {
    for (auto& b : blocks_) {
        if (b.first != UINT64_MAX && physical >= b.first && physical < b.first + b.count)
            return b.bytes.data() + static_cast<size_t>(physical - b.first) * recordLength_;
    }
    return nullptr;
}

void RecordFile::recordWritten(uint32_t physical, const uint8_t* rec) {
    if (uint8_t* p = cachedCopy(physical)) std::memcpy(p, rec, recordLength_);
}

void RecordFile::recordDeleted(uint32_t physical) {
    if (uint8_t* p = cachedCopy(physical)) *p = kDeleted;
    live_.deleteRecord(physical);
    lastPos_ = UINT32_MAX;
}

void RecordFile::recordAppended() {
    // The block that held the old last records is short by one now: read it again when
    // it is needed rather than patch it.
    const uint32_t physical = records_;
    for (auto& b : blocks_)
        if (b.first != UINT64_MAX && physical >= b.first && physical < b.first + recordsPerBlock_)
            b.first = UINT64_MAX;
    ++records_;
    live_.appendLive();
    lastPos_ = UINT32_MAX;
}

void RecordFile::dropCache() {
    for (auto& b : blocks_) {
        b.first = UINT64_MAX;
        b.lastUse = 0;
    }
    lastPos_ = UINT32_MAX;
}

}  // namespace torvek::dbase
