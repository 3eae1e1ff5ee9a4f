// Timing of one operation on a dBASE table through the cursor, as the program uses it.
// One measurement per process, so that the peak memory printed belongs to it alone:
//
//   bench_dbase_bench TABLE MEASUREMENT [REPEATS]
//
// Measurements: open (open and read every field's display text of rows 0..49), last,
// scan_file (every record through the table's sequential scan), scan_cursor (First, then
// Next to the end), filter_text ([NAFN] = 'Guð*'), filter_number ([LAUN] > '500000'),
// locate_none (a Locate that matches nothing), findnext_text / findnext_number (FindNext
// across the whole view of the filter). Prints "name ms=... result=... maxrss_kb=...";
// with REPEATS > 1 the fastest run is printed (the table stays open between runs except
// for "open").
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

namespace {

using Clock = std::chrono::steady_clock;

long maxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Reads what a grid row shows, so that the compiler cannot skip the decoding.
size_t readRow(TTable& t) {
    size_t chars = 0;
    for (int f = 0; f < t.FieldCount(); ++f) chars += t.Fields(f)->DisplayText().size();
    return chars;
}

int64_t findAll(TTable& t) {
    int64_t n = t.FindFirst() ? 1 : 0;
    while (t.FindNext()) ++n;
    return n;
}

struct Measurement {
    const char* name;
    bool needsOpenTable;
    std::function<int64_t(TTable&)> run;
};

const std::u16string kTextFilter = u"[NAFN] = 'Guð*'";
const std::u16string kNumberFilter = u"[LAUN] > '500000'";

void setFilter(TTable& t, const std::u16string& f) {
    t.SetFilter(f);
    t.SetFiltered(true);
}

const Measurement kMeasurements[] = {
    {"open", false,
     [](TTable& t) {
         t.Open();
         size_t chars = 0;
         const int64_t rows = std::min<int64_t>(50, t.ViewCount());
         for (int64_t r = 0; r < rows; ++r) t.WithRecordAt(r, [&] { chars += readRow(t); });
         return static_cast<int64_t>(chars);
     }},
    {"last", true,
     [](TTable& t) {
         t.Last();
         return static_cast<int64_t>(readRow(t)) + t.RecNo();
     }},
    {"scan_file", true,
     [](TTable& t) {
         int64_t n = 0;
         t.File()->scan(0, t.File()->recordCount(), [&](uint32_t, const uint8_t* rec) {
             n += rec[0] == ' ';
             return true;
         });
         return n;
     }},
    {"scan_cursor", true,
     [](TTable& t) {
         int64_t n = 0;
         for (t.First(); !t.Eof(); t.Next()) ++n;
         return n;
     }},
    {"filter_text", true,
     [](TTable& t) {
         setFilter(t, kTextFilter);
         return t.RecordCount();
     }},
    {"filter_number", true,
     [](TTable& t) {
         setFilter(t, kNumberFilter);
         return t.RecordCount();
     }},
    {"locate_none", true,
     [](TTable& t) {
         return static_cast<int64_t>(t.Locate(u"NAFN", u"Zzz", {loCaseInsensitive, loPartialKey}));
     }},
    {"findnext_text", true, findAll},
    {"findnext_number", true, findAll},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TABLE MEASUREMENT [REPEATS]\n", argv[0]);
        return 2;
    }
    const std::string table = argv[1];
    const std::string which = argv[2];
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const Measurement* m = nullptr;
    for (const auto& c : kMeasurements)
        if (which == c.name) m = &c;
    if (!m) {
        std::fprintf(stderr, "unknown measurement %s\n", which.c_str());
        return 2;
    }
    try {
        double best = 1e300;
        int64_t result = 0;
        for (int i = 0; i < repeats; ++i) {
            TTable t("Table1");
            t.SetTableName(table);
            if (m->needsOpenTable) {
                t.Open();
                // The FindNext runs walk a filtered view; the filter is set up beforehand.
                if (which == "findnext_text") setFilter(t, kTextFilter);
                if (which == "findnext_number") setFilter(t, kNumberFilter);
            }
            const auto start = Clock::now();
            result = m->run(t);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            best = std::min(best, ms);
        }
        std::printf("%s ms=%.2f result=%lld maxrss_kb=%ld\n", m->name, best,
                    static_cast<long long>(result), maxRssKb());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", which.c_str(), e.what());
        return 1;
    }
    return 0;
}
