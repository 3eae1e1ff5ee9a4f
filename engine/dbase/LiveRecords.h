#pragma once
// Which physical records are live (not marked deleted), and the translation between a
// position among the live records and the physical record index, both in O(log n).
//
// A bit per record (set = deleted) with a running count of live records per run of 512
// records: a position is found by binary search over the runs and a popcount walk inside
// one run. Nothing is allocated while no record is deleted, so the common table costs
// no memory at all, and the worst case is an eighth of a byte per record.
//
// The map is learnt from the front of the file as the records are first needed, a run of
// 512 records at a time: until it is complete, it answers only for the records it has
// learnt (`known()` of them), and the live count is an upper bound.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvek::dbase {

class LiveRecords {
  public:
    static constexpr uint32_t kRunRecords = 512;

    LiveRecords() = default;
    explicit LiveRecords(uint32_t physicalCount) : physical_(physicalCount) {}

    // Learning: markDeleted() for each deleted record in [known(), upTo), then learnt(upTo),
    // where upTo is a multiple of kRunRecords or the physical count.
    void markDeleted(uint32_t physical);
    void learnt(uint32_t upTo);

    // Changes made as the table is written: each keeps the counts right at once. A
    // deletion is taken among the records learnt; an appended record past them is learnt
    // from the file like the rest.
    void deleteRecord(uint32_t physical);
    // A deleted record made live again (its mark cleared).
    void recallRecord(uint32_t physical);
    void appendLive();

    uint32_t physicalCount() const { return physical_; }
    uint32_t known() const { return known_; }
    bool complete() const { return known_ == physical_; }
    // Live records among those learnt.
    uint32_t knownLive() const { return known_ - deleted_; }
    // Exact once complete(); until then the most there can be.
    uint32_t liveCount() const { return physical_ - deleted_; }
    uint32_t deletedCount() const { return deleted_; }

    // The calls below answer for learnt records only (physical < known(), pos < knownLive()).
    bool isDeleted(uint32_t physical) const {
        return !bits_.empty() && ((bits_[physical >> 6] >> (physical & 63)) & 1);
    }
    // The physical index of live position `pos`.
    uint32_t physicalOf(uint32_t pos) const;
    // The first live record after a physical index when it is near (within a few hundred
    // records) and learnt, else -1: the quick step for moving through a table in order.
    int64_t nextLive(uint32_t physical) const;
    // The live position of a physical index, or -1 when it is deleted or not learnt.
    int64_t positionOf(uint64_t physical) const;

  private:
    void startBits();
    void countRunsFrom(size_t run);
    void padLastWord();
    void clearPadding();
    static constexpr uint32_t kWordsPerRun = kRunRecords / 64;
    uint32_t physical_ = 0;
    uint32_t known_ = 0;
    uint32_t deleted_ = 0;
    std::vector<uint64_t> bits_;  // 1 = deleted; empty while none is
    // Live records before each learnt run, and one more entry: the live records learnt.
    std::vector<uint32_t> liveBeforeRun_;
};

}  // namespace torvek::dbase
