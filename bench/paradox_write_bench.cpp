// Changing a large Paradox table: an insert in the middle, an update and an append, with
// the syncs and the bytes read and written that each one costs.
//   bench_paradox_write_bench TABLE.DB    (a copy is changed, the table itself is not)
// bench/gen_paradox.py makes a table of any size.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/TableFile.h"
#include "engine/Value.h"
#include "engine/io/File.h"

namespace {

using namespace torvek;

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
    std::printf("%-34s %9.3f ms  syncs %2llu  writes %3llu (%7llu bytes)  reads %5llu (%9llu bytes)\n",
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TABLE.DB\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("torvek-pxw-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string table = (dir / fs::path(argv[1]).filename()).string();
    fs::copy_file(argv[1], table);

    CountingFs cfs(io::posixFileSystem());
    OpenOptions o;
    o.fs = &cfs;
    std::unique_ptr<TableFile> t;
    report("open", cfs, timed([&] { t = openTableFile(table, o); }));
    if (!t->writeRefusal().empty()) {
        std::fprintf(stderr, "cannot change the table: %s\n", t->writeRefusal().c_str());
        return 1;
    }
    const uint32_t n = t->recordCount();
    std::printf("%u records, record size %zu\n", n, t->recordSize());
    RecordEdit e;
    e.rec.resize(t->recordSize());
    t->readRecord(n / 3, e.rec.data());
    t->setValue(e, 1, Value::ofText(u"Benchmark Record"));
    report("update one record (first change)", cfs, timed([&] { t->update(n / 3, e); }));
    report("update one record", cfs, timed([&] { t->update(n / 3 + 1, e); }));
    report("insert in the middle (walks chain)", cfs, timed([&] { t->insert(n / 2, e); }));
    for (int i = 0; i < 3; ++i) report("insert in the middle", cfs, timed([&] { t->insert(n / 2 + 7, e); }));
    report("append", cfs, timed([&] { t->append(e); }));
    report("delete in the middle", cfs, timed([&] { t->remove(n / 2); }));
    t.reset();
    report("close", cfs, 0);
    fs::remove_all(dir);
    return 0;
}
