#include "engine/paradox/ParadoxTable.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/Errors.h"
#include "engine/codepage/CodePage.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCompanions.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/paradox/ParadoxPassword.h"
#include "engine/paradox/ParadoxValues.h"

namespace torvek {

std::unique_ptr<TableFile> openParadoxTable(const std::string& path, const OpenOptions& opts) {
    return std::make_unique<paradox::ParadoxTable>(path, opts);
}

}  // namespace torvek

namespace torvek::paradox {

namespace {

// Large sequential reads for scans: whole runs of consecutive blocks up to this size.
constexpr size_t kScanRead = 1u << 20;
constexpr uint8_t kGraphicPrefix = 8;
// Walking the chain of a table with blocks this small or smaller, headers are read in
// batches of consecutive blocks: one large read is cheaper than many tiny ones.
constexpr size_t kWalkBatchBlockSize = 4096;
constexpr size_t kWalkBatch = 256 * 1024;

std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

ParadoxTable::ParadoxTable(const std::string& path, const OpenOptions& opts)
    : path_(path), fs_(opts.fs ? opts.fs : &io::posixFileSystem()) {
    session_ = std::make_unique<io::WriteSession>(*fs_, path_, !opts.readOnly,
                                                  [this] { return lockFileHolder(); });
    for (const auto& n : session_->notes()) info_.notes.push_back(n);
    fileSize_ = file().Size();
    readHeader();
    chooseCodePage(opts);
    if (h_.key != 0) unlockTable(path_, h_.key, *cp_, opts.passwords);

    defs_.reserve(h_.fields.size());
    bool hasBlobs = false;
    for (const auto& f : h_.fields) {
        defs_.push_back(pxFieldDef(f, *cp_));
        hasBlobs |= pxIsBlobType(f.type);
    }

    PxCompanions comp = findPxCompanions(path_, *fs_);
    blobFilePath_ = comp.blobFile;
    if (hasBlobs) {
        if (comp.blobFile.empty())
            throw EDatabaseError(path_ + ": the blob file " +
                                 std::filesystem::path(path_).stem().string() +
                                 ".MB that holds its memo and blob fields is missing");
        try {
            blobs_ = std::make_unique<ParadoxBlobFile>(fs_->Open(comp.blobFile, false), h_.key);
        } catch (const CorruptTable& e) {
            corrupt(e.what());
        }
    }
    startWalk();
    describe(comp.blobFile, comp.indexes, comp.others, comp.hasPrimaryIndex, opts);
    // Nothing will be written: let other programs have the table.
    if (session_->writable() && info_.readOnly) session_->dropWriteAccess();
    if (session_->writable() && blobs_) openBlobFile();
    if (session_->writable() && h_.keyed()) {
        std::string indexPath;
        for (const auto& name : comp.indexes) {
            const std::filesystem::path p(name);
            std::string ext = p.extension().string();
            for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            if (ext == ".PX")
                indexPath = (std::filesystem::path(path_).parent_path() / p).string();
        }
        openIndex(indexPath);
    }
    if (session_->writable()) secondary_ = readSecondaryIndexes(*fs_, path_, comp.indexes, h_);
    // Others' changes show in the header (its change counter) and the size, the index's too.
    session_->watch(file(), kFixedHeaderSize);
    if (indexFile_) session_->watch(*indexFile_, kFixedHeaderSize);
}

void ParadoxTable::corrupt(const std::string& what) const {
    throw CorruptTable(path_ + ": " + what);
}

void ParadoxTable::readHeader() {
    uint8_t fixed[kFixedHeaderSize];
    const size_t got = file().Read(0, sizeof fixed, fixed);
    if (got < kFixedHeaderSize) {
        parsePxHeader(path_, fixed, got, fileSize_);  // throws: too short
        corrupt("the header could not be read");
    }
    const size_t want = std::min<uint64_t>(le16(fixed + 2), fileSize_);
    std::vector<uint8_t> head(std::max(want, kFixedHeaderSize));
    const size_t n = file().Read(0, head.size(), head.data());
    h_ = parsePxHeader(path_, head.data(), n, fileSize_);
    fixedHead_.assign(head.begin(), head.begin() + kFixedHeaderSize);
}

void ParadoxTable::chooseCodePage(const OpenOptions& s) {
    int number = 0;
    std::string source;
    if (s.overrideCodePage != 0) {
        number = s.overrideCodePage;
        source = "override setting";
    } else if (const int driverCp = pxDriverCodePage(h_.sortOrderName);
               driverCp != 0 && CodePage::isSupported(driverCp)) {
        // The language driver decides, as it does for every program that reads the table
        // through a driver: an 'ascii' table written on an Icelandic DOS machine arrives as
        // code page 437, which is what DOS 861 mode repairs. The DOS code page word in the
        // header only records the machine the table was made on.
        number = driverCp;
        source = "language driver '" + h_.sortOrderName + "'";
    } else if (h_.hasExtension() && h_.dosCodePage != 0 && CodePage::isSupported(h_.dosCodePage)) {
        number = h_.dosCodePage;
        source = "table header (language driver '" + h_.sortOrderName + "' unknown)";
    } else {
        number = s.defaultCodePage;
        source = h_.hasExtension() ? "default: the code page in the header is not supported"
                                   : "default: tables of this level record no code page";
    }
    cp_ = &CodePage::get(number);
    info_.codePage = number;
    info_.codePageSource = source;
}

void ParadoxTable::describe(const std::string& blobFile, const std::vector<std::string>& indexes,
                            const std::vector<std::string>& others, bool hasPrimaryIndex,
                            const OpenOptions& opts) {
    info_.format = "Paradox";
    info_.version = pxVersionName(h_.version);
    info_.physicalRecords = count_;
    info_.keyFields = h_.keyFields;
    info_.indexes = indexes;
    info_.companions = others;
    info_.memoFile = blobFile.empty() ? std::string() : fileName(blobFile);
    info_.encrypted = h_.key != 0;
    if (opts.readOnly) {
        info_.readOnly = true;
        info_.readOnlyReason = "opened read-only";
    } else if (h_.writeProtected) {
        info_.readOnly = true;
        info_.readOnlyReason = "the table is marked write-protected";
    } else if (!session_->writable()) {
        info_.readOnly = true;
        info_.readOnlyReason = session_->lockReason().empty() ? "the file is not writable"
                                                              : session_->lockReason();
    }
    if (h_.keyed() && !hasPrimaryIndex)
        info_.notes.push_back("keyed table without its primary index (.PX)");
    // Headers of level 4 and later fill whole 2-KiB units; one larger than its contents
    // need puts the blocks elsewhere than where they were written.
    const size_t needed = (h_.contentEnd + 0x7FF) / 0x800 * 0x800;
    if (h_.hasExtension() && h_.headerSize > needed) {
        info_.notes.push_back("the header size " + std::to_string(h_.headerSize) +
                              " is larger than its contents need (" + std::to_string(needed) +
                              "); the records may not be read from where they are");
        if (!info_.readOnly) {
            info_.readOnly = true;
            info_.readOnlyReason = "the header size is wrong";
        }
    }
    if (h_.hasExtension() && h_.dosCodePage != 0 && h_.dosCodePage != info_.codePage)
        info_.details.push_back("the header names code page " + std::to_string(h_.dosCodePage));
    info_.details.push_back("block size " + std::to_string(h_.blockKiB) + " KiB, " +
                            std::to_string(h_.fileBlocks) + " blocks in the file");
    if (!countMismatch_.empty()) noteCountMismatch();
}

uint64_t ParadoxTable::blockOffset(uint32_t blockNo) const {
    return h_.headerSize + uint64_t{blockNo - 1} * h_.blockSize();
}

void ParadoxTable::startWalk() {
    const size_t blockSize = h_.blockSize();
    // Blocks that exist in the file, the last one possibly cut short.
    physicalBlocks_ = static_cast<uint32_t>(
        std::min<uint64_t>((fileSize_ - h_.headerSize + blockSize - 1) / blockSize, 0xFFFF));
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

const uint8_t* ParadoxTable::blockHead(uint32_t blockNo, size_t n) {
    const uint64_t off = blockOffset(blockNo);
    const bool inWindow = off >= walk_.bufStart && off + n <= walk_.bufStart + walk_.buf.size();
    // A chain that jumps about gets single reads: a window would be read for one header.
    if (h_.blockSize() > kWalkBatchBlockSize || (!inWindow && blockNo != walk_.prev + 1)) {
        file().ReadExact(off, n, walk_.head);
        return walk_.head;
    }
    // Small blocks: one large read covers the headers of many blocks that follow each
    // other in the file, as they do in most chains.
    if (!inWindow) {
        walk_.buf.resize(static_cast<size_t>(std::min<uint64_t>(kWalkBatch, fileSize_ - off)));
        file().ReadExact(off, walk_.buf.size(), walk_.buf.data());
        walk_.bufStart = off;
    }
    return walk_.buf.data() + (off - walk_.bufStart);
}

bool ParadoxTable::walkStep() {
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
    chainBlock_.push_back(static_cast<uint16_t>(blockNo));
    chainStart_.push_back(static_cast<uint32_t>(walk_.total));
    chainCount_.push_back(static_cast<uint16_t>(records));
    walk_.total += records;
    walk_.prev = blockNo;
    walk_.next = next;
    return true;
}

void ParadoxTable::finishWalk() {
    walk_.done = true;
    // The chain decides: every record it holds is shown, whatever the header counted.
    if (walk_.total != h_.numRecords) {
        count_ = static_cast<uint32_t>(walk_.total);
        countMismatch_ = "the header gives " + std::to_string(h_.numRecords) +
                         " records but the blocks hold " + std::to_string(walk_.total) + "; all " +
                         std::to_string(walk_.total) + " are shown";
        if (!info_.format.empty()) noteCountMismatch();
    }
    if (walk_.badLinks != 0)
        info_.notes.push_back(std::to_string(walk_.badLinks) +
                              " blocks do not link back to their predecessor");
    walk_.seen = {};
    walk_.buf = {};
    chainBlock_.shrink_to_fit();
    chainStart_.shrink_to_fit();
    chainCount_.shrink_to_fit();
}

void ParadoxTable::walkTo(uint32_t pos) {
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

void ParadoxTable::noteCountMismatch() {
    info_.physicalRecords = count_;
    if (std::find(info_.notes.begin(), info_.notes.end(), countMismatch_) == info_.notes.end())
        info_.notes.push_back(countMismatch_);
    if (!info_.readOnly) {
        info_.readOnly = true;
        info_.readOnlyReason = "the record count in the header is wrong (" + countMismatch_ + ")";
    }
}

void ParadoxTable::settleRecordCount() {
    checkUsable();
    walkAll();
}

void ParadoxTable::loadBlock(uint32_t blockNo, uint8_t* out) {
    const size_t blockSize = h_.blockSize();
    const uint64_t off = blockOffset(blockNo);
    const size_t avail = static_cast<size_t>(std::min<uint64_t>(blockSize, fileSize_ - off));
    const size_t got = file().Read(off, avail, out);
    std::memset(out + got, 0, blockSize - got);
    if (h_.key != 0) decryptDataBlock(out, got, h_.key, blockNo);
}

const uint8_t* ParadoxTable::cachedBlock(size_t chainIndex) {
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

size_t ParadoxTable::chainIndexOf(uint32_t pos) {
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

void ParadoxTable::readRecord(uint32_t pos, uint8_t* buf) {
    checkUsable();
    if (pos >= count_)
        throw EDatabaseError(path_ + ": record position " + std::to_string(pos) +
                             " is out of range");
    const size_t ci = chainIndexOf(pos);
    const uint8_t* block = cachedBlock(ci);
    const size_t inBlock = pos - chainStart_[ci];
    std::memcpy(buf, block + kBlockHeaderSize + inBlock * h_.recordSize, h_.recordSize);
}

void ParadoxTable::scan(uint32_t from, uint32_t to,
                        const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) {
    checkUsable();
    // A scan to the end goes to the end of the chain, which may hold more than the header said.
    if (to >= count_) {
        walkAll();
        to = count_;
    }
    if (from >= to) return;
    walkTo(to - 1);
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
        const size_t got = file().Read(off, want, buf.data());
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

Value ParadoxTable::value(const uint8_t* rec, int field) {
    checkUsable();
    const PxField& f = h_.fields.at(static_cast<size_t>(field));
    if (pxIsBlobType(f.type)) return blobValue(field, rec);
    return pxFixedValue(f, rec, *cp_);
}

Value ParadoxTable::blobValue(int field, const uint8_t* rec) {
    const PxField& f = h_.fields[static_cast<size_t>(field)];
    const uint8_t* p = rec + f.offset;
    const size_t leader = static_cast<size_t>(f.width) - kBlobDescriptorSize;
    const uint8_t* desc = p + leader;
    const uint32_t length = le32(desc + 4);
    if (length == 0) return Value::null();
    std::string data;
    if (length <= leader) {
        data.assign(reinterpret_cast<const char*>(p), length);
        // A picture small enough for the leader is stored with its header too (this program
        // writes it so); without that exact header the bytes are taken as they are.
        if (f.type == pxGraphic && length >= kGraphicPrefix && le32(p) == 0x00010000u &&
            le32(p + 4) == length - kGraphicPrefix)
            data.erase(0, kGraphicPrefix);
    } else {
        const uint32_t where = le32(desc);
        try {
            data = blobs_->read(where & 0xFFFFFF00u, static_cast<uint8_t>(where), length);
        } catch (const CorruptTable& e) {
            // The damage may be in either file: name the field and let the blob file's
            // message say where.
            corrupt("field '" + toUtf8(defs_[static_cast<size_t>(field)].name) + "': " + e.what());
        }
        // Pictures from the blob file carry a small header before the image itself.
        if (f.type == pxGraphic && data.size() >= kGraphicPrefix) data.erase(0, kGraphicPrefix);
    }
    if (f.type == pxMemo) return Value::ofText(cp_->decode(data));
    return Value::ofBytes(std::move(data));
}

bool ParadoxTable::isBlank(const uint8_t* rec, int field) const {
    return pxIsBlank(h_.fields.at(static_cast<size_t>(field)), rec);
}

std::string_view ParadoxTable::rawText(const uint8_t* rec, int field) const {
    const PxField& f = h_.fields.at(static_cast<size_t>(field));
    if (f.type != pxAlpha) return {};
    return pxAlphaBytes(f, rec);
}

}  // namespace torvek::paradox
