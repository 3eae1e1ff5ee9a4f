#pragma once
// A .DBF table opened for reading: the TableFile the cursor layer uses for every dBASE,
// FoxPro and Visual FoxPro table.
#include <memory>
#include <string>
#include <vector>

#include "engine/TableFile.h"
#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/MemoFile.h"
#include "engine/dbase/RecordFile.h"

namespace torvek::io {
class RandomRWFile;
}

namespace torvek::dbase {

class DbaseTable final : public TableFile {
  public:
    DbaseTable(const std::string& path, const OpenOptions& opts);
    ~DbaseTable() override;

    const TableInfo& info() const override { return info_; }
    const std::vector<FieldDef>& fields() const override { return defs_; }
    const CodePage& codePage() const override { return *cp_; }

    uint32_t recordCount() const override { return records_->live().liveCount(); }
    size_t recordSize() const override { return layout_.recordLength; }
    void readRecord(uint32_t pos, uint8_t* buf) override { records_->read(pos, buf); }
    void scan(uint32_t from, uint32_t to,
              const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) override {
        records_->scan(from, to, fn);
    }

    int64_t recNo(uint32_t pos) const override;
    uint64_t recordId(uint32_t pos) const override;
    int64_t positionOf(uint64_t id) const override;

    Value value(const uint8_t* rec, int field) override;
    bool isBlank(const uint8_t* rec, int field) const override;
    std::string_view rawText(const uint8_t* rec, int field) const override;
    bool fastNumber(const uint8_t* rec, int field, double& out, bool& isNull) const override;

  private:
    const DbaseField& field(int visibleIndex) const;
    void describeCompanions();
    void decideReadOnly(const OpenOptions& opts);
    std::string memoLabel(const DbaseField& f) const;

    std::string path_;
    std::unique_ptr<io::RandomRWFile> file_;
    DbaseLayout layout_;
    const CodePage* cp_ = nullptr;
    std::vector<FieldDef> defs_;
    std::vector<size_t> visible_;  // visible field -> index in layout_.fields
    std::unique_ptr<RecordFile> records_;
    std::unique_ptr<MemoFile> memo_;
    std::vector<std::string> readOnlyReasons_;
    TableInfo info_;
};

}  // namespace torvek::dbase
