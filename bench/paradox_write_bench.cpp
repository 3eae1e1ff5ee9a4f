// Changing a large Paradox table: an insert in the middle, an update and an append, with
// the syncs and the bytes read and written that each one costs.
//   bench_paradox_write_bench TABLE.DB    (a copy is changed, the table itself is not)
// bench/gen_paradox.py makes a table of any size.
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
#include "engine/table/TableFile.h"
#include "engine/table/Value.h"

using namespace torvek;
using namespace benchio;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TABLE.DB\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("torvek-pxw-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string table = (dir / fs::path(argv[1]).filename()).string();
    fs::copy_file(argv[1], table);

    CountingFs cfs(io::systemFileSystem());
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
    for (int i = 0; i < 3; ++i)
        report("insert in the middle", cfs, timed([&] { t->insert(n / 2 + 7, e); }));
    report("append", cfs, timed([&] { t->append(e); }));
    report("delete in the middle", cfs, timed([&] { t->remove(n / 2); }));
    t.reset();
    report("close", cfs, 0);
    fs::remove_all(dir);
    return 0;
}
