#pragma once
// Which physical records are live (not marked deleted), and the translation between a
// position among the live records and the physical record index, both in O(log n).
//
// A bit per record (set = deleted) with a running count of live records per run of 512
// records: a position is found by binary search over the runs and a popcount walk inside
// one run. Nothing is allocated while no record is deleted, so the common table costs
// no memory at all, and the worst case is an eighth of a byte per record.
#include <cstdint>
#include <vector>

namespace torvek::dbase {

class LiveRecords {
  public:
    LiveRecords() = default;
    explicit LiveRecords(uint32_t physicalCount) : physical_(physicalCount) {}

    // Called while scanning, for each deleted record (any order), then finish() once.
    void markDeleted(uint32_t physical);
    void finish();

    // Changes after the scan, as the table is written: each keeps the counts right at once.
    void deleteRecord(uint32_t physical);
    void appendLive();

    uint32_t physicalCount() const { return physical_; }
    uint32_t liveCount() const { return physical_ - deleted_; }
    uint32_t deletedCount() const { return deleted_; }

    bool isDeleted(uint32_t physical) const {
        return !bits_.empty() && ((bits_[physical >> 6] >> (physical & 63)) & 1);
    }
    // The physical index of live position `pos` (pos < liveCount()).
    uint32_t physicalOf(uint32_t pos) const;
    // The first live record after a physical index when it is near (within a few hundred
    // records), else -1: the quick step for moving through a table in order.
    int64_t nextLive(uint32_t physical) const;
    // The live position of a physical index, or -1 when it is deleted or out of range.
    int64_t positionOf(uint64_t physical) const;

  private:
    void clearPadding();
    static constexpr uint32_t kWordsPerRun = 8;  // 512 records
    uint32_t physical_ = 0;
    uint32_t deleted_ = 0;
    std::vector<uint64_t> bits_;           // 1 = deleted; empty while none is
    std::vector<uint32_t> liveBeforeRun_;  // live records before each run; one extra at the end
};

}  // namespace torvek::dbase
