#pragma once
// The chain of data blocks of a Paradox table (.DB) and what reading has learnt of it.
// Open walks the start of the chain; the rest is walked (block headers only, in large
// reads) when a record beyond it is first asked for, building a per-block prefix count.
// A record at any walked position is then one lookup and at most one block read (through
// a small cache) away. A chain that disagrees with the header is reported as damage when
// the walk finds it.
//
// It keeps: the block numbers of the chain in table order with the records before and in
// each, the state of the walk, the damage it found, and the last blocks read. Reading
// fills these in, so they are mutable and every read is const; only starting again from
// the header and adopting a written change replace them.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/paradox/ParadoxHeader.h"

namespace torvek::io {
class WriteSession;
}

namespace torvek::paradox {

class BlockChain {
  public:
    // What the walk finds that the table tells its user: a note, and that the chain holds
    // another number of records than the header gives (see countMismatch()).
    struct Listener {
        std::function<void(const std::string& note)> note;
        std::function<void()> countMismatch;
    };

    // Reads the table file of `session` as header `h` describes it; `path` names the table
    // in messages. Nothing is read before start().
    BlockChain(const io::WriteSession& session, const PxHeader& h, std::string path,
               Listener listener);

    // Forgets the chain, the walk and the cached blocks.
    void forget();
    // Forgets them and walks the start of the chain again from the header, the file being
    // `fileSize` bytes.
    void start(uint64_t fileSize);

    uint32_t count() const { return count_; }
    // Why the header's count and the chain's disagree, if they do (the chain's count holds).
    const std::string& countMismatch() const { return countMismatch_; }
    // The damage a walk found; reported again on every later read.
    const std::string& walkError() const { return walk_.error; }
    // Whether the chain's first block, once walked, names no block before it, as a first
    // block read from where it truly starts does.
    bool firstBlockLinksBack() const { return firstLinksBack_; }
    uint64_t fileSize() const { return fileSize_; }
    uint32_t physicalBlocks() const { return physicalBlocks_; }
    size_t perBlock() const { return perBlock_; }  // records a block holds
    size_t blockSize() const { return h_.blockSize(); }

    // The chain as walked so far: block numbers in table order and the records in each.
    const std::vector<uint16_t>& blocks() const { return chainBlock_; }
    const std::vector<uint16_t>& counts() const { return chainCount_; }

    void walkTo(uint32_t pos) const;  // until `pos` is covered (the last record: to the end)
    void walkAll() const;
    uint64_t blockOffset(uint32_t blockNo) const;
    // Reads block `blockNo` (unscrambled) into `out` of blockSize bytes; bytes past the end
    // of the file read as zeros.
    void loadBlock(uint32_t blockNo, uint8_t* out) const;
    // The block number and slot of the record at `pos`.
    void locate(uint32_t pos, uint32_t& blockNo, size_t& slot) const;
    void readRecord(uint32_t pos, uint8_t* buf) const;
    void scan(uint32_t from, uint32_t to,
              const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) const;

    // After a change is durable: the file's size and the header's count as it left them,
    // every cached block forgotten.
    void adopt(uint64_t fileSize);
    // And, after a change that reshaped the chain, the chain as it now is.
    void adoptChain(std::vector<uint16_t> blocks, std::vector<uint16_t> counts);

  private:
    bool walkStep() const;  // one more block of the chain; false at its end
    void finishWalk() const;
    const uint8_t* blockHead(uint32_t blockNo, size_t n) const;
    const uint8_t* cachedBlock(size_t chainIndex) const;
    size_t chainIndexOf(uint32_t pos) const;
    void dropCache() const;
    [[noreturn]] void corrupt(const std::string& what) const;

    const io::WriteSession& session_;
    const PxHeader& h_;
    std::string path_;
    Listener listener_;
    uint64_t fileSize_ = 0;
    uint32_t physicalBlocks_ = 0;
    size_t perBlock_ = 0;

    // The chain in table order: block numbers, records before each block, records in it.
    mutable std::vector<uint16_t> chainBlock_;
    mutable std::vector<uint32_t> chainStart_;
    mutable std::vector<uint16_t> chainCount_;
    mutable uint32_t count_ = 0;
    mutable std::string countMismatch_;   // the header's count and the chain's disagree, if set
    mutable bool firstLinksBack_ = true;  // see firstBlockLinksBack()
    mutable size_t lastChainIndex_ = 0;

    struct Walk {
        uint32_t next = 0;
        uint32_t prev = 0;
        uint64_t total = 0;
        size_t badLinks = 0;
        bool done = false;
        std::string error;  // the damage the walk found, if any
        std::vector<bool> seen;
        std::vector<uint8_t> buf;  // a window of consecutive small blocks
        uint64_t bufStart = 0;
        uint8_t head[256];
    };
    mutable Walk walk_;

    struct CachedBlock {
        size_t chainIndex = SIZE_MAX;
        uint64_t lastUse = 0;
        std::vector<uint8_t> data;
    };
    mutable std::array<CachedBlock, 8> cache_;
    mutable uint64_t useClock_ = 0;
};

}  // namespace torvek::paradox
