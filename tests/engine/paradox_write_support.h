#pragma once
// Helpers of the Paradox writing tests: raw records as a plain list (the model the table
// must match), tables loaded into the in-memory file system, and pxlib's reading of a
// table we changed compared with ours.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/TableFile.h"
#include "engine/io/MemFileSystem.h"
#include "paradox_support.h"

namespace pxwrite {

using Records = std::vector<std::vector<uint8_t>>;

inline Records recordsOf(torvek::TableFile& t) {
    Records out(t.recordCount(), std::vector<uint8_t>(t.recordSize()));
    for (uint32_t i = 0; i < t.recordCount(); ++i) t.readRecord(i, out[i].data());
    return out;
}

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline torvek::OpenOptions onFs(torvek::io::FileSystem& fs, bool readOnly = false) {
    torvek::OpenOptions o;
    o.fs = &fs;
    o.readOnly = readOnly;
    return o;
}

// Loads a table (and its .MB, if any) from disk into `mem` under /t; returns its path there.
inline std::string loadIntoMem(torvek::io::MemFileSystem& mem, const std::string& table) {
    namespace fs = std::filesystem;
    const fs::path src(table);
    const std::string to = "/t/" + src.filename().string();
    mem.Put(to, fileBytes(table));
    for (const char* ext : {".mb", ".MB"}) {
        const fs::path mb = fs::path(src).replace_extension(ext);
        if (fs::exists(mb)) mem.Put("/t/" + src.stem().string() + ext, fileBytes(mb.string()));
    }
    mem.SyncDir("/t");
    return to;
}

// pxlib reads the table exactly as we do (values by the dump's JSON conventions).
inline void expectPxlibAgrees(const std::string& table) {
#ifndef TORVEK_PX_ORACLE
    GTEST_SKIP() << "pxlib oracle not built";
#else
    using pxtest::Json;
    int status = -1;
    const std::string theirs = pxtest::run(
        pxtest::shellQuote(TORVEK_PX_ORACLE) + " " + pxtest::shellQuote(table) + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << "pxlib could not read " << table;
    const std::string ours = pxtest::run(
        pxtest::shellQuote(TORVEK_CLI_PATH) + " dump --format jsonl " + pxtest::shellQuote(table),
        &status);
    ASSERT_EQ(status, 0) << "torvek-cli could not read " << table;
    const auto a = pxtest::parseJsonLines(ours), b = pxtest::parseJsonLines(theirs);
    ASSERT_EQ(a.size(), b.size()) << table;
    for (size_t r = 0; r < a.size(); ++r) {
        ASSERT_EQ(a[r].members.size(), b[r].members.size());
        for (size_t f = 0; f < a[r].members.size(); ++f) {
            const Json& x = a[r].members[f].second;
            const Json& y = b[r].members[f].second;
            SCOPED_TRACE(table + " record " + std::to_string(r) + " field " + a[r].members[f].first);
            if (y.kind == Json::Object) continue;  // a blob in the .MB, which pxlib is not given
            ASSERT_EQ(x.kind, y.kind) << x.text << " vs " << y.text;
            if (x.kind == Json::Number)
                EXPECT_EQ(x.number(), y.number());
            else
                EXPECT_EQ(x.text, y.text);
        }
    }
#endif
}

}  // namespace pxwrite
