#pragma once
// The index files of a dBASE or FoxPro table that this program keeps up to date: the
// production index (.MDX, structural .CDX) and the single-tag files beside the table
// (.NDX, .NTX) whose layout and key expressions it knows. A posted change to a record
// becomes, for every tag, the removal of the record's old entry and the insertion of its
// new one, written through the same journalled change as the record.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dbase/IndexExpression.h"
#include "engine/dbase/IndexFile.h"
#include "engine/io/Journal.h"

namespace torvek::dbase {

class IndexUpkeep {
  public:
    // Calls `fn` for every record of the table in file order (record number from 1, raw
    // record) until it returns false: a unique tag whose record goes looks for the next
    // record with the same key.
    using ScanRecords =
        std::function<void(const std::function<bool(uint32_t record, const uint8_t* rec)>& fn)>;

    struct Tag {
        size_t file = 0;  // in files()
        size_t tag = 0;   // in that file's tags()
        std::optional<IndexExpression> key;
        std::optional<IndexExpression> filter;
        std::string refusal;  // why this tag cannot be kept; empty when it is
    };
    struct File {
        std::string name;  // the file's name, for messages
        bool production = false;
        std::unique_ptr<IndexFile> index;
    };

    IndexUpkeep(const DbaseLayout& layout, const CodePage& cp) : layout_(layout), cp_(cp) {}

    // Takes an opened index file: each tag's expressions are compiled; a tag that cannot
    // be kept carries its reason.
    void add(std::string name, bool production, std::unique_ptr<IndexFile> index);

    // Gives up the file added last: it will not be kept.
    void dropLast();

    const std::vector<File>& files() const { return files_; }
    const std::vector<Tag>& tags() const { return tags_; }

    // The key entry `tag` holds for a record, or nothing when the FOR condition leaves
    // the record out.
    std::optional<std::string> entryKey(const Tag& tag, const uint8_t* rec) const;

    // Refuses (EDatabaseError) a change that would give two records one key in a
    // candidate tag. `before` is null for a new record.
    void checkCandidates(io::Journal::Change& change, uint32_t record, const uint8_t* before,
                         const uint8_t* after);
    // Writes the entries of one changed record: `before` is null for a new record.
    void recordChanged(io::Journal::Change& change, uint32_t record, const uint8_t* before,
                       const uint8_t* after, const ScanRecords& scan);
    // Once per change: the counters of every file that was touched.
    void finish(io::Journal::Change& change);

    // Every entry of a kept tag, in its order.
    std::vector<IndexEntry> entries(const Tag& tag) const;

  private:
    std::string tagLabel(const Tag& t) const;

    const DbaseLayout& layout_;
    const CodePage& cp_;
    std::vector<File> files_;
    std::vector<Tag> tags_;
    std::vector<bool> touched_;
};

}  // namespace torvek::dbase
