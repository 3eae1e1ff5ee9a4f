// Times the Paradox reader through the cursor the program uses, on a large table (made by
// bench/gen_paradox.py; bench/run-paradox-bench does both):
//   open + first screen   Open, then rows 0..49 as a grid draws them (every field's DisplayText)
//   last                  Last from the first record
//   scan                  every record through the table file's sequential scan
//   cursor walk           First, then FindNext until the end (unfiltered: every record)
//   prefix filter         [Nafn] = 'Jón*', then FindNext across the filtered view
//   numeric filter        [Laun] > '2400000', then FindNext across the filtered view
//   locate, no match      Locate of a name no record has (scans every record)
//   peak memory           the process's peak resident size after the above
// beside the time to read the file as `cat` does, and pxlib reading every record of the
// same table. It measures; it does not judge.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TTable.h"

#ifdef TORVEK_WITH_PXLIB
extern "C" {
#include <paradox.h>
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double timeIt(const std::function<void()>& fn) {
    const auto t0 = Clock::now();
    fn();
    return msSince(t0);
}

// Best and median of `n` runs.
void timeRuns(const char* what, int n, const std::function<void()>& fn) {
    std::vector<double> runs;
    for (int i = 0; i < n; ++i) runs.push_back(timeIt(fn));
    std::sort(runs.begin(), runs.end());
    std::printf("%-28s best %9.2f ms   median %9.2f ms   (%d runs)\n", what, runs.front(),
                runs[runs.size() / 2], n);
}

void report(const char* what, double ms, const std::string& extra = {}) {
    std::printf("%-28s      %9.2f ms   %s\n", what, ms, extra.c_str());
}

double catMs(const std::string& path) {
    std::vector<char> buf(1 << 20);
    return timeIt([&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return;
        while (::read(fd, buf.data(), buf.size()) > 0) {
        }
        ::close(fd);
    });
}

long peakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void firstScreen(const std::string& path, size_t& chars) {
    TTable t("Table1");
    t.SetTableName(path);
    t.Open();
    for (int row = 0; row < 50 && row < t.ViewCount(); ++row)
        t.WithRecordAt(row, [&] {
            for (int f = 0; f < t.FieldCount(); ++f) chars += t.Fields(f)->DisplayText().size();
        });
}

void filtered(TTable& t, const char* what, const std::u16string& filter) {
    int64_t count = 0;
    const double ms = timeIt([&] {
        t.SetFilter(filter);
        t.SetFiltered(true);
        count = t.RecordCount();
    });
    report(what, ms, std::to_string(count) + " records pass");
    int64_t steps = 0;
    const double walk = timeIt([&] {
        t.First();
        while (t.FindNext()) ++steps;
    });
    report("  FindNext across the view", walk, std::to_string(steps) + " steps");
    t.SetFiltered(false);
}

#ifdef TORVEK_WITH_PXLIB
void pxlibReadsEverything(const std::string& path) {
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, path.c_str()) < 0) {
        std::printf("pxlib: cannot open %s\n", path.c_str());
        return;
    }
    const int n = PX_get_num_records(doc), nf = PX_get_num_fields(doc);
    long nonNull = 0;
    const double ms = timeIt([&] {
        for (int r = 0; r < n; ++r) {
            pxval_t** vals = PX_retrieve_record(doc, r);
            if (!vals) continue;
            for (int f = 0; f < nf; ++f) {
                if (!vals[f]->isnull) ++nonNull;
                if (vals[f]->type == pxfAlpha && !vals[f]->isnull)
                    doc->free(doc, vals[f]->value.str.val);
                doc->free(doc, vals[f]);
            }
            doc->free(doc, vals);
        }
    });
    report("pxlib, every record", ms,
           std::to_string(n) + " records, " + std::to_string(nonNull) + " values");
    PX_close(doc);
    PX_delete(doc);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_paradox_bench TABLE.DB [RUNS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    try {
        catMs(path);  // the first read warms the page cache; every number below is warm
        report("cat (read the file)", catMs(path));

        size_t chars = 0;
        timeRuns("open + first screen", runs, [&] { firstScreen(path, chars); });

        TTable t("Table1");
        t.SetTableName(path);
        t.Open();
        std::printf("%-28s      %9lld records, %s, %s\n", "table",
                    static_cast<long long>(t.RecordCount()), t.Info().version.c_str(),
                    t.Info().notes.empty() ? "" : t.Info().notes.back().c_str());
        // Each time is taken before its report line is built.
        const double last = timeIt([&] { t.Last(); });
        report("last", last, "RecNo " + std::to_string(t.RecNo()));

        uint64_t sum = 0;
        const double scan = timeIt([&] {
            t.File()->scan(0, t.File()->recordCount(), [&](uint32_t, const uint8_t* rec) {
                sum += rec[0];
                return true;
            });
        });
        report("scan", scan);
        int64_t steps = 0;
        const double walk = timeIt([&] {
            t.First();
            while (t.FindNext()) ++steps;
        });
        report("cursor walk (FindNext)", walk, std::to_string(steps) + " steps");

        filtered(t, "prefix filter", u"[Nafn] = 'Jón*'");
        filtered(t, "numeric filter", u"[Laun] > '2400000'");

        bool found = true;
        const double locate = timeIt([&] { found = t.Locate(u"Nafn", u"Enginn Svona", {}); });
        report("locate, no match", locate, found ? "found (unexpected)" : "not found");
        t.Close();
        std::printf("%-28s      %9.1f MiB\n", "peak memory", peakKiB() / 1024.0);
        if (chars == 0) std::printf("(no text on the first screen)\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
#ifdef TORVEK_WITH_PXLIB
    pxlibReadsEverything(path);
#else
    std::printf("pxlib: not built in\n");
#endif
    return 0;
}
