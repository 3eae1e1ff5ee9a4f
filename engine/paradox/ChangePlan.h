#pragma once
// One change to a Paradox table being prepared: the blocks it rewrites (with the byte
// range of each that differs), the new fixed header and the chain as it will be, the
// primary index's part, the secondary indexes' parts and the blob file's part. Nothing of it
// reaches the files, or the table's memory of them, until the table commits it as one journalled
// change.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/paradox/ParadoxBlobFile.h"
#include "engine/paradox/ParadoxHeader.h"
#include "engine/paradox/SecondaryTree.h"

namespace torvek::paradox {

class BlockChain;

struct ChangePlan {
    struct Block {
        std::vector<uint8_t> data;
        size_t lo = SIZE_MAX, hi = 0;  // the bytes to write
        void touch(size_t from, size_t to) {
            lo = std::min(lo, from);
            hi = std::max(hi, to);
        }
    };
    std::map<uint32_t, Block> blocks;
    PxFixedHeader head;  // the table's, as the change leaves it
    std::vector<uint16_t> chainBlock;
    std::vector<uint16_t> chainCount;
    uint32_t count = 0;       // records after the change
    bool structural = false;  // the chain changes
    // A keyed table's primary index as it will be: its fixed header and all its blocks.
    bool indexRebuilt = false;
    PxFixedHeader indexHead;
    std::vector<uint8_t> indexBlocks;
    // Or, when the chain keeps its blocks, the bytes of the index that change in place.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> indexPatches;
    int indexEntriesAdded = 0;  // by the patches: a leaf entry added (1) or removed (-1)
    // The blob file's part of the change, if it has one.
    std::unique_ptr<ParadoxBlobFile::Change> blob;
    // Each maintained secondary index's part, in the table's order of them.
    std::vector<SecondaryTree::Plan> secondary;

    // The block (index into the chain) and slot of record `pos`, as the chain will be.
    void locate(uint32_t pos, size_t& ci, size_t& slot) const;
    // Block `blockNo` as the change leaves it so far: read from the table the first time.
    Block& block(const BlockChain& chain, uint32_t blockNo);
    // Makes block `next` follow block `prev` in the chain: the forward link of `prev`, and
    // the backward link of `next` or, when nothing follows, the header's last block.
    void link(const BlockChain& chain, uint32_t prev, uint32_t next);
};

}  // namespace torvek::paradox
