// Memos of a Paradox table with a large blob file: a table of N records, each with a memo
// in a block of its own (3,000 bytes) or in a shared block (500 bytes), is made from the
// corpus's memo.db; then memos are replaced, added and deleted, with the time, syncs and
// bytes read and written that each change costs.
//   bench_paradox_blob_bench MEMO.DB [N]   (memo.db of the corpus; default N 50,000)
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/counting_fs.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/File.h"
#include "engine/io/MemFileSystem.h"
#include "engine/table/TableFile.h"
#include "engine/table/Value.h"

using namespace torvek;
using namespace benchio;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MEMO.DB [N]\n", argv[0]);
        return 2;
    }
    const uint32_t n = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[2])) : 50000;
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("torvek-pxb-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path src(argv[1]);
    const std::string table = (dir / "memo.db").string();

    // The table is filled in memory (no syncs), then written out.
    {
        io::MemFileSystem mem;
        auto load = [&](const fs::path& from, const std::string& to) {
            std::FILE* f = std::fopen(from.string().c_str(), "rb");
            std::vector<uint8_t> b;
            for (int c; f && (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<uint8_t>(c));
            if (f) std::fclose(f);
            mem.Put(to, std::move(b));
        };
        load(src, "/m/memo.db");
        load(fs::path(src).replace_extension(".mb"), "/m/memo.mb");
        load(fs::path(src).replace_extension(".px"), "/m/memo.px");
        mem.SyncDir("/m");
        OpenOptions o;
        o.fs = &mem;
        auto t = openTableFile("/m/memo.db", o);
        RecordEdit e;
        for (uint32_t i = 0; i < n; ++i) {
            t->blankRecord(e);
            t->setValue(
                e, 1,
                Value::ofBytes(std::string(i % 2 ? 3000 : 500, static_cast<char>('a' + i % 26))));
            t->append(e);
        }
        t.reset();
        for (const char* ext : {".db", ".mb", ".px"}) {
            const auto bytes = mem.Contents(std::string("/m/memo") + ext);
            std::FILE* f = std::fopen((dir / (std::string("memo") + ext)).string().c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    std::printf("%u records; blob file %.1f MB\n", n,
                static_cast<double>(fs::file_size(dir / "memo.mb")) / 1e6);

    CountingFs cfs(io::systemFileSystem());
    OpenOptions o;
    o.fs = &cfs;
    std::unique_ptr<TableFile> t;
    report("open", cfs, timed([&] { t = openTableFile(table, o); }));
    if (!t->writeRefusal().empty()) {
        std::fprintf(stderr, "cannot change the table: %s\n", t->writeRefusal().c_str());
        return 1;
    }
    RecordEdit e;
    e.rec.resize(t->recordSize());
    auto replace = [&](uint32_t pos, size_t length) {
        t->readRecord(pos, e.rec.data());
        e.blobs.clear();
        t->setValue(e, 1, Value::ofBytes(std::string(length, 'z')));
        t->update(pos, e);
    };
    report("replace a large memo (first change)", cfs, timed([&] { replace(n / 3 | 1, 3000); }));
    report("replace a large memo", cfs, timed([&] { replace((n / 2) | 1, 3000); }));
    report("replace a small memo", cfs, timed([&] { replace((n / 2) & ~1u, 500); }));
    report("small memo by a large one", cfs, timed([&] { replace((n / 4) & ~1u, 5000); }));
    report("delete a record with a memo", cfs, timed([&] { t->remove(n / 5); }));
    t->blankRecord(e);
    t->setValue(e, 1, Value::ofBytes(std::string(3000, 'n')));
    report("append with a large memo", cfs, timed([&] { t->append(e); }));
    t.reset();
    fs::remove_all(dir);
    return 0;
}
