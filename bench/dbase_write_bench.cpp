// What posting one changed record costs on a large dBASE table, journal and syncs
// included: time, syncs, writes and bytes written and read per post. The work must be
// that of a block or two, whatever the size of the table.
//
//   bench_dbase_write_bench TABLE [POSTS [FILTER]]
//
// With FILTER (an expression such as "[POSTNR] < '500'") the cursor is filtered first: a
// post must then cost what it costs unfiltered, the view following the one changed record
// rather than reading the table again.
// TABLE is changed in place: pass a scratch copy (of a table made by the corpus tools'
// gen_dbf.py, for instance). Each post moves to a record spread over the
// whole table, edits one text field and posts it. Prints the open, the first post (which
// also creates the journal file) and the fastest, median and slowest of the rest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/counting_fs.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"
#include "engine/io/FaultFileSystem.h"
#include "engine/io/File.h"

namespace {

using Clock = std::chrono::steady_clock;
using torvek::io::OpKind;

struct Post {
    double ms;
    int syncs, dirSyncs, writes;
    uint64_t written, read;
};

void print(const char* what, const Post& p) {
    std::printf(
        "%-14s ms=%.3f syncs=%d dir_syncs=%d writes=%d bytes_written=%llu bytes_read=%llu\n", what,
        p.ms, p.syncs, p.dirSyncs, p.writes, static_cast<unsigned long long>(p.written),
        static_cast<unsigned long long>(p.read));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TABLE [POSTS [FILTER]]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int posts = argc > 2 ? std::max(2, std::atoi(argv[2])) : 50;

    benchio::CountingFs counting(torvek::io::systemFileSystem());
    torvek::io::FaultFileSystem fs(counting);  // never told to fail: it counts the operations
    torvek::OpenOptions opts;
    opts.fs = &fs;

    try {
        TTable t("Table1");
        t.SetOpenOptions(opts);
        t.SetTableName(path);
        const auto o0 = Clock::now();
        t.Open();
        const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - o0).count();
        if (!t.CanModify()) {
            std::fprintf(stderr, "the table cannot be changed: %s\n", t.ReadOnlyReason().c_str());
            return 1;
        }
        if (argc > 3) {
            std::u16string filter;
            for (const char* c = argv[3]; *c; ++c) filter.push_back(static_cast<unsigned char>(*c));
            t.SetFilterState(filter, {}, true);
        }
        const int64_t n = t.RecordCount();
        std::printf("table=%s records=%lld open_ms=%.3f%s\n", path.c_str(),
                    static_cast<long long>(n), openMs, argc > 3 ? " (filtered)" : "");
        TField* field = t.Fields(1);

        std::vector<Post> all;
        for (int i = 0; i < posts; ++i) {
            t.MoveToViewIndex((static_cast<int64_t>(i) * 7919 * 127) % n);
            const int syncs = fs.Count(OpKind::Sync), dirSyncs = fs.Count(OpKind::SyncDir),
                      writes = fs.Count(OpKind::Write);
            const benchio::Counters before = counting.c;
            const auto s = Clock::now();
            t.Edit();
            field->SetAsString(i % 2 ? u"Þórður Ævarsson" : u"Guðrún Ólafsdóttir");
            t.Post();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - s).count();
            all.push_back({ms, fs.Count(OpKind::Sync) - syncs, fs.Count(OpKind::SyncDir) - dirSyncs,
                           fs.Count(OpKind::Write) - writes,
                           counting.c.writeBytes - before.writeBytes,
                           counting.c.readBytes - before.readBytes});
        }
        print("first_post", all.front());
        std::vector<Post> rest(all.begin() + 1, all.end());
        std::sort(rest.begin(), rest.end(),
                  [](const Post& a, const Post& b) { return a.ms < b.ms; });
        print("fastest_post", rest.front());
        print("median_post", rest[rest.size() / 2]);
        print("slowest_post", rest.back());
        int maxSyncs = 0;
        for (const auto& p : rest) maxSyncs = std::max(maxSyncs, p.syncs + p.dirSyncs);
        std::printf("posts=%zu max_syncs_per_post_after_first=%d\n", rest.size(), maxSyncs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
