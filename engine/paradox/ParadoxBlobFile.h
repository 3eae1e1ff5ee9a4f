#pragma once
// The blob file (.MB) of a Paradox table: memo, binary, formatted-memo, OLE and graphic
// values too large for their record. A record's blob descriptor points either at a
// block of its own (index 0xFF) or at an entry of a block shared by small blobs.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/io/File.h"

namespace torvek::paradox {

constexpr size_t kMbUnit = 4096;

class ParadoxBlobFile {
  public:
    // Checks the header block; `key` is the table's scrambling key (0 = plain).
    ParadoxBlobFile(std::unique_ptr<io::RandomRWFile> file, uint32_t key);

    const std::string& path() const { return file_->Path(); }

    // The `length` bytes of the blob the descriptor names. Throws CorruptTable when the
    // blob file does not hold such a blob.
    std::string read(uint32_t offset, uint8_t index, uint32_t length);

  private:
    // Reads plain bytes [off, off + n), unscrambling whole chunks around them.
    void readPlain(uint64_t off, size_t n, uint8_t* out);
    std::string readOwnBlock(uint32_t offset, uint32_t length);
    std::string readSharedEntry(uint32_t offset, uint8_t index, uint32_t length);

    std::unique_ptr<io::RandomRWFile> file_;
    uint32_t key_;
    uint64_t size_;
};

}  // namespace torvek::paradox
