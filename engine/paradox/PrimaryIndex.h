#pragma once
// The primary index (.PX) of a keyed Paradox table, kept up to date by this program's
// changes, and the keys it orders. The index holds one leaf entry per data block (its
// first key, its number and its records) with upper levels above them; a change that
// keeps the chain's blocks patches the entries in place, any other builds it again.
//
// It keeps: the index file, open for writing under the table's kind of lock while the
// table is, its fixed header as last read or written, and why it cannot be kept up to date
// if it cannot. Where a record goes is found by comparing keys in the table's key order
// (KeyOrder), over the records the chain holds.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/Journal.h"
#include "engine/paradox/KeyOrder.h"
#include "engine/paradox/ParadoxHeader.h"
#include "engine/table/TableFile.h"

namespace torvek::io {
class WriteSession;
}

namespace torvek::paradox {

class BlockChain;
struct ChangePlan;

class PrimaryIndex {
  public:
    // The index of the table header `h` describes, whose records `chain` reads; companion
    // files are opened through `session`.
    PrimaryIndex(io::WriteSession& session, const PxHeader& h, const BlockChain& chain);

    // The order of the table's keys.
    void setOrder(KeyOrder order) { order_ = std::move(order); }

    // Opens the index at `indexPath` (empty: the table has none) for writing.
    void open(const std::string& indexPath);
    bool isOpen() const { return file_ != nullptr; }
    io::RandomRWFile& file() const { return *file_; }
    // Why the index cannot be kept up to date, if it cannot.
    const std::string& problem() const { return reason_; }
    // Reads the fixed header again (another program may have changed the index).
    void reread();

    // Why a change that adds, removes or moves records of a keyed table is refused, if it is.
    std::string refusal(ChangeKind kind) const;
    // True when `rec` holds other key values than the stored record at `pos`.
    bool changesKey(uint32_t pos, const std::vector<uint8_t>& rec) const;
    // The bytes of the key fields, which lead every record.
    size_t keyBytes() const;
    // The key the index file's blocks are scrambled with; 0 when they are plain.
    uint32_t scramblingKey() const;
    // The first position whose key is not below `rec`'s; `found` tells whether it is equal.
    // Throws when the order of the key's text cannot tell the place for sure.
    uint32_t keyPosition(const std::vector<uint8_t>& rec, bool& found) const;

    // The index part of `plan`, after a change to the chain.
    void update(ChangePlan& plan) const;
    // The index's fixed header as `plan` leaves it: its change counter moved with the table's.
    PxFixedHeader headAfter(const ChangePlan& plan) const;
    // The index's writes of `plan` within `change`; `head` is headAfter(plan).
    void write(const ChangePlan& plan, const PxFixedHeader& head,
               io::Journal::Change& change) const;
    // After the change is durable: its header as the change left it.
    void adopt(const PxFixedHeader& head) { head_ = head; }

  private:
    bool patch(ChangePlan& plan) const;    // in place, when the chain keeps its blocks
    void rebuild(ChangePlan& plan) const;  // whole, from the chain
    std::vector<uint8_t> firstKey(const ChangePlan& plan, size_t chainIndex) const;

    io::WriteSession& session_;
    const PxHeader& h_;
    const BlockChain& chain_;
    // Open for writing while the table is.
    std::unique_ptr<io::RandomRWFile> file_;
    PxFixedHeader head_;  // its fixed header as last read or written
    std::string reason_;  // why it cannot be kept up to date, if it cannot
    KeyOrder order_;
};

}  // namespace torvek::paradox
