#pragma once
// One index file of a dBASE or FoxPro table (.CDX, .MDX, .NTX, .NDX), kept up to date as
// the table changes: each tag is a B-tree of (key bytes, record number) entries, and a
// change to the table becomes removals and insertions of entries, written through the
// same journalled change as the table itself.
//
// The key bytes are what the file stores (see IndexExpression.h for how a record's key is
// made); record numbers count from 1, as in the files. Entries are ordered by key, then by
// record number, under the order the tag's key type has in that format.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/Journal.h"

namespace torvek::io {
class RandomRWFile;
}

namespace torvek::dbase {

enum class IndexFormat { Cdx, Mdx, Ntx, Ndx };

struct TagInfo {
    std::string name;        // upper case as stored; the file's own name for NTX/NDX
    std::string expression;  // the key expression as stored
    std::string filter;      // the FOR condition, empty when none
    size_t keyLength = 0;    // bytes of a key as stored
    // What the file says the key is: 'C' character, 'N' numeric, 'D' date, 'L' logical;
    // 0 where the format does not say (CDX: the key's type follows the expression).
    char keyType = 0;
    int decimals = 0;         // NTX: decimals of a numeric key
    bool unique = false;      // one entry per key: the first record with it
    bool candidate = false;   // VFP candidate/primary: two records with one key are refused
    bool descending = false;  // the file keeps the entries in descending order
    bool nullable = false;    // CDX: keys carry the VFP null prefix byte
};

struct IndexEntry {
    std::string key;
    uint32_t record = 0;  // from 1
    bool operator==(const IndexEntry&) const = default;
};

class IndexFile {
  public:
    virtual ~IndexFile() = default;
    virtual IndexFormat format() const = 0;
    virtual const std::vector<TagInfo>& tags() const = 0;

    // Why tag `tag` cannot be kept up to date by this program (a layout or collation it does
    // not know); empty when it can. A table whose index has such a tag takes no change
    // that would touch it.
    virtual std::string maintenanceRefusal(size_t tag) const = 0;

    // Every entry of tag `tag` in the file's order, read as the change leaves the file
    // when `change` is given. Throws CorruptTable for a damaged tree.
    virtual std::vector<IndexEntry> entries(size_t tag, io::Journal::Change* change = nullptr) = 0;
    // True when tag `tag` holds an entry with this key (any record).
    virtual bool contains(io::Journal::Change& change, size_t tag, const std::string& key) = 0;
    // True when tag `tag` holds exactly this entry (one descent).
    virtual bool hasEntry(io::Journal::Change& change, size_t tag, const std::string& key,
                          uint32_t record) = 0;

    // Adds / takes out one entry, through `change` (nothing reaches the file before the
    // change is committed). `remove` throws CorruptTable when the entry is not there: the
    // index does not match its table.
    virtual void insert(io::Journal::Change& change, size_t tag, const std::string& key,
                        uint32_t record) = 0;
    virtual void remove(io::Journal::Change& change, size_t tag, const std::string& key,
                        uint32_t record) = 0;
    // Once per change that touched the file, after the last insert/remove: the header
    // counters and dates that other programs read to see that the index changed.
    virtual void finish(io::Journal::Change& change) = 0;
};

// Opens an index file on `file` (kept open by the IndexFile; for writing when changes are
// to be made). Throws CorruptTable when the file does not have the format's shape.
std::unique_ptr<IndexFile> openCdx(std::unique_ptr<io::RandomRWFile> file, std::string fileName);
std::unique_ptr<IndexFile> openMdx(std::unique_ptr<io::RandomRWFile> file, std::string fileName);
std::unique_ptr<IndexFile> openNtx(std::unique_ptr<io::RandomRWFile> file, std::string fileName);
std::unique_ptr<IndexFile> openNdx(std::unique_ptr<io::RandomRWFile> file, std::string fileName);

}  // namespace torvek::dbase
