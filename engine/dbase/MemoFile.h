#pragma once
// Reading memos from a .DBT (dBASE III or IV layout) or .FPT (FoxPro) file. Every block
// number and length is checked against the memo file's size before anything is read or
// allocated.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/dbase/DbaseLayout.h"
#include "engine/io/Journal.h"

namespace torvek::io {
class RandomRWFile;
}

namespace torvek::dbase {

// The largest memo we hold in memory; anything bigger is refused rather than read.
constexpr uint64_t kMaxMemoBytes = 64ull << 20;

class MemoFile {
  public:
    MemoFile(MemoKind kind, std::unique_ptr<io::RandomRWFile> file);
    ~MemoFile();

    const std::string& path() const;
    uint32_t blockSize() const { return blockSize_; }
    // dBASE IV: the header had 0 for the block size at 20 and the size was taken from
    // offset 4, where some writers keep it.
    bool blockSizeFromOffset4() const { return blockSizeFromOffset4_; }

    // The bytes of the memo that starts at `block` (block 0 is the header: never a memo).
    // `what` starts every message: the table and the field. Throws CorruptTable when the
    // block or its length does not fit the file.
    // A FoxPro block whose type is none of picture, text or object is a freed one (some
    // writers mark freed blocks so): it reads empty and `freed`, when given, is set.
    std::string read(uint64_t block, const std::string& what, bool* freed = nullptr);

    // Why new memos cannot be written to this file (its header cannot be read or its free
    // list is damaged); empty when they can.
    std::string writeProblem();
    // Adds a memo at the end of the file within `change` and points the file's header (or
    // the last link of a dBASE IV free list) past it. `fieldType` is the field's type
    // letter. Returns the memo's first block. Old memos are never overwritten: a changed
    // memo is written anew and the old blocks are left as they are, as dBASE does.
    uint64_t append(io::Journal::Change& change, std::string_view data, char fieldType);
    io::RandomRWFile& file() { return *file_; }

  private:
    using Reader = std::function<size_t(uint64_t off, size_t n, void* buf)>;
    uint64_t endLinkOffset(const Reader& read, uint64_t size, uint64_t& linkValue);
    std::string readTerminated(uint64_t offset, uint64_t size, const std::string& what);
    std::string readDbt4(uint64_t block, uint64_t size, const std::string& what);
    std::string readFpt(uint64_t block, uint64_t size, const std::string& what, bool* freed);
    std::string name() const;  // the memo file's name, for messages
    [[noreturn]] void fail(const std::string& what, const std::string& problem) const;

    MemoKind kind_;
    std::unique_ptr<io::RandomRWFile> file_;
    uint32_t blockSize_ = 0;  // 0: the header does not say (too short or a zero there)
    bool blockSizeFromOffset4_ = false;
};

}  // namespace torvek::dbase
