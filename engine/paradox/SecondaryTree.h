#pragma once
// A maintained secondary index of a keyed Paradox table, kept up to date by every change:
// the .X file (a table of one entry per record: the indexed fields, the table's key and
// `Blk Num`, the table block that holds the record, in the index's key order) and the .Y
// file over it (a tree like the primary index: one leaf entry per X block with its first
// key and count, upper levels above).
//
// A change adds, removes or re-points entries one at a time: the tree is descended from
// its root to the X block that holds the key, the block is changed in place, split when
// full or freed when empty, and the tree nodes on the way down are brought up to date,
// split or freed in turn. Only the blocks on that path are read and written. All of it is
// planned on copies (Plan) and written within the table's journalled change.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/Journal.h"
#include "engine/paradox/KeyOrder.h"
#include "engine/paradox/ParadoxHeader.h"
#include "engine/paradox/ParadoxSecondary.h"

namespace torvek {
class CodePage;
}
namespace torvek::io {
class WriteSession;
}

namespace torvek::paradox {

class SecondaryTree {
  public:
    // The index part of one change: the headers and blocks of the X and Y files as the
    // change leaves them.
    struct Plan {
        PxFixedHeader xHead, yHead;
        std::map<uint32_t, std::vector<uint8_t>> x, y;
        // The blocks read from the files, as stored: only the bytes that differ are written.
        std::map<uint32_t, std::vector<uint8_t>> xStored, yStored;
        std::set<uint32_t> xDirty, yDirty;
        bool touched = false;
        bool treeEmptied = false;  // the tree gave up its blocks (and may have started anew)
    };

    // Opens the X and Y files of `ix` (beside `tablePath`) for writing through `session`.
    SecondaryTree(io::WriteSession& session, const std::string& tablePath, const SecondaryIndex& ix,
                  const PxHeader& table, const CodePage& cp);

    const std::string& name() const { return ix_.name; }
    // Why the index cannot be kept up to date, if it cannot.
    const std::string& problem() const { return problem_; }
    io::RandomRWFile& xFile() const { return *x_; }
    io::RandomRWFile& yFile() const { return *y_; }

    Plan start() const;
    // The entry for table record `rec` held in table block `blockNo` (the X record).
    std::vector<uint8_t> entryOf(const uint8_t* rec, uint32_t blockNo) const;
    // Entries compare equal when all but `Blk Num` is the same.
    bool sameKey(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const;

    void insert(Plan& plan, const std::vector<uint8_t>& entry) const;
    void remove(Plan& plan, const std::vector<uint8_t>& entry) const;
    // The entry with `entry`'s key gets `entry`'s `Blk Num`.
    void repoint(Plan& plan, const std::vector<uint8_t>& entry) const;

    // The plan's writes within `change`, its counters moved.
    void write(Plan& plan, io::Journal::Change& change) const;
    // After the change is durable.
    void adopt(const Plan& plan);
    // Reads the headers again (another program may have changed the files).
    void reread();

  private:
    struct Step {
        uint32_t node;
        size_t idx;
    };
    enum class Act { Update, InsertAfter, Remove };

    uint8_t* block(Plan& plan, bool tree, uint32_t n) const;
    uint8_t* xBlock(Plan& plan, uint32_t n) const { return block(plan, false, n); }
    uint8_t* yBlock(Plan& plan, uint32_t n) const { return block(plan, true, n); }
    uint32_t descend(Plan& plan, const uint8_t* key, std::vector<Step>& path) const;
    // The X block and slot of the entry whose key is `entry`'s, with the path to it;
    // throws when the index does not hold it where its order puts it.
    std::pair<uint32_t, size_t> find(Plan& plan, const std::vector<uint8_t>& entry,
                                     std::vector<Step>& path) const;
    uint32_t allocate(Plan& plan, bool tree) const;
    void release(Plan& plan, bool tree, uint32_t n) const;
    void unlink(Plan& plan, bool tree, uint32_t n) const;
    void linkAfter(Plan& plan, bool tree, uint32_t after, uint32_t n) const;
    void fixPath(Plan& plan, const std::vector<Step>& path, Act act,
                 std::vector<uint8_t> pending) const;
    void checkPlace(Plan& plan, uint32_t xb, size_t slot, const uint8_t* key) const;
    [[noreturn]] void damaged(const std::string& what) const;

    io::WriteSession& session_;
    SecondaryIndex ix_;
    const PxHeader& table_;
    const CodePage& cp_;
    std::unique_ptr<io::RandomRWFile> x_, y_;
    PxFixedHeader xHead_, yHead_;  // fixed headers as last read or written
    KeyOrder order_;
    size_t keyBytes_ = 0;  // of an X entry, before its `Blk Num`
    size_t xrs_ = 0, yrs_ = 0, xbs_ = 0, ybs_ = 0;
    uint64_t xHeaderSize_ = 0, yHeaderSize_ = 0;
    uint32_t xKey_ = 0, yKey_ = 0;  // what each file's blocks are scrambled with; 0: plain
    bool asciiCapitals_ = false;    // the driver writes capitals of ASCII letters only
    std::string problem_;
};

}  // namespace torvek::paradox
