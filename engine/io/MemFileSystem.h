#pragma once
// An in-memory file system for tests that can lose power: every write goes to the page
// cache (what reads see) and reaches "disk" only at Sync; Crash() keeps what was synced and
// applies each unsynced write fully, not at all, or as a garbled sector, as told.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/File.h"

namespace torvek::io {

class MemFileSystem final : public FileSystem {
  public:
    enum class CrashFate { Applied, Lost, Garbled };
    // Decides the fate of the n-th unsynced write (0-based) of a file.
    using CrashPolicy = std::function<CrashFate(const std::string& path, size_t n)>;

    std::unique_ptr<RandomRWFile> Open(const std::string& path, bool writable) override;
    std::unique_ptr<RandomRWFile> Create(const std::string& path) override;
    bool Exists(const std::string& path) override;
    bool IsWritable(const std::string& path) override;
    void Remove(const std::string& path) override;
    void Rename(const std::string& from, const std::string& to) override;
    void SyncDir(const std::string& dir) override;
    std::vector<std::string> List(const std::string& dir) override;

    // Test helpers.
    void Put(const std::string& path, std::vector<uint8_t> bytes, bool readOnly = false);
    std::vector<uint8_t> Contents(const std::string& path) const;  // what a reader sees now
    void Crash(const CrashPolicy& policy);
    size_t UnsyncedWrites(const std::string& path) const;

    struct Node;

  private:
    std::map<std::string, std::shared_ptr<Node>> files_;         // the names as they are now
    std::map<std::string, std::shared_ptr<Node>> durableNames_;  // as on disk after a crash
};

}  // namespace torvek::io
