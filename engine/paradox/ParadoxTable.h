#pragma once
// A Paradox table (.DB) read through the engine's storage interface. Open validates the
// header against the file and walks the start of the block chain (BlockChain); records
// are read through the chain. Changes are planned on copies of the blocks they touch
// (ChangePlan), with the primary index (PrimaryIndex) and the blob file (BlobPlacement)
// each adding their part, and written as one journalled change through the write session.
#include <memory>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/Journal.h"
#include "engine/io/WriteSession.h"
#include "engine/paradox/BlobPlacement.h"
#include "engine/paradox/BlockChain.h"
#include "engine/paradox/ChangePlan.h"
#include "engine/paradox/ParadoxHeader.h"
#include "engine/paradox/ParadoxSecondary.h"
#include "engine/paradox/PrimaryIndex.h"
#include "engine/paradox/SecondaryTree.h"
#include "engine/table/ReadOnlyReasons.h"
#include "engine/table/TableFile.h"

namespace torvek::paradox {

class ParadoxTable final : public TableFile {
  public:
    ParadoxTable(const std::string& path, const OpenOptions& opts);
    ~ParadoxTable() override;

    const TableInfo& info() const override { return info_; }
    const std::vector<FieldDef>& fields() const override { return defs_; }
    const CodePage& codePage() const override { return *cp_; }

    uint32_t recordCount() const override { return chain_.count(); }
    size_t recordSize() const override { return h_.recordSize; }
    void readRecord(uint32_t pos, uint8_t* buf) override;
    void scan(uint32_t from, uint32_t to,
              const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) override;

    int64_t recNo(uint32_t pos) const override { return int64_t{pos} + 1; }
    // A record's identity is its position: an insert or delete before it moves a bookmark
    // to the record that then holds its place.
    uint64_t recordId(uint32_t pos) const override { return pos; }
    int64_t positionOf(uint64_t id) const override {
        return id < chain_.count() ? static_cast<int64_t>(id) : -1;
    }

    Value value(const uint8_t* rec, int field) override;
    bool isBlank(const uint8_t* rec, int field) const override;
    std::string_view rawText(const uint8_t* rec, int field) const override;

    const PxHeader& header() const { return h_; }

    // The maintained secondary indexes by name: a composite index's own, a single-field
    // index's field name. The index file's name also picks one.
    std::vector<std::string> indexNames() override;
    std::vector<uint32_t> indexOrder(const std::string& name) override;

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
    std::string lockFileHolder();
    // Why a change would leave a secondary index out of date, if it would; `rec` is the
    // record an update would store at `pos`.
    std::string secondaryRefusal(ChangeKind kind, uint32_t pos,
                                 const std::vector<uint8_t>* rec) const;
    void startStructural(ChangePlan& plan);
    void insertIn(ChangePlan& plan, uint32_t pos, const std::vector<uint8_t>& rec);
    void removeIn(ChangePlan& plan, uint32_t pos);
    void checkUsable() const;
    // The checks every change starts with; the change the plan is then written in.
    io::Journal::Change beginChange();
    std::string prepareRecord(const RecordEdit& e, std::vector<uint8_t>& rec, bool isNew,
                              PxFixedHeader& head) const;
    uint32_t insertAt(io::Journal::Change& change, uint32_t pos, const RecordEdit& e);
    uint32_t allocateBlock(ChangePlan& plan);
    void freeBlock(ChangePlan& plan, uint32_t blockNo);
    // The maintained secondary indexes' part of `plan`: the entries of the records the
    // plan adds, removes, changes or moves to another block.
    void planSecondary(ChangePlan& plan);
    void commit(ChangePlan& plan, io::Journal::Change& change);
    void reload();
    void readHeader(uint64_t fileSize);
    void chooseCodePage(const OpenOptions& opts);
    // The secondary indexes, their headers read the first time they are asked for.
    const std::vector<SecondaryIndex>& secondaryIndexes();
    void describe(const std::string& blobFile, const std::vector<std::string>& indexes,
                  const std::vector<std::string>& others, bool hasPrimaryIndex,
                  const OpenOptions& opts);
    // Tells of the chain's count mismatch and makes the table read-only.
    void noteCountMismatch();
    // Whether the blocks start where the header size says, for a header larger than the
    // `needed` bytes its contents take.
    bool dataFollowsHeader(size_t needed) const;
    Value blobValue(int field, const uint8_t* rec);
    [[noreturn]] void corrupt(const std::string& what) const;

    io::RandomRWFile& file() const { return session_->file(); }

    std::string path_;
    io::FileSystem* fs_;
    // The .DB file, its locks, the journal and the broken state of a failed write.
    std::unique_ptr<io::WriteSession> session_;
    // The header as last read or written: its fixed part is what the file holds.
    PxHeader h_;
    const CodePage* cp_ = nullptr;
    TableInfo info_;
    ReadOnlyReasons reasons_;  // what info_.readOnly and readOnlyReason are made of
    std::vector<FieldDef> defs_;
    // The parts, each reading the header above: the chain of data blocks with its cache,
    // the primary index of a keyed table, the blob file and where values go in it.
    BlockChain chain_;
    PrimaryIndex index_;
    BlobPlacement blobs_;
    std::vector<std::string> indexFiles_;    // the index files beside the table
    std::vector<SecondaryIndex> secondary_;  // what their headers say (secondaryIndexes())
    bool secondaryRead_ = false;
    // The maintained ones this program keeps up to date, open for writing while the table is.
    std::vector<std::unique_ptr<SecondaryTree>> trees_;
};

}  // namespace torvek::paradox
