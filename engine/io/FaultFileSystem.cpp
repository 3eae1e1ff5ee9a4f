/*
 * Counts file operations and throws in place of the chosen ones before they reach the wrapped file
 * system. Calls on the file system and on the files it opens or creates all go through Before, so
 * they share one set of counters and one power-cut state. FailAt and CutPowerAt set thresholds
 * relative to those counters, and Heal disarms both.
 */
#include "engine/io/FaultFileSystem.h"

#include "engine/io/Error.h"

namespace torvek::io {

namespace {

// Keeps a reference to the file system that made it, which must therefore outlive the file.
class FaultFile final : public ForwardingFile {
  public:
    FaultFile(FaultFileSystem& fs, std::unique_ptr<RandomRWFile> f)
        : ForwardingFile(std::move(f)), fs_(fs) {}
    size_t Read(uint64_t off, size_t n, void* buf) override {
        fs_.Before(OpKind::Read, Path());
        return ForwardingFile::Read(off, n, buf);
    }
    void Write(uint64_t off, const void* buf, size_t n) override {
        fs_.Before(OpKind::Write, Path());
        ForwardingFile::Write(off, buf, n);
    }
    void Truncate(uint64_t size) override {
        fs_.Before(OpKind::Truncate, Path());
        ForwardingFile::Truncate(size);
    }
    void Sync() override {
        fs_.Before(OpKind::Sync, Path());
        ForwardingFile::Sync();
    }

  private:
    FaultFileSystem& fs_;
};

// Reads and opens are left out, so they never bring on a power cut, though they fail once one has
// happened.
bool changesDisk(OpKind k) {
    return k == OpKind::Write || k == OpKind::Truncate || k == OpKind::Sync ||
           k == OpKind::Create || k == OpKind::Remove || k == OpKind::Rename ||
           k == OpKind::SyncDir;
}

const char* kindName(OpKind k) {
    switch (k) {
        case OpKind::Read: return "read";
        case OpKind::Write: return "write";
        case OpKind::Truncate: return "truncate";
        case OpKind::Sync: return "sync";
        case OpKind::Open: return "open";
        case OpKind::Create: return "create";
        case OpKind::Remove: return "remove";
        case OpKind::Rename: return "rename";
        case OpKind::SyncDir: return "sync folder";
        default: return "operation";
    }
}

}  // namespace

void FaultFileSystem::FailAt(OpKind kind, int n, bool forever) {
    failKind_ = kind;
    // After 3 writes, FailAt(Write, 2) gives 5: the next write passes and the one after it fails.
    // A second call replaces the first, since only one kind is armed at a time.
    failAt_ = counts_[static_cast<int>(kind)] + n;
    failForever_ = forever;
}

void FaultFileSystem::CutPowerAt(int n) {
    cutAt_ = changes_ + n;
    cut_ = false;
}

void FaultFileSystem::Heal() {
    // Count is the kind of no real operation, so nothing matches it. The counters themselves keep
    // running, and later thresholds still count from the moment they are set.
    failKind_ = OpKind::Count;
    cutAt_ = 0;
    cut_ = false;
}

void FaultFileSystem::Before(OpKind kind, const std::string& path) {
    // Checked before any counting, so operations tried after the cut leave Count() and Changes()
    // as they were.
    if (cut_) throw PowerCut();
    if (changesDisk(kind)) {
        // A change that FailAt makes fail below has still been counted here.
        ++changes_;
        if (cutAt_ > 0 && changes_ >= cutAt_) {
            cut_ = true;
            throw PowerCut();
        }
    }
    int& c = counts_[static_cast<int>(kind)];
    ++c;
    if (kind == failKind_ && (c == failAt_ || (failForever_ && c > failAt_)))
        throw Error(ErrorKind::IO,
                    std::string("Cannot ") + kindName(kind) + " " + path + ": Input/output error",
                    path);
}

std::unique_ptr<RandomRWFile> FaultFileSystem::Open(const std::string& path, bool writable) {
    Before(OpKind::Open, path);
    return std::make_unique<FaultFile>(*this, base().Open(path, writable));
}

std::unique_ptr<RandomRWFile> FaultFileSystem::Create(const std::string& path) {
    Before(OpKind::Create, path);
    return std::make_unique<FaultFile>(*this, base().Create(path));
}

void FaultFileSystem::Remove(const std::string& path) {
    Before(OpKind::Remove, path);
    base().Remove(path);
}

void FaultFileSystem::Rename(const std::string& from, const std::string& to) {
    // An error names the old path only.
    Before(OpKind::Rename, from);
    base().Rename(from, to);
}

void FaultFileSystem::SyncDir(const std::string& dir) {
    Before(OpKind::SyncDir, dir);
    base().SyncDir(dir);
}

}  // namespace torvek::io
