#pragma once
// Wraps a file system and makes chosen operations fail, for the I/O-error and crash loops
// of the tests: "fail the n-th operation of kind K, once or for ever", or "stop everything
// at the n-th change to the disk" (a power cut: the test then calls MemFileSystem::Crash).
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/io/Forwarding.h"

namespace torvek::io {

enum class OpKind { Read, Write, Truncate, Sync, Open, Create, Remove, Rename, SyncDir, Count };

// Thrown at the power cut; not an io::Error, so nothing in the engine handles it.
struct PowerCut : std::runtime_error {
    PowerCut() : std::runtime_error("power cut") {}
};

class FaultFileSystem final : public ForwardingFileSystem {
  public:
    explicit FaultFileSystem(FileSystem& base) : ForwardingFileSystem(base) {}

    // The n-th (1-based, counted from now) operation of `kind` fails with an I/O error;
    // with `forever`, every one after it fails too.
    void FailAt(OpKind kind, int n, bool forever = false);
    // The n-th change to the disk (write, truncate, sync, create, remove, rename, dir
    // sync), counted from now, does not happen and throws PowerCut; so does everything after.
    void CutPowerAt(int n);
    void Heal();  // no more failures
    int Count(OpKind kind) const { return counts_[static_cast<int>(kind)]; }
    int Changes() const { return changes_; }

    std::unique_ptr<RandomRWFile> Open(const std::string& path, bool writable) override;
    std::unique_ptr<RandomRWFile> Create(const std::string& path) override;
    void Remove(const std::string& path) override;
    void Rename(const std::string& from, const std::string& to) override;
    void SyncDir(const std::string& dir) override;

    // Called before each operation by the wrapped files too.
    void Before(OpKind kind, const std::string& path);

  private:
    int counts_[static_cast<int>(OpKind::Count)] = {};
    OpKind failKind_ = OpKind::Count;
    int failAt_ = 0;
    bool failForever_ = false;
    int changes_ = 0;
    int cutAt_ = 0;
    bool cut_ = false;
};

}  // namespace torvek::io
