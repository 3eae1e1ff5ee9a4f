#pragma once
// What the export tests share: running torvek-cli, the corpus tables the engine reads
// with what dump prints for them, a small JSON reader, and values in one canonical text
// form so that a value read back from a target can be compared with dump's.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Json.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace exporttest {

inline const std::string kCli = TORVEK_CLI_PATH;
inline const std::string kTables = TORVEK_TABLES_DIR;

struct CliRun {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;
};

// Runs torvek-cli with `args` (already quoted for the shell).
inline CliRun cli(const std::string& args) {
    static int serial = 0;
    const std::string errFile = (std::filesystem::temp_directory_path() /
                                 ("torvek-export-test-stderr-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(++serial)))
                                    .string();
    CliRun r;
    r.out = testsupport::runCommand(
        testsupport::shellQuote(kCli) + " " + args + " 2>" + testsupport::shellQuote(errFile),
        &r.status);
    std::ifstream in(errFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    std::filesystem::remove(errFile);
    return r;
}

inline std::string q(const std::string& s) { return testsupport::shellQuote(s); }

// ---- JSON ---------------------------------------------------------------------------

using testsupport::Json;

// ---- canonical values ---------------------------------------------------------------

// A decimal number (with or without an exponent) as its plain shortest text: "12.5" for
// 12.50, 1.25e1 and 12.500; "0" for -0.
inline std::string normalDecimal(const std::string& in) {
    std::string digits;
    int pointAt = -1;
    bool negative = false;
    size_t i = 0;
    if (i < in.size() && (in[i] == '-' || in[i] == '+')) negative = in[i++] == '-';
    for (; i < in.size() && in[i] != 'e' && in[i] != 'E'; ++i) {
        if (in[i] == '.')
            pointAt = static_cast<int>(digits.size());
        else if (in[i] >= '0' && in[i] <= '9')
            digits += in[i];
        else
            return "not a number: " + in;
    }
    if (pointAt < 0) pointAt = static_cast<int>(digits.size());
    if (i < in.size()) pointAt += std::stoi(in.substr(i + 1));
    // Leading zeros off (moving the point with them), then trailing ones of the fraction.
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    pointAt -= static_cast<int>(lead);
    if (digits.empty()) return "0";
    while (pointAt > static_cast<int>(digits.size())) digits += '0';
    size_t end = digits.size();
    while (end > static_cast<size_t>(std::max(pointAt, 0)) && digits[end - 1] == '0') --end;
    digits.resize(end);
    std::string out = negative ? "-" : "";
    if (pointAt <= 0) {
        out += "0." + std::string(static_cast<size_t>(-pointAt), '0') + digits;
    } else {
        out += digits.substr(0, static_cast<size_t>(pointAt));
        if (static_cast<size_t>(pointAt) < digits.size())
            out += "." + digits.substr(static_cast<size_t>(pointAt));
    }
    return out;
}

inline std::string shortest(double d) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, p);
}

// dump's JSON value in canonical text: "null", "true"/"false", "n:" and the number's
// normal form, "s:" and the string.
inline std::string canonical(const Json& j) {
    switch (j.kind) {
        case Json::Kind::Null: return "null";
        case Json::Kind::Bool: return j.b ? "true" : "false";
        case Json::Kind::Number: return "n:" + normalDecimal(j.text);
        case Json::Kind::String: return "s:" + j.text;
        default: return "?";
    }
}

inline std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// A table as rows of canonical values, with its column names.
struct Rows {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
};

// dump --format jsonl's output as rows.
inline Rows rowsOfDump(const std::string& jsonl) {
    Rows r;
    std::istringstream in(jsonl);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const Json j = testsupport::parseJson(line);
        if (r.names.empty())
            for (const auto& m : j.members) r.names.push_back(m.first);
        std::vector<std::string> row;
        for (const auto& m : j.members) row.push_back(canonical(m.second));
        r.rows.push_back(std::move(row));
    }
    return r;
}

// Compares two tables' rows as multisets (targets may give them back in key order); the
// first difference is reported.
inline ::testing::AssertionResult sameRows(const Rows& expected, const Rows& actual) {
    if (expected.rows.size() != actual.rows.size())
        return ::testing::AssertionFailure() << expected.rows.size() << " records in the source, "
                                             << actual.rows.size() << " read back";
    auto sorted = [](std::vector<std::vector<std::string>> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto a = sorted(expected.rows), b = sorted(actual.rows);
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size())
            return ::testing::AssertionFailure()
                   << "record of " << a[i].size() << " values read back with " << b[i].size();
        for (size_t k = 0; k < a[i].size(); ++k)
            if (a[i][k] != b[i][k])
                return ::testing::AssertionFailure()
                       << "field " << k + 1
                       << (k < expected.names.size() ? " (" + expected.names[k] + ")"
                                                     : std::string())
                       << ": dump gives " << a[i][k].substr(0, 200) << ", the target "
                       << b[i][k].substr(0, 200);
    }
    return ::testing::AssertionSuccess();
}

// ---- the corpus -----------------------------------------------------------------------

struct CorpusTable {
    std::string path;
    std::string dump;  // dump --format jsonl's output
};

// The password the corpus's protected tables have, in a file removed when the test
// program ends.
inline std::string passwordFile() {
    struct File {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("torvek-export-test-password-" + std::to_string(::getpid()));
        File() { std::ofstream(path) << "123\n"; }
        ~File() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    };
    static const File file;
    return file.path.string();
}

// Every Paradox and dBASE table of the corpus that the engine reads whole (dump ends with
// status 0), with its dump; read once per test program.
inline const std::vector<CorpusTable>& corpusTables() {
    static const std::vector<CorpusTable> tables = [] {
        std::vector<std::string> paths;
        for (const auto& e : std::filesystem::recursive_directory_iterator(kTables)) {
            if (!e.is_regular_file()) continue;
            std::string ext = e.path().extension().string();
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext == ".db" || ext == ".dbf") paths.push_back(e.path().string());
        }
        std::sort(paths.begin(), paths.end());
        std::vector<CorpusTable> out;
        for (const auto& p : paths) {
            const CliRun r =
                cli("dump " + q(p) + " --format jsonl --password-file " + q(passwordFile()));
            if (r.status == 0) out.push_back({p, r.out});
        }
        return out;
    }();
    return tables;
}

// The name the export gives a table: its file's name without the extension.
inline std::string stemOf(const std::string& path) {
    return std::filesystem::path(path).stem().string();
}

// A name in double quotes, for SQL.
inline std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The entry of each source in an export's --report JSON.
inline std::map<std::string, Json> reportBySource(const std::string& reportPath) {
    std::ifstream in(reportPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const Json report = testsupport::parseJson(ss.str());
    std::map<std::string, Json> out;
    for (const auto& t : report["tables"].items) out[t["source"].text] = t;
    return out;
}

// Each corpus table of an export of the whole corpus, by its --report: a table skipped is
// checked to be one with no fields (which SQL cannot hold); every other one must have been
// written, and `check(table, entry, expected)` compares it with its dump's rows. More than
// 100 tables are compared. `err` is what the export said, shown when one is missing.
template <class Check>
void forEachExported(const std::string& reportPath, const std::string& err, Check&& check) {
    const auto bySource = reportBySource(reportPath);
    size_t compared = 0;
    for (const auto& t : corpusTables()) {
        SCOPED_TRACE(t.path);
        ASSERT_TRUE(bySource.count(t.path)) << err;
        const Json& entry = bySource.at(t.path);
        if (entry["status"].text == "skipped") {
            EXPECT_NE(entry["error"].text.find("no fields"), std::string::npos)
                << entry["error"].text;
            continue;
        }
        ASSERT_EQ(entry["status"].text, "written") << err;
        check(t, entry, rowsOfDump(t.dump));
        ++compared;
    }
    EXPECT_GT(compared, 100u);
}

}  // namespace exporttest
