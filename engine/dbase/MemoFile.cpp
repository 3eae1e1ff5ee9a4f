#include "engine/dbase/MemoFile.h"

#include <algorithm>

#include "engine/dbase/DbaseBytes.h"
#include "engine/io/File.h"
#include "engine/io/Path.h"
#include "engine/table/Errors.h"

namespace torvek::dbase {

namespace {
constexpr uint32_t kDbt3BlockSize = 512;
constexpr size_t kTerminatedChunk = 4096;
constexpr uint8_t kEndOfMemo = 0x1A;
constexpr uint32_t kFptObject = 2;  // the highest block type in use: 0 picture, 1 text
}  // namespace

MemoFile::MemoFile(MemoKind kind, std::unique_ptr<io::RandomRWFile> file)
    : kind_(kind), file_(std::move(file)) {
    uint8_t head[22] = {};
    const size_t got = file_->Read(0, sizeof head, head);
    switch (kind_) {
        case MemoKind::Dbt3: blockSize_ = kDbt3BlockSize; break;
        case MemoKind::Dbt4:
            if (got >= 22) blockSize_ = le16(head + 20);
            // Some writers leave 20 at 0 and keep the size at 4 (as a 32-bit number).
            if (got >= 22 && blockSize_ == 0 && le32(head + 4) > 0 && le32(head + 4) <= 0xFFFF) {
                blockSize_ = le32(head + 4);
                blockSizeFromOffset4_ = true;
            }
            break;
        case MemoKind::Fpt:
            if (got >= 8) blockSize_ = be16(head + 6);
            break;
        default: break;
    }
}

MemoFile::~MemoFile() = default;

const std::string& MemoFile::path() const { return file_->Path(); }

void MemoFile::fail(const std::string& what, const std::string& problem) const {
    throw CorruptTable(what + ": " + problem);
}

std::string MemoFile::name() const { return io::fileNameOf(file_->Path()); }

std::string MemoFile::read(uint64_t block, const std::string& what, bool* freed) {
    if (blockSize_ == 0)
        fail(what, "the header of the memo file " + name() + " gives no block size");
    const uint64_t size = file_->Size();
    const uint64_t offset = block * blockSize_;  // block < 10^10, size < 2^16: no overflow
    if (block == 0 || offset >= size)
        fail(what, "memo block " + std::to_string(block) + " is outside the memo file " + name() +
                       " (" + std::to_string(size) + " bytes)");
    switch (kind_) {
        case MemoKind::Dbt3: return readTerminated(offset, size, what);
        case MemoKind::Dbt4: return readDbt4(block, size, what);
        case MemoKind::Fpt: return readFpt(block, size, what, freed);
        default: fail(what, "the memo file " + name() + " is of a kind that cannot be read");
    }
}

// dBASE III memos have no length: the text runs to 0x1A (normally two of them) or to the
// end of the file.
std::string MemoFile::readTerminated(uint64_t offset, uint64_t size, const std::string& what) {
    std::string out;
    char buf[kTerminatedChunk];
    while (offset < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - offset));
        const size_t got = file_->Read(offset, want, buf);
        if (got == 0) break;
        const char* end = std::find(buf, buf + got, static_cast<char>(kEndOfMemo));
        out.append(buf, static_cast<size_t>(end - buf));
        if (end != buf + got) break;
        if (out.size() > kMaxMemoBytes)
            fail(what, "the memo at offset " + std::to_string(offset) + " of " + name() +
                           " has no end mark within " + std::to_string(kMaxMemoBytes >> 20) +
                           " MB");
        offset += got;
    }
    return out;
}

// dBASE IV: FF FF, u16 offset of the data (8), u32 length of the block's data including
// that 8-byte header. Blocks without the mark are read the dBASE III way.
std::string MemoFile::readDbt4(uint64_t block, uint64_t size, const std::string& what) {
    const uint64_t offset = block * blockSize_;
    uint8_t head[8];
    if (offset + sizeof head > size || file_->Read(offset, sizeof head, head) != sizeof head)
        return readTerminated(offset, size, what);
    if (head[0] != 0xFF || head[1] != 0xFF) return readTerminated(offset, size, what);
    const uint32_t dataOffset = le16(head + 2);
    const uint32_t length = le32(head + 4);
    if (dataOffset < 8 || length < dataOffset)
        fail(what, "memo block " + std::to_string(block) + " of " + name() +
                       " has an impossible length (" + std::to_string(length) + ")");
    const uint64_t dataLength = length - dataOffset;
    if (offset + length > size)
        fail(what, "memo block " + std::to_string(block) + " (" + std::to_string(dataLength) +
                       " bytes) runs past the end of the memo file " + name() + " (" +
                       std::to_string(size) + " bytes)");
    if (dataLength > kMaxMemoBytes)
        throw EDatabaseError(what + ": memo block " + std::to_string(block) + " of " + name() +
                             " is too large to show (" + std::to_string(dataLength) + " bytes)");
    std::string out(static_cast<size_t>(dataLength), '\0');
    file_->ReadExact(offset + dataOffset, out.size(), out.data());
    return out;
}

// FoxPro: u32 big-endian type (0 picture, 1 text, 2 object), u32 big-endian length of the
// data that follows.
std::string MemoFile::readFpt(uint64_t block, uint64_t size, const std::string& what, bool* freed) {
    const uint64_t offset = block * blockSize_;
    uint8_t head[8];
    if (offset + sizeof head > size)
        fail(what, "memo block " + std::to_string(block) +
                       " is cut off by the end of the memo file " + name());
    file_->ReadExact(offset, sizeof head, head);
    if (be32(head) > kFptObject) {
        if (freed) *freed = true;
        return {};
    }
    const uint64_t length = be32(head + 4);
    if (offset + sizeof head + length > size)
        fail(what, "memo block " + std::to_string(block) + " (" + std::to_string(length) +
                       " bytes) runs past the end of the memo file " + name() + " (" +
                       std::to_string(size) + " bytes)");
    if (length > kMaxMemoBytes)
        throw EDatabaseError(what + ": memo block " + std::to_string(block) + " of " + name() +
                             " is too large to show (" + std::to_string(length) + " bytes)");
    std::string out(static_cast<size_t>(length), '\0');
    file_->ReadExact(offset + sizeof head, out.size(), out.data());
    return out;
}

}  // namespace torvek::dbase

// --- writing ---------------------------------------------------------------------------

namespace torvek::dbase {

namespace {

// Every kind of memo file keeps its header in the first 512 bytes.
constexpr uint64_t kHeaderBytes = 512;
constexpr uint8_t kFptPicture = 0;
constexpr uint8_t kFptText = 1;

uint64_t blocksFor(uint64_t bytes, uint64_t blockSize) {
    return (bytes + blockSize - 1) / blockSize;
}

void putLe32(std::string& s, uint32_t v) { io::appendLe(s, v, 4); }
void putBe32(std::string& s, uint32_t v) { io::appendBe(s, v, 4); }

size_t headerBytesNeeded(MemoKind kind) {
    switch (kind) {
        case MemoKind::Dbt3: return 4;
        case MemoKind::Dbt4: return 22;
        default: return 8;
    }
}

}  // namespace

std::string MemoFile::writeProblem() {
    if (kind_ != MemoKind::Dbt3 && kind_ != MemoKind::Dbt4 && kind_ != MemoKind::Fpt)
        return "the memo file " + name() + " is of a kind that cannot be written";
    if (blockSize_ == 0) return "the memo file " + name() + " gives no block size";
    if (file_->Size() < headerBytesNeeded(kind_))
        return "the header of the memo file " + name() + " is cut short";
    if (kind_ == MemoKind::Dbt4) {
        try {
            uint64_t ignored;
            endLinkOffset(
                [this](uint64_t off, size_t n, void* buf) { return file_->Read(off, n, buf); },
                file_->Size(), ignored);
        } catch (const CorruptTable& e) {
            return e.what();
        }
    }
    return {};
}

// dBASE IV keeps freed blocks in a list that starts in the header; its last link holds
// the first block past the used ones. New memos go there and that link moves on.
uint64_t MemoFile::endLinkOffset(const Reader& read, uint64_t size, uint64_t& linkValue) {
    const uint64_t total = blocksFor(size, blockSize_);
    uint8_t b[4] = {};
    read(0, 4, b);
    uint64_t link = 0;
    uint64_t next = le32(b);
    for (uint64_t steps = 0; next < total; ++steps) {
        if (next == 0 || steps > total)
            throw CorruptTable("the list of free blocks in the memo file " + name() +
                               " is damaged");
        link = next * blockSize_;
        if (read(link, 4, b) != 4)
            throw CorruptTable("the list of free blocks in the memo file " + name() +
                               " is damaged");
        next = le32(b);
    }
    linkValue = next;
    return link;
}

uint64_t MemoFile::append(io::Journal::Change& change, std::string_view data, char fieldType) {
    if (!writeProblem().empty()) throw EDatabaseError(writeProblem());
    const uint64_t size = change.Size(*file_);
    std::string block;
    uint64_t linkOffset = 0;
    // A new memo goes at the end of the file, where the header's next free block (dBASE
    // IV: the last link of its free list) points in a sound file. One that points past
    // the end (a damaged or cut file) is not followed: no memo lives there, and writing
    // there would leave a hole that could be gigabytes long.
    const uint64_t first =
        std::max<uint64_t>(blocksFor(size, blockSize_), blocksFor(kHeaderBytes, blockSize_));
    switch (kind_) {
        case MemoKind::Dbt3:
            // The text runs to 0x1A: one inside it would cut it short for every reader.
            if (data.find('\x1A') != std::string_view::npos)
                throw EDatabaseError(
                    "A memo of this table cannot contain the character with code 26 (0x1A), "
                    "which marks the end of a memo in its file");
            block.assign(data);
            block += "\x1A\x1A";
            break;
        case MemoKind::Dbt4: {
            uint64_t linkValue = 0;
            linkOffset = endLinkOffset(
                [&](uint64_t off, size_t n, void* buf) { return change.Read(*file_, off, n, buf); },
                size, linkValue);
            block = "\xFF\xFF\x08";
            block.push_back('\0');
            putLe32(block, static_cast<uint32_t>(data.size() + 8));
            block.append(data);
            break;
        }
        case MemoKind::Fpt: {
            const uint8_t type = fieldType == 'M'   ? kFptText
                                 : fieldType == 'G' ? kFptObject
                                                    : kFptPicture;
            putBe32(block, type);
            putBe32(block, static_cast<uint32_t>(data.size()));
            block.append(data);
            break;
        }
        default:
            throw EDatabaseError("the memo file " + name() +
                                 " is of a kind that cannot be written");
    }
    const uint64_t blocks = blocksFor(block.size(), blockSize_);
    // The next free block must fit the header's 32 bits and a record's ten digits.
    if (first + blocks > 0xFFFFFFFFull)
        throw EDatabaseError("The memo file " + name() + " is full");
    block.resize(blocks * blockSize_, '\0');
    change.Write(*file_, first * blockSize_, block.data(), block.size());
    std::string next;
    if (kind_ == MemoKind::Fpt)
        putBe32(next, static_cast<uint32_t>(first + blocks));
    else
        putLe32(next, static_cast<uint32_t>(first + blocks));
    change.Write(*file_, linkOffset, next.data(), next.size());
    return first;
}

}  // namespace torvek::dbase
