#pragma once
// A .DBF table: the TableFile the cursor layer uses for every dBASE, FoxPro and Visual
// FoxPro table. Opened for writing when it can be, it holds an exclusive lock on its
// files for as long as it is open and makes every change through a rollback journal.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/IndexUpkeep.h"
#include "engine/dbase/MemoFile.h"
#include "engine/dbase/ProductionIndex.h"
#include "engine/dbase/RecordFile.h"
#include "engine/io/Journal.h"
#include "engine/io/WriteSession.h"
#include "engine/table/ReadOnlyReasons.h"
#include "engine/table/TableFile.h"

namespace torvek::io {
class FileSystem;
class RandomRWFile;
}  // namespace torvek::io

namespace torvek::dbase {

class DbaseTable final : public TableFile {
  public:
    DbaseTable(const std::string& path, const OpenOptions& opts);
    ~DbaseTable() override;

    // See detachMissingIndex in OpenTable.h.
    static void detachMissingIndex(io::FileSystem& fs, const std::string& path);

    const TableInfo& info() const override;
    const std::vector<FieldDef>& fields() const override { return defs_; }
    const CodePage& codePage() const override { return *cp_; }

    uint32_t recordCount() const override;
    uint32_t recordCountBound() const override;
    bool recordCountFinal() const override;
    void settleRecordCount() override;
    bool settleRecordCountStep() override;
    bool reach(uint32_t pos) const override;
    size_t recordSize() const override { return layout_.recordLength; }
    void readRecord(uint32_t pos, uint8_t* buf) override;
    void scan(uint32_t from, uint32_t to,
              const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) override;

    int64_t recNo(uint32_t pos) const override;
    bool numbersRecordsInFile() const override { return true; }
    uint64_t recordId(uint32_t pos) const override;
    int64_t positionOf(uint64_t id) const override;

    Value value(const uint8_t* rec, int field) override;
    bool isBlank(const uint8_t* rec, int field) const override;
    std::string_view rawText(const uint8_t* rec, int field) const override;
    bool fixedText(int field, uint32_t& offset, uint32_t& width) const override;
    bool fastNumber(const uint8_t* rec, int field, double& out, bool& isNull) const override;

    bool refresh() override;

    std::vector<std::string> indexNames() override;
    std::vector<uint32_t> indexOrder(const std::string& name) override;

    bool canShowDeleted() const override { return true; }
    void setShowDeleted(bool on) override;
    bool showsDeleted() const override { return showDeleted_; }
    bool isDeleted(const uint8_t* rec) const override { return rec[0] == '*'; }
    std::string recallRefusal(uint32_t pos) const override;
    void recall(uint32_t pos) override;

    // Changing the table (DbaseWrite.cpp).
    std::string writeRefusal() const override;
    std::string changeRefusal(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const override;
    void blankRecord(RecordEdit& e) const override;
    void setValue(RecordEdit& e, int field, const Value& v) override;
    uint32_t update(uint32_t pos, const RecordEdit& e) override;
    uint32_t insert(uint32_t pos, const RecordEdit& e) override;
    uint32_t append(const RecordEdit& e) override;
    void remove(uint32_t pos) override;

  private:
    using Header = std::array<uint8_t, 32>;

    const DbaseField& field(int visibleIndex) const;
    void readStructure(const OpenOptions& opts);
    void describeCompanions();
    void readProductionIndex(const std::string& indexPath, const std::string& name);
    // Opens an index file beside the table for upkeep; false (and why) when it cannot.
    bool openIndex(const std::string& indexPath, bool production, std::string& why);
    void lookAtLooseIndexes();
    void decideReadOnly(const OpenOptions& opts);
    void dropWriteAccess();
    void loadRecords();
    std::string memoLabel(const DbaseField& f) const;
    void noteValRead(const DbaseField& f, const uint8_t* rec);
    void noteFreedMemo(const DbaseField& f, uint64_t block);
    void checkBroken() const;
    void readHeaderNow(Header& now, uint64_t& size) const;
    void reload(const Header& now, uint64_t size);

    // DbaseWrite.cpp
    void checkCanWrite(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const;
    io::Journal::Change beginChange();
    uint32_t appendRecord(const RecordEdit& e);
    void writeMemos(io::Journal::Change& change, const RecordEdit& e, std::vector<uint8_t>& rec);
    void stampDate(io::Journal::Change& change, Header& next);
    void commit(io::Journal::Change& change, const Header& next, bool deletion = false);
    // The entries of the record numbered `record` (from 1) in every kept index.
    void updateIndexes(io::Journal::Change& change, uint32_t record, const uint8_t* before,
                       const uint8_t* after);
    void scanPhysical(const std::function<bool(uint32_t record, const uint8_t* rec)>& fn);

    io::RandomRWFile& file() const { return session_->file(); }

    std::string path_;
    io::FileSystem* fs_ = nullptr;
    // The table file, locks, journal and broken state; writable when the table file (and
    // the memo) are open for writing and locked.
    std::unique_ptr<io::WriteSession> session_;
    DbaseLayout layout_;
    const CodePage* cp_ = nullptr;
    std::vector<FieldDef> defs_;
    std::vector<size_t> visible_;  // visible field -> index in layout_.fields
    std::unique_ptr<RecordFile> records_;
    bool showDeleted_ = false;  // records_ shows the deleted records too
    std::unique_ptr<MemoFile> memo_;
    // The index files kept up to date with the table.
    std::unique_ptr<IndexUpkeep> upkeep_;
    // The tags of the production index that cannot be kept up to date: a change that
    // would alter their keys is refused.
    std::optional<ProductionIndex> index_;
    ReadOnlyReasons reasons_;
    // Index files beside the table that no change keeps up to date (not its production
    // index): told of when the table can be changed.
    struct Unkept {
        std::string name;
        std::string why;  // may be empty
    };
    std::vector<Unkept> unkeptIndexes_;
    mutable TableInfo info_;
    std::vector<std::string> valReadFields_;  // fields whose numbers were read by VAL's rule
    mutable size_t oddNote_ = SIZE_MAX;  // the note on damaged deletion marks, once there is one
    Header header_{};                    // the header as last read or written
    uint64_t fileSize_ = 0;              // the file's size then
};

}  // namespace torvek::dbase
