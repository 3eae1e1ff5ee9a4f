#pragma once
// A Paradox table (.DB) read through the engine's storage interface. Open validates the
// header against the file and walks the start of the block chain; the rest of the chain
// is walked (block headers only, in large reads) when a record beyond it is first asked
// for, building a per-block prefix count. A record at any walked position is then one
// lookup and at most one block read (through a small cache) away. A chain that
// disagrees with the header is reported as damage when the walk finds it.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/TableFile.h"
#include "engine/io/File.h"
#include "engine/io/Journal.h"
#include "engine/io/WriteSession.h"
#include "engine/paradox/ParadoxBlobFile.h"
#include "engine/paradox/ParadoxSecondary.h"
#include "engine/paradox/ParadoxHeader.h"

namespace torvek::paradox {

class ParadoxTable final : public TableFile {
  public:
    ParadoxTable(const std::string& path, const OpenOptions& opts);
    ~ParadoxTable() override;

    const TableInfo& info() const override { return info_; }
    const std::vector<FieldDef>& fields() const override { return defs_; }
    const CodePage& codePage() const override { return *cp_; }

    uint32_t recordCount() const override { return count_; }
    size_t recordSize() const override { return h_.recordSize; }
    void readRecord(uint32_t pos, uint8_t* buf) override;
    void scan(uint32_t from, uint32_t to,
              const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) override;

    int64_t recNo(uint32_t pos) const override { return int64_t{pos} + 1; }
    // A record's identity is its position: an insert or delete before it moves a bookmark
    // to the record that then holds its place.
    uint64_t recordId(uint32_t pos) const override { return pos; }
    int64_t positionOf(uint64_t id) const override {
        return id < count_ ? static_cast<int64_t>(id) : -1;
    }

    Value value(const uint8_t* rec, int field) override;
    bool isBlank(const uint8_t* rec, int field) const override;
    std::string_view rawText(const uint8_t* rec, int field) const override;

    const PxHeader& header() const { return h_; }

    bool refresh() override;
    void settleRecordCount() override;

    // Changing the table (ParadoxWrite.cpp).
    std::string writeRefusal() const override;
    std::string changeRefusal(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const override;
    void blankRecord(RecordEdit& e) const override;
    void setValue(RecordEdit& e, int field, const Value& v) override;
    uint32_t update(uint32_t pos, const RecordEdit& e) override;
    uint32_t insert(uint32_t pos, const RecordEdit& e) override;
    uint32_t append(const RecordEdit& e) override;
    void remove(uint32_t pos) override;

  private:
    struct Plan;
    std::string lockFileHolder();
    // Opens the primary index of a keyed table for writing, under the same kind of lock.
    void openIndex(const std::string& indexPath);
    // Why a change that adds, removes or moves records of a keyed table is refused, if it is.
    std::string keyedRefusal(ChangeKind kind) const;
    // Why a change would leave a secondary index out of date, if it would; `rec` is the
    // record an update would store at `pos`.
    std::string secondaryRefusal(ChangeKind kind, uint32_t pos, const std::vector<uint8_t>* rec) const;
    // True when `rec` holds other key values than the stored record at `pos`.
    bool changesKey(uint32_t pos, const std::vector<uint8_t>& rec);
    bool byteOrderKeys() const;  // keys sort as their encoded bytes
    size_t keyBytes() const;     // the key fields lead every record
    uint32_t keyPosition(const std::vector<uint8_t>& rec, bool& found);
    void startStructural(Plan& plan);
    void insertIn(Plan& plan, uint32_t pos, const std::vector<uint8_t>& rec);
    void removeIn(Plan& plan, uint32_t pos);
    void updateIndex(Plan& plan);  // the primary index after a change to the chain
    bool patchIndex(Plan& plan);   // in place, when the chain keeps its blocks
    void rebuildIndex(Plan& plan); // whole, from the chain
    std::vector<uint8_t> firstKey(Plan& plan, size_t chainIndex);
    void checkUsable() const;
    void beginChange();  // the checks every change starts with
    void walkAll();
    std::string prepareRecord(const RecordEdit& e, std::vector<uint8_t>& rec, bool isNew,
                              uint8_t* head) const;
    uint32_t insertAt(uint32_t pos, const RecordEdit& e);
    uint32_t allocateBlock(Plan& plan);
    void freeBlock(Plan& plan, uint32_t blockNo);
    void commit(Plan& plan);
    void reload();
    void readHeader();
    void chooseCodePage(const OpenOptions& opts);
    void describe(const std::string& blobFile, const std::vector<std::string>& indexes,
                  const std::vector<std::string>& others, bool hasPrimaryIndex,
                  const OpenOptions& opts);
    void startWalk();
    bool walkStep();  // one more block of the chain; false at its end
    void finishWalk();
    void noteCountMismatch();   // tells of countMismatch_ and makes the table read-only
    void walkTo(uint32_t pos);  // until `pos` is covered (the last record: to the end)
    const uint8_t* blockHead(uint32_t blockNo, size_t n);
    uint64_t blockOffset(uint32_t blockNo) const;
    // Reads block `blockNo` (unscrambled) into `out` of blockSize bytes; bytes past the end
    // of the file read as zeros.
    void loadBlock(uint32_t blockNo, uint8_t* out);
    const uint8_t* cachedBlock(size_t chainIndex);
    size_t chainIndexOf(uint32_t pos);
    Value blobValue(int field, const uint8_t* rec);
    // The blob file, for writing (ParadoxBlobWrite.cpp): opened and locked with the table;
    // why changes that touch it are refused; the blob values of a record being stored and
    // the blobs of a record being replaced or deleted.
    using BlobChange = std::unique_ptr<ParadoxBlobFile::Change>;
    void openBlobFile();
    std::string blobRefusal(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const;
    void placeBlobs(BlobChange& bc, const RecordEdit& e, std::vector<uint8_t>& rec,
                    const uint8_t* old);
    void releaseBlobs(BlobChange& bc, const uint8_t* rec);
    ParadoxBlobFile::Change& blobChange(BlobChange& bc);
    [[noreturn]] void corrupt(const std::string& what) const;

    io::RandomRWFile& file() const { return session_->file(); }

    std::string path_;
    io::FileSystem* fs_;
    // The .DB file, its locks, the journal and the broken state of a failed write.
    std::unique_ptr<io::WriteSession> session_;
    std::vector<uint8_t> fixedHead_;   // the fixed header as last read or written
    std::string blobFilePath_;
    // The primary index (.PX) of a keyed table, open for writing while the table is.
    std::unique_ptr<io::RandomRWFile> indexFile_;
    std::vector<uint8_t> indexHead_;   // its fixed header as last read or written
    std::string indexReason_;          // why it cannot be kept up to date, if it cannot
    std::vector<SecondaryIndex> secondary_;  // the secondary indexes beside the table
    uint64_t fileSize_ = 0;
    PxHeader h_;
    const CodePage* cp_ = nullptr;
    TableInfo info_;
    std::vector<FieldDef> defs_;
    std::unique_ptr<ParadoxBlobFile> blobs_;
    std::string blobReason_;           // why the blob file cannot be written, if it cannot

    // The chain in table order: block numbers, records before each block, records in it.
    std::vector<uint16_t> chainBlock_;
    std::vector<uint32_t> chainStart_;
    std::vector<uint16_t> chainCount_;
    uint32_t count_ = 0;
    std::string countMismatch_;  // the header's count and the chain's disagree, if set
    size_t lastChainIndex_ = 0;
    uint32_t physicalBlocks_ = 0;
    size_t perBlock_ = 0;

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
    } walk_;

    struct CachedBlock {
        size_t chainIndex = SIZE_MAX;
        uint64_t lastUse = 0;
        std::vector<uint8_t> data;
    };
    std::array<CachedBlock, 8> cache_;
    uint64_t useClock_ = 0;
};

}  // namespace torvek::paradox
