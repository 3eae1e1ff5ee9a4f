#pragma once
// Helpers shared by the dBASE reader tests: a scratch folder, copying a table with its
// companion files, a small DBF writer for hand-made cases, running the dbfread oracle
// and reading its JSON lines.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/table/TableFile.h"
#include "tests/support/Json.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace dbasetest {

namespace fs = std::filesystem;

inline const std::string kTables = TORVEK_TABLES_DIR;
inline const std::string kOracle = std::string(TORVEK_SOURCE_DIR) + "/tests/oracle/dbfread_dump.py";

// A fresh folder under the system temp folder, removed with everything in it.
using testsupport::TempDir;

// Copies `table` and every file beside it with the same base name into `dir`; returns
// the copied table's path.
inline std::string copyTable(const std::string& table, const TempDir& dir) {
    const fs::path src(table);
    for (const auto& e : fs::directory_iterator(src.parent_path())) {
        if (e.path().stem() == src.stem()) {
            const fs::path to = dir.path() / e.path().filename();
            fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
            fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::add);
        }
    }
    return (dir.path() / src.filename()).string();
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A dBASE III-layout table built byte by byte: enough to show one fault at a time.
struct DbfField {
    std::string name;
    char type;
    int width;
    int decimals = 0;
    uint8_t flags = 0;
};

inline std::string le16s(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string le32s(uint32_t v) { return le16s(v & 0xFFFF) + le16s(v >> 16); }

inline std::string buildDbf(uint8_t version, uint8_t ldid, const std::vector<DbfField>& fields,
                            const std::vector<std::string>& records, bool vfpBacklink = false) {
    unsigned recLen = 1;
    for (const auto& f : fields) recLen += static_cast<unsigned>(f.width);
    const unsigned headLen =
        32 + 32 * static_cast<unsigned>(fields.size()) + 1 + (vfpBacklink ? 263 : 0);
    std::string h(32, '\0');
    h[0] = static_cast<char>(version);
    h[1] = 124, h[2] = 1, h[3] = 31;
    h.replace(4, 4, le32s(static_cast<uint32_t>(records.size())));
    h.replace(8, 2, le16s(headLen));
    h.replace(10, 2, le16s(recLen));
    h[29] = static_cast<char>(ldid);
    for (const auto& f : fields) {
        std::string d(32, '\0');
        d.replace(0, std::min<size_t>(f.name.size(), 10), f.name.substr(0, 10));
        d[11] = f.type;
        d[16] = static_cast<char>(f.width & 0xFF);
        d[17] = static_cast<char>(f.type == 'C' ? (f.width >> 8) : f.decimals);
        d[18] = static_cast<char>(f.flags);
        h += d;
    }
    h += '\r';
    if (vfpBacklink) h += std::string(263, '\0');
    for (const auto& r : records) {
        if (r.size() != recLen)
            throw std::logic_error("record of " + std::to_string(r.size()) + " bytes, want " +
                                   std::to_string(recLen));
        h += r;
    }
    h += '\x1a';
    return h;
}

// --- JSON lines from the oracle --------------------------------------------------------

using testsupport::Json;

// Python's codec name for a code page, for the oracle's --encoding.
inline std::string pythonCodec(int codePage) {
    switch (codePage) {
        case 10000: return "mac_roman";
        case 10006: return "mac_greek";
        case 10007: return "mac_cyrillic";
        case 10029: return "mac_latin2";
        default: return "cp" + std::to_string(codePage);
    }
}

struct OracleResult {
    int status = 0;
    std::vector<Json> records;
    std::string error;  // when the oracle could not open the table
};

using testsupport::shellQuote;

// Runs an oracle command that prints one JSON object per record; on failure its whole
// output is the error.
inline OracleResult runJsonLinesOracle(const std::string& cmd) {
    OracleResult r;
    const std::string out = testsupport::runCommand(cmd + " 2>&1", &r.status);
    if (r.status != 0) {
        r.error = out;
        return r;
    }
    r.records = testsupport::parseJsonLines(out);
    return r;
}

// Runs the dbfread oracle on `table`, decoding text as `codePage`.
inline OracleResult runOracle(const std::string& table, int codePage) {
    return runJsonLinesOracle("/usr/bin/python3 " + shellQuote(kOracle) + " " + shellQuote(table) +
                              " --encoding " + pythonCodec(codePage));
}

// Every record of a table through the TableFile interface.
inline std::vector<std::vector<uint8_t>> allRecords(torvek::TableFile& t) {
    std::vector<std::vector<uint8_t>> out;
    t.scan(0, t.recordCount(), [&](uint32_t, const uint8_t* rec) {
        out.emplace_back(rec, rec + t.recordSize());
        return true;
    });
    return out;
}

}  // namespace dbasetest
