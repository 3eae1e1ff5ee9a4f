// Opens fuzzer-made bytes as a dBASE table and reads every value. The input is the .DBF
// file, optionally followed by the marker "#MEMO#" and the memo file's bytes, which are
// written beside the table as both NAME.DBT and NAME.FPT so that whichever the header
// asks for is there. Only EDatabaseError (a clear refusal) is an acceptable failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"

namespace {

const std::string& scratchDir() {
    static const std::string dir = [] {
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto d = std::filesystem::temp_directory_path() /
                           ("torvek-fuzz-dbase-" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(d, ec)) return d.string();
        }
        std::abort();
    }();
    return dir;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

void readEverything(torvek::TableFile& t) {
    const auto& fields = t.fields();
    const uint32_t n = t.recordCount();
    t.scan(0, n, [&](uint32_t pos, const uint8_t* rec) {
        for (int f = 0; f < static_cast<int>(fields.size()); ++f) {
            try {
                (void)t.value(rec, f);
            } catch (const torvek::io::Error&) {
                // A damaged memo pointer: reported, the rest is still readable.
            }
            (void)t.isBlank(rec, f);
            (void)t.rawText(rec, f);
            double d;
            bool isNull;
            (void)t.fastNumber(rec, f, d, isNull);
        }
        if (t.positionOf(t.recordId(pos)) != static_cast<int64_t>(pos)) std::abort();
        return true;
    });
    if (n > 0) {
        std::string buf(t.recordSize(), '\0');
        for (uint32_t pos : {0u, n / 2, n - 1})
            t.readRecord(pos, reinterpret_cast<uint8_t*>(buf.data()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dbf = scratchDir() + "/t.dbf";
    static const std::string dbt = scratchDir() + "/t.dbt";
    static const std::string fpt = scratchDir() + "/t.fpt";
    constexpr std::string_view kMarker = "#MEMO#";

    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t at = in.find(kMarker);
    const size_t dbfSize = at == std::string_view::npos ? size : at;
    writeFile(dbf, data, dbfSize);
    if (at != std::string_view::npos) {
        const uint8_t* memo = data + at + kMarker.size();
        const size_t memoSize = size - at - kMarker.size();
        writeFile(dbt, memo, memoSize);
        writeFile(fpt, memo, memoSize);
    } else {
        std::error_code ec;
        std::filesystem::remove(dbt, ec);
        std::filesystem::remove(fpt, ec);
    }

    try {
        auto t = torvek::openDbaseTable(dbf, {});
        readEverything(*t);
    } catch (const torvek::io::Error&) {
    }
    return 0;
}
