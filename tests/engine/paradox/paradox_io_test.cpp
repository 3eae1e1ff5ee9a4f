// The Paradox and text readers read every byte through the file system of the open
// options: they work on an in-memory one, and a read that fails at any point ends in a
// clear error, never in wrong values or a crash.
#include <gtest/gtest.h>

#include "engine/codepage/CodePage.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/FaultFileSystem.h"
#include "engine/io/MemFileSystem.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/paradox_support.h"

using namespace pxtest;

namespace {

std::vector<uint8_t> bytesOf(const std::string& path) {
    const std::string s = readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Every value of every record, as text, one line per record.
std::string everything(const std::string& path, const torvek::OpenOptions& opts) {
    auto t = torvek::openTableFile(path, opts);
    std::string out;
    std::vector<uint8_t> rec(t->recordSize());
    for (uint32_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, rec.data());
        for (int f = 0; f < static_cast<int>(t->fields().size()); ++f) {
            const torvek::Value v = t->value(rec.data(), f);
            out += v.kind == torvek::ValueKind::Text ? torvek::toUtf8(v.text) : std::to_string(v.i);
            out += '|';
        }
        out += '\n';
    }
    return out;
}

void putTable(torvek::io::MemFileSystem& mem, const std::string& dir) {
    mem.Put("/mem/memo.db", bytesOf(corpus("paradox/paradoxdriver-fields/memo.db")));
    mem.Put("/mem/memo.mb", bytesOf(corpus("paradox/paradoxdriver-fields/memo.mb")));
    mem.Put("/mem/folk.txt", bytesOf(dir + "/folk.txt"));
    mem.Put("/mem/folk.sch", bytesOf(dir + "/folk.sch"));
}

const std::string kText = std::string(TORVEK_FIXTURES_DIR) + "/text";

TEST(ParadoxIo, ReadsThroughTheGivenFileSystem) {
    torvek::io::MemFileSystem mem;
    putTable(mem, kText);
    torvek::OpenOptions opts;
    opts.fs = &mem;
    EXPECT_EQ(everything("/mem/memo.db", opts),
              everything(corpus("paradox/paradoxdriver-fields/memo.db"), {}));
    EXPECT_EQ(everything("/mem/folk.txt", opts), everything(kText + "/folk.txt", {}));
    auto t = torvek::openTableFile("/mem/memo.db", opts);
    EXPECT_EQ(t->info().memoFile, "memo.mb");
}

TEST(ParadoxIo, AFailedReadAnywhereIsAnError) {
    for (const char* table : {"/mem/memo.db", "/mem/folk.txt"}) {
        torvek::io::MemFileSystem mem;
        putTable(mem, kText);
        torvek::io::FaultFileSystem faulty(mem);
        torvek::OpenOptions opts;
        opts.fs = &faulty;
        const std::string good = everything(table, opts);
        int failures = 0;
        for (int n = 1; n < 1000; ++n) {
            faulty.Heal();
            faulty.FailAt(torvek::io::OpKind::Read, n);
            std::string got;
            try {
                got = everything(table, opts);
            } catch (const torvek::io::Error&) {
                ++failures;
                continue;
            }
            EXPECT_EQ(got, good) << table << ": read " << n << " failed without an error";
            break;  // the n-th read was never reached: every read has been failed once
        }
        EXPECT_GT(failures, 2) << table;
    }
}

}  // namespace
