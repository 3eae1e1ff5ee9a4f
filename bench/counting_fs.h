#pragma once
// The file system the writing benchmarks run on: the real one, counting the reads, writes
// and syncs each change costs; and the report line they print.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/File.h"

namespace benchio {

namespace io = torvek::io;

struct Counters {
    uint64_t reads = 0, readBytes = 0, writes = 0, writeBytes = 0, syncs = 0;
};

class CountingFile final : public io::RandomRWFile {
  public:
    CountingFile(std::unique_ptr<io::RandomRWFile> f, Counters& c) : f_(std::move(f)), c_(c) {}
    size_t Read(uint64_t off, size_t n, void* buf) override {
        ++c_.reads;
        const size_t got = f_->Read(off, n, buf);
        c_.readBytes += got;
        return got;
    }
    void Write(uint64_t off, const void* buf, size_t n) override {
        ++c_.writes;
        c_.writeBytes += n;
        f_->Write(off, buf, n);
    }
    void Truncate(uint64_t size) override { f_->Truncate(size); }
    void Sync() override {
        ++c_.syncs;
        f_->Sync();
    }
    uint64_t Size() override { return f_->Size(); }
    const std::string& Path() const override { return f_->Path(); }
    bool TryLock(bool exclusive) override { return f_->TryLock(exclusive); }

  private:
    std::unique_ptr<io::RandomRWFile> f_;
    Counters& c_;
};

class CountingFs final : public io::FileSystem {
  public:
    explicit CountingFs(io::FileSystem& base) : base_(base) {}
    std::unique_ptr<io::RandomRWFile> Open(const std::string& p, bool w) override {
        return std::make_unique<CountingFile>(base_.Open(p, w), c);
    }
    std::unique_ptr<io::RandomRWFile> Create(const std::string& p) override {
        return std::make_unique<CountingFile>(base_.Create(p), c);
    }
    bool Exists(const std::string& p) override { return base_.Exists(p); }
    std::vector<std::string> List(const std::string& d) override { return base_.List(d); }
    bool IsWritable(const std::string& p) override { return base_.IsWritable(p); }
    void Remove(const std::string& p) override { base_.Remove(p); }
    void Rename(const std::string& a, const std::string& b) override { base_.Rename(a, b); }
    void SyncDir(const std::string& d) override {
        ++c.syncs;
        base_.SyncDir(d);
    }
    Counters c;

  private:
    io::FileSystem& base_;
};

void report(const char* what, CountingFs& fs, double ms) {
    std::printf(
        "%-34s %9.3f ms  syncs %2llu  writes %3llu (%7llu bytes)  reads %5llu (%9llu bytes)\n",
        what, ms, (unsigned long long)fs.c.syncs, (unsigned long long)fs.c.writes,
        (unsigned long long)fs.c.writeBytes, (unsigned long long)fs.c.reads,
        (unsigned long long)fs.c.readBytes);
    fs.c = {};
}

template <class F>
double timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Counts every file of a family apart, under the label `labelOf` gives its path (an
// extension, "journal"); directory syncs on their own.
class PerFileFs final : public io::FileSystem {
  public:
    PerFileFs(io::FileSystem& base, std::function<std::string(const std::string&)> labelOf)
        : base_(base), labelOf_(std::move(labelOf)) {}
    std::unique_ptr<io::RandomRWFile> Open(const std::string& p, bool w) override {
        return std::make_unique<CountingFile>(base_.Open(p, w), files[labelOf_(p)]);
    }
    std::unique_ptr<io::RandomRWFile> Create(const std::string& p) override {
        return std::make_unique<CountingFile>(base_.Create(p), files[labelOf_(p)]);
    }
    bool Exists(const std::string& p) override { return base_.Exists(p); }
    std::vector<std::string> List(const std::string& d) override { return base_.List(d); }
    bool IsWritable(const std::string& p) override { return base_.IsWritable(p); }
    void Remove(const std::string& p) override { base_.Remove(p); }
    void Rename(const std::string& a, const std::string& b) override { base_.Rename(a, b); }
    void SyncDir(const std::string& d) override {
        ++dirSyncs;
        base_.SyncDir(d);
    }
    void reset() {
        for (auto& [name, c] : files) c = {};
        dirSyncs = 0;
    }
    Counters total() const {
        Counters t;
        for (const auto& [name, c] : files) {
            t.reads += c.reads;
            t.readBytes += c.readBytes;
            t.writes += c.writes;
            t.writeBytes += c.writeBytes;
            t.syncs += c.syncs;
        }
        t.syncs += dirSyncs;
        return t;
    }
    // std::map: counters keep their address as files are added.
    std::map<std::string, Counters> files;
    uint64_t dirSyncs = 0;

  private:
    io::FileSystem& base_;
    std::function<std::string(const std::string&)> labelOf_;
};

}  // namespace benchio
