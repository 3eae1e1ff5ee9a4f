#pragma once
// The records a filter lets through: their table positions in ascending order. Kept as a
// list of 4-byte positions or as one bit per record of the table, whichever is smaller,
// so a filter that passes most of a large table costs about an eighth of a byte a record
// and one that passes few costs four bytes for each it passes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvek {

class RecordSet {
  public:
    // Collects the members of a table of `tableSize` records in ascending order.
    class Builder {
      public:
        explicit Builder(uint32_t tableSize);
        // Members come in ascending order; a table that turns out to hold more records
        // than it said (a chain longer than its header's count) grows the set.
        void add(uint32_t pos) {
            if (pos >= tableSize_) grow(pos);
            bits_[pos >> 6] |= uint64_t{1} << (pos & 63);
            ++count_;
        }
        // The set for a table of `tableSize` records (at least as many as were added).
        RecordSet finish(uint32_t tableSize);

      private:
        void grow(uint32_t pos);
        uint32_t tableSize_;
        size_t count_ = 0;
        std::vector<uint64_t> bits_;
    };

    RecordSet() = default;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool isBitmap() const { return bitmap_; }
    // The position of member `i` (0-based).
    uint32_t at(size_t i) const;
    // How many members lie before table position `pos`.
    size_t countBefore(uint32_t pos) const;
    bool contains(uint32_t pos) const;
    // Bytes held (what the form was chosen by).
    size_t memoryBytes() const;

    // The table changed under the set: the record at `pos` left it, and every record
    // after it moved down one place.
    void removeRecord(uint32_t pos);
    // A record came in at `pos`, and every record from there on moved up one place; it
    // is a member when `member`.
    void insertRecord(uint32_t pos, bool member);

    // Walks the members in order from member `i`.
    class Walker {
      public:
        Walker(const RecordSet& s, size_t i);
        bool done() const { return i_ >= set_.count_; }
        uint32_t pos() const { return pos_; }
        size_t index() const { return i_; }
        void next();

      private:
        const RecordSet& set_;
        size_t i_;
        uint32_t pos_ = 0;
    };

  private:
    static constexpr size_t kWordsPerBlock = 8;  // members are counted per 512 records

    uint32_t nextMember(uint32_t from) const;  // the first member at or after `from`
    void recount(size_t fromBlock);

    bool bitmap_ = false;
    size_t count_ = 0;
    uint32_t tableSize_ = 0;
    std::vector<uint32_t> positions_;  // when a list
    std::vector<uint64_t> bits_;       // when a bitmap: bit p of word p/64 is position p
    std::vector<uint32_t> before_;     // members before each block of kWordsPerBlock words
};

}  // namespace torvek
