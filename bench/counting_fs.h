/*
 * Wraps a file system so that the calls and bytes passing through it are tallied. Open and Create
 * hand out CountingFile wrappers, which add to counters owned by the file system that made them,
 * so it must outlive its files. One file system keeps a single tally, the other a tally per label.
 * The milliseconds from timed can go to report, which prints them beside the single tally.
 */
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

#include "engine/io/Forwarding.h"

namespace benchio {

namespace io = torvek::io;

struct Counters {
    uint64_t reads = 0, readBytes = 0, writes = 0, writeBytes = 0, syncs = 0;
};

class CountingFile final : public io::ForwardingFile {
  public:
    CountingFile(std::unique_ptr<io::RandomRWFile> f, Counters& c)
        : ForwardingFile(std::move(f)), c_(c) {}
    size_t Read(uint64_t off, size_t n, void* buf) override {
        ++c_.reads;
        const size_t got = ForwardingFile::Read(off, n, buf);
        // Counts what arrived, not what was asked for: a 4096-byte request that returns 100 adds
        // 100. If the forwarded read throws, only the call is counted.
        c_.readBytes += got;
        return got;
    }
    void Write(uint64_t off, const void* buf, size_t n) override {
        ++c_.writes;
        // Added before forwarding, so a write that throws still counts with its full size.
        c_.writeBytes += n;
        ForwardingFile::Write(off, buf, n);
    }
    void Sync() override {
        ++c_.syncs;
        ForwardingFile::Sync();
    }

  private:
    Counters& c_;
};

class CountingFs final : public io::ForwardingFileSystem {
  public:
    explicit CountingFs(io::FileSystem& base) : ForwardingFileSystem(base) {}
    std::unique_ptr<io::RandomRWFile> Open(const std::string& p, bool w) override {
        return std::make_unique<CountingFile>(base().Open(p, w), c);
    }
    std::unique_ptr<io::RandomRWFile> Create(const std::string& p) override {
        return std::make_unique<CountingFile>(base().Create(p), c);
    }
    void SyncDir(const std::string& d) override {
        // Shares the field with file syncs: one of each is reported as 2.
        ++c.syncs;
        base().SyncDir(d);
    }
    Counters c;
};

void report(const char* what, CountingFs& fs, double ms) {
    std::printf(
        "%-34s %9.3f ms  syncs %2llu  writes %3llu (%7llu bytes)  reads %5llu (%9llu bytes)\n",
        what, ms, (unsigned long long)fs.c.syncs, (unsigned long long)fs.c.writes,
        (unsigned long long)fs.c.writeBytes, (unsigned long long)fs.c.reads,
        (unsigned long long)fs.c.readBytes);
    // Zeroed in place, so files still open keep a valid reference and count towards the next
    // report.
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
class PerFileFs final : public io::ForwardingFileSystem {
  public:
    PerFileFs(io::FileSystem& base, std::function<std::string(const std::string&)> labelOf)
        : ForwardingFileSystem(base), labelOf_(std::move(labelOf)) {}
    std::unique_ptr<io::RandomRWFile> Open(const std::string& p, bool w) override {
        // The first use of a label creates its entry with zeros; files with the same label add to
        // one tally.
        return std::make_unique<CountingFile>(base().Open(p, w), files[labelOf_(p)]);
    }
    std::unique_ptr<io::RandomRWFile> Create(const std::string& p) override {
        return std::make_unique<CountingFile>(base().Create(p), files[labelOf_(p)]);
    }
    void SyncDir(const std::string& d) override {
        ++dirSyncs;
        base().SyncDir(d);
    }
    void reset() {
        // Entries are zeroed, not erased, because open files still refer to them. Labels seen
        // earlier stay in the map.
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
        // Labels with 2 and 1 syncs plus 1 directory sync give 4.
        t.syncs += dirSyncs;
        return t;
    }
    // std::map: counters keep their address as files are added.
    std::map<std::string, Counters> files;
    uint64_t dirSyncs = 0;

  private:
    std::function<std::string(const std::string&)> labelOf_;
};

}  // namespace benchio
