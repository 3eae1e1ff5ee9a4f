#pragma once
// The records of a .DBF file: which are live, random access by live position through a
// small cache of blocks, and sequential visits with large reads.
//
// Which records are live is learnt from their deletion flags as far as the records asked
// for need it, so opening a table reads none of its records, and reading the first
// screenful reads only the start of the file. A sequential visit learns the flags of the
// records it reads on its way.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dbase/LiveRecords.h"

namespace torvek::io {
class RandomRWFile;
}

namespace torvek::dbase {

class RecordFile {
  public:
    // `records` whole records of `recordLength` bytes start at `headerLength`.
    RecordFile(io::RandomRWFile& file, uint32_t headerLength, uint32_t recordLength,
               uint32_t records);

    // Live records: exact once every flag is learnt (countFinal()), until then the most
    // there can be (the records not yet learnt counted as live).
    // With every record shown (showAll), positions are the physical indexes and the
    // count is every record, deleted ones included.
    uint32_t liveCount() const { return showAll_ ? records_ : live_.liveCount(); }
    bool countFinal() const { return showAll_ || live_.complete(); }
    // Shows the records marked deleted among the live ones, in file order, or not.
    void setShowAll(bool on) {
        showAll_ = on;
        lastPos_ = UINT32_MAX;
    }
    bool showAll() const { return showAll_; }
    // Learns every flag, or about `bytes` of records more; the latter returns countFinal().
    void learnAll() const;
    bool learnSome(size_t bytes) const;
    // Learns as far as it takes to tell whether live position `pos` exists, and returns that.
    bool reach(uint32_t pos) const;
    // How many records learnt so far carry a flag that is neither live (' ') nor deleted
    // ('*'); those are treated as live.
    uint64_t oddFlags() const { return odd_; }

    // Physical index of live position `pos` (which must exist), and the way back (-1:
    // deleted or past the end).
    uint32_t physicalOf(uint32_t pos) const;
    int64_t positionOf(uint64_t physical) const;
    uint32_t recordLength() const { return recordLength_; }

    // Copies the live record at `pos` into `buf` (recordLength bytes).
    void read(uint32_t pos, uint8_t* buf);
    // Visits live records [from, to) in order; stops when fn returns false.
    void scan(uint32_t from, uint32_t to, const std::function<bool(uint32_t, const uint8_t*)>& fn);

    // What the table's writer tells the reader once a change is on disk, so that cached
    // blocks and the live map stay true without reading the file again.
    void recordWritten(uint32_t physical, const uint8_t* rec);
    void recordDeleted(uint32_t physical);
    void recordRecalled(uint32_t physical);
    void recordAppended();
    // Forgets every cached block (another program may have written the file).
    void dropCache();

  private:
    struct Block {
        uint64_t first = UINT64_MAX;  // physical index of its first record
        uint32_t count = 0;
        uint64_t lastUse = 0;
        std::vector<uint8_t> bytes;
    };
    uint64_t offsetOf(uint64_t physical) const { return headerLength_ + physical * recordLength_; }
    // Learns the flags of whole runs until `physical` is learnt (or the end is).
    void learnTo(uint64_t physical) const;
    // Takes the flags of records [first, first + n) from their bytes at `p`.
    void learnFrom(uint64_t first, uint32_t n, const uint8_t* p) const;
    const uint8_t* cachedRecord(uint32_t physical);
    void scanAll(uint32_t from, uint32_t to,
                 const std::function<bool(uint32_t, const uint8_t*)>& fn);
    uint8_t* cachedCopy(uint32_t physical);  // the record in a cached block, or nullptr

    io::RandomRWFile& file_;
    uint64_t headerLength_;
    uint32_t recordLength_;
    uint32_t records_;
    uint32_t recordsPerBlock_;
    uint32_t recordsPerChunk_;  // a whole number of runs when records are small
    mutable LiveRecords live_;
    bool showAll_ = false;
    mutable uint64_t odd_ = 0;
    std::vector<Block> blocks_;
    uint64_t useClock_ = 0;
    uint32_t lastPos_ = UINT32_MAX;  // the last record read, for stepping to the next one
    uint32_t lastPhysical_ = 0;
};

}  // namespace torvek::dbase
