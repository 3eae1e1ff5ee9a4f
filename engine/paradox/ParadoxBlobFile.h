#pragma once
// The blob file (.MB) of a Paradox table: memo, binary, formatted-memo, OLE and graphic
// values too large for their record. A record's blob descriptor points either at a
// block of its own (index 0xFF) or at an entry of a block shared by small blobs.
//
// Writing: a change is planned on copies of the 4-KiB units it touches (Change), then
// handed to the table's journalled change together with the table's own blocks, and
// adopted once that change is durable. The file's blocks are mapped, and every block
// header and shared-block entry checked, before the first change: space is never taken
// from a file this program does not fully understand.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/io/File.h"
#include "engine/io/Journal.h"

namespace torvek::paradox {

constexpr size_t kMbUnit = 4096;

class ParadoxBlobFile {
  public:
    // Checks the header block; `key` is the table's scrambling key (0 = plain). A
    // writable file must be open for writing (and locked by the caller).
    ParadoxBlobFile(std::unique_ptr<io::RandomRWFile> file, uint32_t key, bool writable = false);

    const std::string& path() const { return file_->Path(); }
    bool writable() const { return writable_; }

    // The `length` bytes of the blob the descriptor names. Throws CorruptTable when the
    // blob file does not hold such a blob.
    std::string read(uint32_t offset, uint8_t index, uint32_t length);

    // Where a stored blob is: the descriptor's first word (offset | index) and its
    // modification number.
    struct Placed {
        uint32_t where = 0;
        uint16_t mod = 0;
    };

    // One block of the file as mapped: its type (2 own, 3 shared, 4 free) and 4-KiB units;
    // an own block's blob length; a shared block's entries in use and 16-byte chunks in use.
    struct Block {
        uint8_t type = 0;
        uint16_t units = 0;
        uint32_t length = 0;
        uint64_t entries = 0;
        std::array<uint64_t, 4> chunks{};
    };

    // A change being planned: the plain bytes of the units it rewrites with the range of
    // each that differs. The file's map is changed in place as the change is planned; the
    // entries it had before are kept, and put back when the change is dropped without
    // being adopted (so that planning costs what the change touches, not the file's size).
    class Change {
      public:
        explicit Change(ParadoxBlobFile& owner) : owner_(&owner) {}
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        ~Change();
        bool empty() const { return units_.empty(); }

      private:
        friend class ParadoxBlobFile;
        struct Unit {
            std::array<uint8_t, kMbUnit> data{};
            size_t lo = kMbUnit, hi = 0;
            void touch(size_t from, size_t to) {
                lo = std::min(lo, from);
                hi = std::max(hi, to);
            }
        };
        ParadoxBlobFile* owner_;
        bool adopted_ = false;
        std::map<uint32_t, std::optional<Block>> before_;  // map entries as they were
        std::map<uint64_t, Unit> units_;
        uint64_t size_ = 0;
        uint16_t modCount_ = 0;
    };

    // Starts planning a change; maps the file the first time. Throws CorruptTable when the
    // file is damaged and EDatabaseError when it cannot be written.
    std::unique_ptr<Change> beginChange();
    // Stores `bytes` (a graphic with its 8-byte prefix) as a new blob: larger than the
    // threshold in a block of its own, else in a shared block.
    Placed add(Change& c, std::string_view bytes);
    // Frees the blob a record's descriptor names; throws CorruptTable when the file holds
    // no such blob (then nothing may be freed).
    void release(Change& c, uint32_t where, uint32_t length);
    // The change's writes, scrambled when the table is protected.
    void write(const Change& c, io::Journal::Change& out);
    // After the journalled change is durable: the file is as the change planned it.
    void adopt(Change& c);
    // Forgets what was learnt of the file (after another program may have changed it).
    void forget();

    // The blocks after the header as this object last mapped them (mapping them if needed).
    const std::map<uint32_t, Block>& blocks();
    uint32_t threshold();

  private:
    // Reads plain bytes [off, off + n), unscrambling whole chunks around them.
    void readPlain(uint64_t off, size_t n, uint8_t* out);
    std::string readOwnBlock(uint32_t offset, uint32_t length);
    std::string readSharedEntry(uint32_t offset, uint8_t index, uint32_t length);

    void mapBlocks();
    [[noreturn]] void damaged(const std::string& what) const;
    Change::Unit& unit(Change& c, uint64_t off);
    // The map entry at `off` for the change to alter (created if absent), its old value
    // kept; and an entry the change removes.
    Block& edit(Change& c, uint32_t off);
    void drop(Change& c, std::map<uint32_t, Block>::iterator it);
    void rollback(Change& c);
    void setHeader(Change& c, uint32_t off, uint8_t type, uint16_t units);
    uint32_t takeUnits(Change& c, uint32_t units);  // first fit among free runs, else appended
    void freeBlock(Change& c, uint32_t off);        // turns it type 4, joining free neighbours
    uint16_t nextMod(Change& c);
    Placed addOwn(Change& c, std::string_view bytes);
    Placed addShared(Change& c, std::string_view bytes);

    std::unique_ptr<io::RandomRWFile> file_;
    uint32_t key_;
    uint64_t size_;
    bool writable_;
    bool mapped_ = false;
    std::map<uint32_t, Block> blocks_;
    uint32_t threshold_ = 0;
    uint16_t modCount_ = 0;
};

}  // namespace torvek::paradox
