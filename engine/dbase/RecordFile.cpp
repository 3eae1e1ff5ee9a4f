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
    // Chunks of whole runs teach the live map from the very bytes a visit reads.
    constexpr uint32_t run = LiveRecords::kRunRecords;
    if (recordsPerChunk_ >= run) recordsPerChunk_ -= recordsPerChunk_ % run;
    blocks_.resize(kBlocks);
}

void RecordFile::learnFrom(uint64_t first, uint32_t n, const uint8_t* p) const {
    for (uint32_t k = 0; k < n; ++k, p += recordLength_) {
        if (*p == kLive) continue;
        if (*p == kDeleted)
            live_.markDeleted(static_cast<uint32_t>(first + k));
        else
            ++odd_;
    }
}

void RecordFile::learnTo(uint64_t physical) const {
    if (live_.complete() || physical < live_.known()) return;
    constexpr uint32_t run = LiveRecords::kRunRecords;
    const uint64_t last = std::min<uint64_t>(physical, records_ - 1);
    const uint64_t upTo = std::min<uint64_t>(records_, (last / run + 1) * run);
    const uint32_t per = recordsPerChunk_;
    auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(per) * recordLength_);
    for (uint64_t first = live_.known(); first < upTo;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(per, upTo - first));
        file_.ReadExact(offsetOf(first), static_cast<size_t>(n) * recordLength_, buf.get());
        learnFrom(first, n, buf.get());
        first += n;
        if (first % run == 0 || first == records_) live_.learnt(static_cast<uint32_t>(first));
    }
}

void RecordFile::learnAll() const {
    if (records_ > 0) learnTo(records_ - 1);
}

bool RecordFile::learnSome(size_t bytes) const {
    const uint64_t records = std::max<uint64_t>(1, bytes / recordLength_);
    const uint64_t target = std::min<uint64_t>(uint64_t(live_.known()) + records, records_);
    if (target > 0) learnTo(target - 1);
    return live_.complete();
}

bool RecordFile::reach(uint32_t pos) const {
    if (showAll_) return pos < records_;
    while (live_.knownLive() <= pos && !live_.complete()) {
        // The records not learnt yet hold at most this many more live ones before `pos`.
        const uint64_t missing = uint64_t(pos) - live_.knownLive() + 1;
        learnTo(live_.known() + missing - 1);  // whole runs: at least the next one
    }
    return pos < live_.knownLive();
}

uint32_t RecordFile::physicalOf(uint32_t pos) const {
    if (showAll_) return pos;
    reach(pos);
    return live_.physicalOf(pos);
}

int64_t RecordFile::positionOf(uint64_t physical) const {
    if (physical >= records_) return -1;
    if (showAll_) return static_cast<int64_t>(physical);
    learnTo(physical);
    return live_.positionOf(physical);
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
    if (!reach(pos))
        throw EDatabaseError(file_.Path() + ": record position " + std::to_string(pos) +
                             " is past the last record");
    uint32_t physical;
    int64_t next;
    if (showAll_)
        physical = pos;
    else if (pos == lastPos_ + 1 && lastPos_ != UINT32_MAX &&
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
    if (from >= to || !reach(from)) return;
    if (showAll_) {
        scanAll(from, to, fn);
        return;
    }
    constexpr uint32_t run = LiveRecords::kRunRecords;
    const uint32_t per = recordsPerChunk_;
    uint64_t phys = live_.physicalOf(from);
    auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(per) * recordLength_);
    uint32_t pos = from;
    while (pos < to && phys < records_) {
        // Chunks lie on a grid of `per` records, so that past the first one they start
        // where the live map has learnt up to.
        const uint64_t end = std::min<uint64_t>(records_, (phys / per + 1) * per);
        const auto n = static_cast<uint32_t>(end - phys);
        file_.ReadExact(offsetOf(phys), static_cast<size_t>(n) * recordLength_, buf.get());
        if (end > live_.known()) {
            if (phys == live_.known() && (end % run == 0 || end == records_)) {
                learnFrom(phys, n, buf.get());
                live_.learnt(static_cast<uint32_t>(end));
            } else {
                learnTo(end - 1);
            }
        }
        const uint8_t* p = buf.get();
        for (uint32_t k = 0; k < n; ++k, p += recordLength_) {
            if (live_.isDeleted(static_cast<uint32_t>(phys + k))) continue;
            if (!fn(pos, p)) return;
            if (++pos == to) return;
        }
        phys = end;
    }
}

}  // namespace torvek::dbase

namespace torvek::dbase {

// Every record in file order, deleted ones too: positions are physical indexes. The flags
// are not learnt here; the live map learns them itself when it is asked.
void RecordFile::scanAll(uint32_t from, uint32_t to,
                         const std::function<bool(uint32_t, const uint8_t*)>& fn) {
    const uint32_t per = recordsPerChunk_;
    auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(per) * recordLength_);
    const uint64_t last = std::min<uint64_t>(to, records_);
    for (uint64_t phys = from; phys < last;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(per, last - phys));
        file_.ReadExact(offsetOf(phys), static_cast<size_t>(n) * recordLength_, buf.get());
        const uint8_t* p = buf.get();
        for (uint32_t k = 0; k < n; ++k, p += recordLength_)
            if (!fn(static_cast<uint32_t>(phys + k), p)) return;
        phys += n;
    }
}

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

void RecordFile::recordRecalled(uint32_t physical) {
    if (uint8_t* p = cachedCopy(physical)) *p = kLive;
    live_.recallRecord(physical);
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
