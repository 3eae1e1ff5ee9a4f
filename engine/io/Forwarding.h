#pragma once
// A file and a file system that hand every call to the ones they wrap. The file systems
// that watch or change what another one does (failing on cue, showing a journal's rollback,
// counting) derive from these and override only the calls they change.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/io/File.h"

namespace torvek::io {

class ForwardingFile : public RandomRWFile {
  public:
    explicit ForwardingFile(std::unique_ptr<RandomRWFile> base) : base_(std::move(base)) {}
    size_t Read(uint64_t off, size_t n, void* buf) override { return base_->Read(off, n, buf); }
    void Write(uint64_t off, const void* buf, size_t n) override { base_->Write(off, buf, n); }
    void Truncate(uint64_t size) override { base_->Truncate(size); }
    void Sync() override { base_->Sync(); }
    uint64_t Size() override { return base_->Size(); }
    const std::string& Path() const override { return base_->Path(); }
    bool TryLock(bool exclusive) override { return base_->TryLock(exclusive); }

  protected:
    RandomRWFile& base() { return *base_; }

  private:
    std::unique_ptr<RandomRWFile> base_;
};

// The change counts (`changesTo`) are this object's own, as for every file system object:
// a table opened through the wrapper counts its changes there.
class ForwardingFileSystem : public FileSystem {
  public:
    explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}
    std::unique_ptr<RandomRWFile> Open(const std::string& path, bool writable) override {
        return base_.Open(path, writable);
    }
    std::unique_ptr<RandomRWFile> Create(const std::string& path) override {
        return base_.Create(path);
    }
    bool Exists(const std::string& path) override { return base_.Exists(path); }
    bool IsWritable(const std::string& path) override { return base_.IsWritable(path); }
    void Remove(const std::string& path) override { base_.Remove(path); }
    void Rename(const std::string& from, const std::string& to) override { base_.Rename(from, to); }
    void SyncDir(const std::string& dir) override { base_.SyncDir(dir); }
    std::vector<std::string> List(const std::string& dir) override { return base_.List(dir); }

  protected:
    FileSystem& base() { return base_; }

  private:
    FileSystem& base_;
};

}  // namespace torvek::io
