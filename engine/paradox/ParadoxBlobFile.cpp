#include "engine/paradox/ParadoxBlobFile.h"

#include <algorithm>
#include <vector>

#include "engine/Errors.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCrypt.h"

namespace torvek::paradox {

namespace {

constexpr size_t kSharedEntries = 64;
constexpr size_t kSharedEntryTable = 0x0C;
constexpr size_t kOwnBlockHeader = 9;

}  // namespace

ParadoxBlobFile::ParadoxBlobFile(std::unique_ptr<io::RandomRWFile> file, uint32_t key)
    : file_(std::move(file)), key_(key), size_(file_->Size()) {
    if (size_ < kMbUnit)
        throw CorruptTable(path() + ": the blob file is too short (" + std::to_string(size_) +
                           " bytes)");
    uint8_t head[3];
    readPlain(0, sizeof head, head);
    if (head[0] != 0 || le16(head + 1) == 0)
        throw CorruptTable(path() + ": not a Paradox blob file (bad header block)");
}

void ParadoxBlobFile::readPlain(uint64_t off, size_t n, uint8_t* out) {
    if (off > size_ || n > size_ - off)
        throw CorruptTable(path() + ": a blob runs past the end of the blob file (offset " +
                           std::to_string(off) + ", " + std::to_string(n) + " bytes)");
    if (key_ == 0) {
        file_->ReadExact(off, n, out);
        return;
    }
    const uint64_t first = off / kCryptChunk * kCryptChunk;
    const uint64_t end = (off + n + kCryptChunk - 1) / kCryptChunk * kCryptChunk;
    if (end > size_) throw CorruptTable(path() + ": the protected blob file ends inside a chunk");
    std::vector<uint8_t> buf(static_cast<size_t>(end - first));
    file_->ReadExact(first, buf.size(), buf.data());
    decryptBlobChunks(buf.data(), buf.size(), key_);
    std::copy_n(buf.data() + (off - first), n, out);
}

std::string ParadoxBlobFile::read(uint32_t offset, uint8_t index, uint32_t length) {
    if (offset % kMbUnit != 0 || offset == 0)
        throw CorruptTable(path() + ": a blob descriptor points at offset " +
                           std::to_string(offset) + ", which is not a blob block");
    if (index == 0xFF) return readOwnBlock(offset, length);
    if (index < kSharedEntries) return readSharedEntry(offset, index, length);
    throw CorruptTable(path() + ": a blob descriptor names entry " + std::to_string(index) +
                       " of a block that has " + std::to_string(kSharedEntries));
}

std::string ParadoxBlobFile::readOwnBlock(uint32_t offset, uint32_t length) {
    uint8_t head[kOwnBlockHeader];
    readPlain(offset, sizeof head, head);
    if (head[0] != 2)
        throw CorruptTable(path() + ": the block at offset " + std::to_string(offset) +
                           " is not a blob block (type " + std::to_string(head[0]) + ")");
    const uint64_t units = le16(head + 1);
    const uint32_t stored = le32(head + 3);
    if (stored != length)
        throw CorruptTable(path() + ": the blob at offset " + std::to_string(offset) + " holds " +
                           std::to_string(stored) + " bytes, its record says " +
                           std::to_string(length));
    if (kOwnBlockHeader + uint64_t{length} > units * kMbUnit)
        throw CorruptTable(path() + ": the blob at offset " + std::to_string(offset) +
                           " is longer than its block");
    // Checked against the file size before allocating.
    if (uint64_t{offset} + kOwnBlockHeader + length > size_)
        throw CorruptTable(path() + ": the blob at offset " + std::to_string(offset) +
                           " runs past the end of the blob file");
    std::string out(length, '\0');
    readPlain(uint64_t{offset} + kOwnBlockHeader, length, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

std::string ParadoxBlobFile::readSharedEntry(uint32_t offset, uint8_t index, uint32_t length) {
    uint8_t type = 0;
    readPlain(offset, 1, &type);
    if (type != 3)
        throw CorruptTable(path() + ": the block at offset " + std::to_string(offset) +
                           " is not a block of small blobs (type " + std::to_string(type) + ")");
    uint8_t entry[5];
    readPlain(uint64_t{offset} + kSharedEntryTable + 5u * index, sizeof entry, entry);
    if (entry[0] == 0 || entry[1] == 0)
        throw CorruptTable(path() + ": entry " + std::to_string(index) +
                           " of the block at offset " + std::to_string(offset) + " is not in use");
    const uint32_t stored = (entry[1] - 1u) * 16u + entry[4];
    if (stored != length)
        throw CorruptTable(path() + ": the blob in entry " + std::to_string(index) + " at offset " +
                           std::to_string(offset) + " holds " + std::to_string(stored) +
                           " bytes, its record says " + std::to_string(length));
    const uint32_t start = entry[0] * 16u;
    if (start + length > kMbUnit)
        throw CorruptTable(path() + ": the blob in entry " + std::to_string(index) + " at offset " +
                           std::to_string(offset) + " runs past its block");
    std::string out(length, '\0');
    readPlain(uint64_t{offset} + start, length, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

}  // namespace torvek::paradox
