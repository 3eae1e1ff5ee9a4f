#include "engine/paradox/BlockChain.h"

#include <algorithm>
#include <cstring>

#include "engine/io/WriteSession.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

// Large sequential reads for scans: whole runs of consecutive blocks up to this size.
constexpr size_t kScanRead = 1u << 20;
// Walking the chain of a table with blocks this small or smaller, headers are read in
// batches of consecutive blocks: one large read is cheaper than many tiny ones.
constexpr size_t kWalkBatchBlockSize = 4096;
constexpr size_t kWalkBatch = 256 * 1024;
constexpr uint32_t kMaxBlocks = 0xFFFF;

}  // namespace

BlockChain::BlockChain(const io::WriteSession& session, const PxHeader& h, std::string path,
                       Listener listener)
    : session_(session), h_(h), path_(std::move(path)), listener_(std::move(listener)) {}

void BlockChain::corrupt(const std::string& what) const { throw CorruptTable(path_ + ": " + what); }

uint64_t BlockChain::blockOffset(uint32_t blockNo) const {
    return h_.headerSize + uint64_t{blockNo - 1} * h_.blockSize();
}

void BlockChain::forget() {
    chainBlock_.clear();
    chainStart_.clear();
    chainCount_.clear();
    lastChainIndex_ = 0;
    walk_ = Walk{};
    countMismatch_.clear();
    firstLinksBack_ = true;
    dropCache();
}

void BlockChain::start(uint64_t fileSize) {
    forget();
    fileSize_ = fileSize;

    const size_t blockSize = h_.blockSize();
    // Blocks that exist in the file, the last one possibly cut short.
    physicalBlocks_ = static_cast<uint32_t>(
        std::min<uint64_t>((fileSize_ - h_.headerSize + blockSize - 1) / blockSize, kMaxBlocks));
    perBlock_ = (blockSize - kBlockHeaderSize) / h_.recordSize;
    // A header size beyond its true value moves every block: the first ones would be read
    // from the middle of the data and the last ones from past the end of the file.
    if (h_.fileBlocks > physicalBlocks_)
        corrupt("the header size " + std::to_string(h_.headerSize) + " leaves room for only " +
                std::to_string(physicalBlocks_) + " of the " + std::to_string(h_.fileBlocks) +
                " blocks the header gives");
    count_ = h_.numRecords;
    walk_.next = h_.firstBlock;
    walk_.seen.assign(static_cast<size_t>(physicalBlocks_) + 1, false);
    // A count the file has no room for is plainly wrong: the whole chain tells the true
    // one at once, so that nobody sees the wrong one.
    if (uint64_t{h_.numRecords} > uint64_t{physicalBlocks_} * perBlock_) {
        while (walkStep()) {
        }
        return;
    }
    // Enough of the chain for a first screen; the rest is walked when it is needed.
    for (int i = 0; i < 16 && walkStep();) ++i;
}

const uint8_t* BlockChain::blockHead(uint32_t blockNo, size_t n) const {
    io::RandomRWFile& file = session_.file();
    const uint64_t off = blockOffset(blockNo);
    const bool inWindow = off >= walk_.bufStart && off + n <= walk_.bufStart + walk_.buf.size();
    // A chain that jumps about gets single reads: a window would be read for one header.
    if (h_.blockSize() > kWalkBatchBlockSize || (!inWindow && blockNo != walk_.prev + 1)) {
        file.ReadExact(off, n, walk_.head);
        return walk_.head;
    }
    // Small blocks: one large read covers the headers of many blocks that follow each
    // other in the file, as they do in most chains.
    if (!inWindow) {
        walk_.buf.resize(static_cast<size_t>(std::min<uint64_t>(kWalkBatch, fileSize_ - off)));
        file.ReadExact(off, walk_.buf.size(), walk_.buf.data());
        walk_.bufStart = off;
    }
    return walk_.buf.data() + (off - walk_.bufStart);
}

bool BlockChain::walkStep() const {
    if (walk_.done) return false;
    const uint32_t blockNo = walk_.next;
    if (blockNo == 0) {
        finishWalk();
        return false;
    }
    if (blockNo > physicalBlocks_)
        corrupt("block " + std::to_string(blockNo) +
                " of the chain lies beyond the end of the file");
    if (walk_.seen[blockNo])
        corrupt("the block chain runs in a loop at block " + std::to_string(blockNo));
    walk_.seen[blockNo] = true;
    const uint64_t off = blockOffset(blockNo);
    // A protected table scrambles the block header with the first chunk of its block.
    const size_t headBytes = h_.key != 0 ? kCryptChunk : kBlockHeaderSize;
    if (fileSize_ - off < headBytes)
        corrupt("block " + std::to_string(blockNo) + " is cut short by the end of the file");
    const uint8_t* head = blockHead(blockNo, headBytes);
    if (h_.key != 0) {
        std::memcpy(walk_.head, head, headBytes);
        decryptDataBlock(walk_.head, headBytes, h_.key, blockNo);
        head = walk_.head;
    }

    const uint32_t next = le16(head);
    const int addSize = le16s(head + 4);
    size_t records = 0;
    if (addSize != -static_cast<int>(h_.recordSize)) {
        // Sizes above 32767 occur in large blocks; the word is then unsigned.
        const uint32_t used = addSize >= 0 ? static_cast<uint32_t>(addSize) : le16(head + 4);
        if (used % h_.recordSize != 0 || used / h_.recordSize + 1 > perBlock_)
            corrupt("block " + std::to_string(blockNo) + " gives an invalid amount of data (" +
                    std::to_string(addSize) + ")");
        records = used / h_.recordSize + 1;
    }
    if (off + kBlockHeaderSize + records * h_.recordSize > fileSize_)
        corrupt("block " + std::to_string(blockNo) + " holds records past the end of the file");
    // The backward links are not needed to read; a wrong one is worth telling only.
    if (le16(head + 2) != walk_.prev) ++walk_.badLinks;
    if (chainBlock_.empty()) firstLinksBack_ = le16(head + 2) == 0;
    chainBlock_.push_back(static_cast<uint16_t>(blockNo));
    chainStart_.push_back(static_cast<uint32_t>(walk_.total));
    chainCount_.push_back(static_cast<uint16_t>(records));
    walk_.total += records;
    walk_.prev = blockNo;
    walk_.next = next;
    return true;
}

void BlockChain::finishWalk() const {
    walk_.done = true;
    // The chain decides: every record it holds is shown, whatever the header counted.
    if (walk_.total != h_.numRecords) {
        count_ = static_cast<uint32_t>(walk_.total);
        countMismatch_ = "the header gives " + std::to_string(h_.numRecords) +
                         " records but the blocks hold " + std::to_string(walk_.total) + "; all " +
                         std::to_string(walk_.total) + " are shown";
        listener_.countMismatch();
    }
    if (walk_.badLinks != 0)
        listener_.note(std::to_string(walk_.badLinks) +
                       " blocks do not link back to their predecessor");
    walk_.seen = {};
    walk_.buf = {};
    chainBlock_.shrink_to_fit();
    chainStart_.shrink_to_fit();
    chainCount_.shrink_to_fit();
}

void BlockChain::walkTo(uint32_t pos) const {
    // Damage found once is reported the same way on every later read.
    if (!walk_.error.empty()) throw CorruptTable(walk_.error);
    try {
        // The last record needs the whole chain: only its end shows that no block follows.
        const bool toEnd = pos + 1 >= count_;
        while (!walk_.done && (toEnd || walk_.total <= pos)) walkStep();
    } catch (const CorruptTable& e) {
        walk_.error = e.what();
        throw;
    }
    // The chain ended before the header's count: the records it holds stay readable.
    if (walk_.total <= pos)
        corrupt("the header gives " + std::to_string(h_.numRecords) +
                " records but the blocks hold only " + std::to_string(walk_.total));
}

void BlockChain::walkAll() const {
    if (count_ > 0)
        walkTo(count_ - 1);
    else
        while (walkStep()) {
        }
}

void BlockChain::loadBlock(uint32_t blockNo, uint8_t* out) const {
    const size_t blockSize = h_.blockSize();
    const uint64_t off = blockOffset(blockNo);
    const size_t avail = static_cast<size_t>(std::min<uint64_t>(blockSize, fileSize_ - off));
    const size_t got = session_.file().Read(off, avail, out);
    std::memset(out + got, 0, blockSize - got);
    if (h_.key != 0) decryptDataBlock(out, got, h_.key, blockNo);
}

const uint8_t* BlockChain::cachedBlock(size_t chainIndex) const {
    CachedBlock* victim = &cache_[0];
    for (auto& c : cache_) {
        if (c.chainIndex == chainIndex) {
            c.lastUse = ++useClock_;
            return c.data.data();
        }
        if (c.lastUse < victim->lastUse) victim = &c;
    }
    victim->data.resize(h_.blockSize());
    victim->chainIndex = SIZE_MAX;  // stays invalid if the read throws
    loadBlock(chainBlock_[chainIndex], victim->data.data());
    victim->chainIndex = chainIndex;
    victim->lastUse = ++useClock_;
    return victim->data.data();
}

void BlockChain::dropCache() const {
    for (auto& c : cache_) c.chainIndex = SIZE_MAX;
}

size_t BlockChain::chainIndexOf(uint32_t pos) const {
    const size_t last = lastChainIndex_;
    if (walk_.total <= pos) walkTo(pos);
    if (last < chainStart_.size() && pos >= chainStart_[last] &&
        pos - chainStart_[last] < chainCount_[last])
        return last;
    // The last block starting at or before pos; blocks without records share their start
    // with the next block, and upper_bound passes over them.
    auto it = std::upper_bound(chainStart_.begin(), chainStart_.end(), pos);
    lastChainIndex_ = static_cast<size_t>(it - chainStart_.begin()) - 1;
    return lastChainIndex_;
}

void BlockChain::locate(uint32_t pos, uint32_t& blockNo, size_t& slot) const {
    const size_t ci = chainIndexOf(pos);
    blockNo = chainBlock_[ci];
    slot = pos - chainStart_[ci];
}

void BlockChain::readRecord(uint32_t pos, uint8_t* buf) const {
    if (pos >= count_)
        throw EDatabaseError(path_ + ": record position " + std::to_string(pos) +
                             " is out of range");
    const size_t ci = chainIndexOf(pos);
    const uint8_t* block = cachedBlock(ci);
    const size_t inBlock = pos - chainStart_[ci];
    std::memcpy(buf, block + kBlockHeaderSize + inBlock * h_.recordSize, h_.recordSize);
}

void BlockChain::scan(uint32_t from, uint32_t to,
                      const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) const {
    // A scan to the end goes to the end of the chain, which may hold more than the header said.
    if (to >= count_) {
        walkAll();
        to = count_;
    }
    if (from >= to) return;
    walkTo(to - 1);
    io::RandomRWFile& file = session_.file();
    const size_t blockSize = h_.blockSize();
    const size_t runMax = std::max<size_t>(1, kScanRead / blockSize);
    std::vector<uint8_t> buf(runMax * blockSize);
    size_t ci = chainIndexOf(from);
    uint32_t pos = from;
    while (pos < to && ci < chainBlock_.size()) {
        // A run of blocks that follow each other in the file as well as in the chain.
        size_t run = 1;
        while (run < runMax && ci + run < chainBlock_.size() &&
               chainBlock_[ci + run] == chainBlock_[ci] + run && chainStart_[ci + run] < to)
            ++run;
        const uint64_t off = blockOffset(chainBlock_[ci]);
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(run * blockSize, fileSize_ - off));
        const size_t got = file.Read(off, want, buf.data());
        std::memset(buf.data() + got, 0, run * blockSize - got);
        for (size_t r = 0; r < run; ++r, ++ci) {
            uint8_t* block = buf.data() + r * blockSize;
            if (h_.key != 0) {
                const size_t have =
                    got > r * blockSize ? std::min(blockSize, got - r * blockSize) : 0;
                decryptDataBlock(block, have, h_.key, chainBlock_[ci]);
            }
            const uint32_t end = std::min<uint32_t>(chainStart_[ci] + chainCount_[ci], to);
            for (; pos < end; ++pos) {
                const uint8_t* rec =
                    block + kBlockHeaderSize + (pos - chainStart_[ci]) * h_.recordSize;
                if (!fn(pos, rec)) return;
            }
        }
    }
}

void BlockChain::adopt(uint64_t fileSize) {
    fileSize_ = fileSize;
    physicalBlocks_ = static_cast<uint32_t>(std::min<uint64_t>(
        (fileSize_ - h_.headerSize + h_.blockSize() - 1) / h_.blockSize(), kMaxBlocks));
    count_ = h_.numRecords;
    dropCache();
}

void BlockChain::adoptChain(std::vector<uint16_t> blocks, std::vector<uint16_t> counts) {
    chainBlock_ = std::move(blocks);
    chainCount_ = std::move(counts);
    chainStart_.resize(chainBlock_.size());
    uint32_t start = 0;
    for (size_t i = 0; i < chainBlock_.size(); ++i) {
        chainStart_[i] = start;
        start += chainCount_[i];
    }
    walk_.total = start;
    lastChainIndex_ = 0;
    dropCache();
}

}  // namespace torvek::paradox
