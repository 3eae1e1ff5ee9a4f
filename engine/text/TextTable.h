#pragma once
// A text table: a .TXT file of one record per line, described by the .SCH schema beside
// it. Open reads the schema and counts the lines (one pass in large reads), noting where
// every 32nd starts;
// a record is then its line, split into fields and kept as text in a fixed-size buffer,
// one slot per field, so that the cursor layer sees it like any other table's record.
#include <memory>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/table/TableFile.h"
#include "engine/text/TextSchema.h"

namespace torvek::text {

class TextTable final : public TableFile {
  public:
    TextTable(const std::string& path, const OpenOptions& opts);

    const TableInfo& info() const override { return info_; }
    const std::vector<FieldDef>& fields() const override { return defs_; }
    const CodePage& codePage() const override { return *cp_; }

    uint32_t recordCount() const override { return count_; }
    size_t recordSize() const override { return recordSize_; }
    void readRecord(uint32_t pos, uint8_t* buf) override;
    void scan(uint32_t from, uint32_t to,
              const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) override;

    int64_t recNo(uint32_t pos) const override { return int64_t{pos} + 1; }
    uint64_t recordId(uint32_t pos) const override { return pos; }
    int64_t positionOf(uint64_t id) const override {
        return id < count_ ? static_cast<int64_t>(id) : -1;
    }

    Value value(const uint8_t* rec, int field) override;
    bool isBlank(const uint8_t* rec, int field) const override;
    std::string_view rawText(const uint8_t* rec, int field) const override;

  private:
    void indexLines();
    uint64_t lastLineLength(uint64_t start);
    // The first non-empty line at or after `off`: where it starts, its length without the
    // line end, and where the line after it starts. False at the end of the file.
    bool nextLine(uint64_t off, uint64_t& start, size_t& len, uint64_t& after);
    // Reads `n` bytes of the file at `off` through a window kept for neighbouring lines.
    const char* bytesAt(uint64_t off, size_t n);
    void splitLine(std::string_view line, uint8_t* rec) const;
    void putField(uint8_t* rec, size_t field, std::string_view text) const;
    std::string_view slot(const uint8_t* rec, int field) const;

    std::string path_;
    std::unique_ptr<io::RandomRWFile> file_;
    uint64_t fileSize_ = 0;
    TextSchema schema_;
    const CodePage* cp_ = nullptr;
    TableInfo info_;
    std::vector<FieldDef> defs_;
    std::vector<size_t> slotOffset_;
    std::vector<size_t> slotWidth_;
    size_t recordSize_ = 0;

    uint32_t count_ = 0;
    std::vector<uint64_t> checkpoints_;  // where records 0, 32, 64, ... start
    uint32_t lastPos_ = UINT32_MAX;      // the record read last, and where the next line starts
    uint64_t lastAfter_ = 0;

    uint64_t windowStart_ = 0;
    std::string window_;
};

}  // namespace torvek::text
