/*
 * Turns the entries of a secondary index file into table positions, checking on the way that each
 * entry meets a record of its own. The index header is read first, then the table's chain is
 * walked so that a block number can be turned into a position, and last the index's own chain is
 * followed entry by entry. The block number in an entry is only a hint: the key decides, and the
 * first hint that fails costs one scan of the whole table. A failed check here throws
 * EDatabaseError instead of giving a partial order.
 */
#include "engine/paradox/SecondaryOrder.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

std::vector<uint32_t> secondaryOrder(io::FileSystem& fs, const std::string& xPath,
                                     const SecondaryIndex& ix, const PxHeader& db,
                                     const BlockChain& chain) {
    // Throws at each call, so nothing after a failed check runs; the code below counts on that,
    // for instance on `f` being open.
    auto fail = [&](const std::string& why) {
        throw EDatabaseError("the index " + ix.name + " cannot give the records an order: " + why);
    };
    if (!ix.problem.empty()) fail(ix.problem);
    if (!ix.maintained)
        fail("it is not kept up to date with every change, so its order may be stale");

    std::unique_ptr<io::RandomRWFile> f;
    try {
        f = fs.Open(xPath, false);
    } catch (const io::Error&) {
        fail("it could not be opened");
    }
    const uint64_t size = f->Size();
    std::vector<uint8_t> head(kFixedHeaderSize);
    if (f->Read(0, head.size(), head.data()) != head.size()) fail("its header is cut short");
    // The header's full length stands in its fixed part, hence the two reads. A length past the
    // end of the file is cut to the file's size, and one below the fixed part is raised to it.
    head.resize(std::max<size_t>(
        kFixedHeaderSize, std::min<uint64_t>(PxFixedHeader::parse(head.data()).headerSize, size)));
    if (f->Read(0, head.size(), head.data()) != head.size()) fail("its header is cut short");
    PxHeader xh;
    try {
        xh = parsePxHeader(xPath, head.data(), head.size(), size, true);
    } catch (const std::exception& e) {
        fail(e.what());
    }

    // An entry: the indexed fields, the table's key as the table stores it, the block.
    size_t keyBytes = 0;
    for (int k = 0; k < db.keyFields; ++k)
        keyBytes += static_cast<size_t>(db.fields[static_cast<size_t>(k)].width);
    const size_t rs = xh.recordSize;
    if (keyBytes == 0 || rs < keyBytes + 2) fail("its entries do not fit the table's key");
    // Counted from the end of the entry: with entries of 20 bytes and a key of 6, the key starts
    // at 12 and the block number at 18.
    const size_t keyAt = rs - 2 - keyBytes;

    // Where each block of the table starts in table order.
    chain.walkAll();
    const auto& blocks = chain.blocks();
    const auto& counts = chain.counts();
    // -1 marks a number that is not in the table's chain. For a chain of blocks 3 and 1 with 10
    // and 5 records, startOf[3] is 0 and startOf[1] is 10.
    std::vector<int64_t> startOf(size_t{0x10000}, -1);
    std::vector<uint32_t> countOf(size_t{0x10000}, 0);
    uint32_t at = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        startOf[blocks[i]] = at;
        countOf[blocks[i]] = counts[i];
        at += counts[i];
    }
    const uint32_t total = chain.count();

    std::vector<uint32_t> order;
    order.reserve(total);
    std::vector<bool> seen(total, false);
    std::vector<uint8_t> dbBlock(chain.blockSize());
    uint32_t loaded = 0;
    // Keys of the whole table, read once, for an entry whose block number is stale.
    std::unordered_map<std::string, uint32_t> byKey;
    bool keysRead = false;
    // Tries the block the entry names first, keeping the last one loaded because neighbouring
    // entries may share it. If the key is not there, the map of all keys is built once and asked;
    // -1 means that no record has the key.
    auto place = [&](const uint8_t* entry) -> int64_t {
        const uint32_t blockNo = sortableShort(entry + keyAt + keyBytes);
        if (blockNo < startOf.size() && startOf[blockNo] >= 0) {
            if (loaded != blockNo) {
                chain.loadBlock(blockNo, dbBlock.data());
                loaded = blockNo;
            }
            for (uint32_t i = 0; i < countOf[blockNo]; ++i) {
                const uint8_t* rec = dbBlock.data() + kBlockHeaderSize + i * size_t{db.recordSize};
                if (std::memcmp(rec, entry + keyAt, keyBytes) == 0) return startOf[blockNo] + i;
            }
        }
        if (!keysRead) {
            byKey.reserve(total);
            chain.scan(0, total, [&](uint32_t pos, const uint8_t* rec) {
                byKey.emplace(std::string(reinterpret_cast<const char*>(rec), keyBytes), pos);
                return true;
            });
            keysRead = true;
        }
        auto it = byKey.find(std::string(reinterpret_cast<const char*>(entry + keyAt), keyBytes));
        return it == byKey.end() ? -1 : int64_t{it->second};
    };

    std::vector<uint8_t> block(xh.blockSize());
    uint32_t blockNo = xh.numRecords ? xh.firstBlock : 0;
    uint32_t walked = 0;
    while (blockNo != 0) {
        // A chain without a loop takes no more steps than the file has blocks, so the counter ends
        // a walk that goes round.
        if (++walked > xh.fileBlocks || blockNo > xh.fileBlocks)
            fail("its chain of blocks is damaged");
        const uint64_t off = xh.headerSize + uint64_t{blockNo - 1} * block.size();
        const size_t got = f->Read(off, block.size(), block.data());
        if (got < kBlockHeaderSize) fail("it is cut short");
        if (xh.key != 0) decryptDataBlock(block.data(), got, xh.key, blockNo);
        // The block stores the offset of its last entry, negative when it is empty: with entries
        // of 20 bytes, 40 means three entries and 0 means one.
        const int add = le16s(block.data() + 4);
        const size_t n = add < 0 ? 0 : static_cast<size_t>(add) / rs + 1;
        if (kBlockHeaderSize + n * rs > block.size()) fail("a block of it is damaged");
        for (size_t i = 0; i < n; ++i) {
            const int64_t pos = place(block.data() + kBlockHeaderSize + i * rs);
            if (pos < 0 || seen[static_cast<size_t>(pos)])
                fail("it is out of date: an entry names a record the table does not hold");
            seen[static_cast<size_t>(pos)] = true;
            order.push_back(static_cast<uint32_t>(pos));
        }
        blockNo = le16(block.data());
    }
    // Repeated positions were refused above, so equal numbers mean that every record was placed
    // exactly once.
    if (order.size() != total)
        fail("it is out of date: it holds " + std::to_string(order.size()) + " entries for " +
             std::to_string(total) + " records");
    return order;
}

}  // namespace torvek::paradox
