#pragma once
// Reading memos from a .DBT (dBASE III or IV layout) or .FPT (FoxPro) file. Every block
// number and length is checked against the memo file's size before anything is read or
// allocated.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/dbase/DbaseLayout.h"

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

    // The bytes of the memo that starts at `block` (block 0 is the header: never a memo).
    // `what` starts every message: the table and the field. Throws CorruptTable when the
    // block or its length does not fit the file.
    std::string read(uint64_t block, const std::string& what);

  private:
    std::string readTerminated(uint64_t offset, uint64_t size, const std::string& what);
    std::string readDbt4(uint64_t block, uint64_t size, const std::string& what);
    std::string readFpt(uint64_t block, uint64_t size, const std::string& what);
    std::string name() const;  // the memo file's name, for messages
    [[noreturn]] void fail(const std::string& what, const std::string& problem) const;

    MemoKind kind_;
    std::unique_ptr<io::RandomRWFile> file_;
    uint32_t blockSize_ = 0;  // 0: the header does not say (too short or a zero there)
};

}  // namespace torvek::dbase
