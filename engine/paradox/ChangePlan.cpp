#include "engine/paradox/ChangePlan.h"

#include "engine/paradox/BlockChain.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxHeader.h"

namespace torvek::paradox {

void ChangePlan::locate(uint32_t pos, size_t& ci, size_t& slot) const {
    ci = 0;
    while (ci + 1 < chainCount.size() && pos >= chainCount[ci]) pos -= chainCount[ci++];
    slot = pos;
}

ChangePlan::Block& ChangePlan::block(const BlockChain& chain, uint32_t blockNo) {
    auto it = blocks.find(blockNo);
    if (it != blocks.end()) return it->second;
    Block& b = blocks[blockNo];
    b.data.resize(chain.blockSize());
    chain.loadBlock(blockNo, b.data.data());
    return b;
}

// The block header starts with the next block's number and then the previous one's; the
// chain's last block is named in the table's header as well.
void ChangePlan::link(const BlockChain& chain, uint32_t prev, uint32_t next) {
    Block& pb = block(chain, prev);
    putLe16(pb.data.data(), next);
    pb.touch(0, kBlockHeaderSize);
    if (next != 0) {
        Block& nb = block(chain, next);
        putLe16(nb.data.data() + 2, prev);
        nb.touch(0, kBlockHeaderSize);
    } else {
        head.lastBlock = static_cast<uint16_t>(prev);
    }
}

}  // namespace torvek::paradox
