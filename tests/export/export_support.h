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

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool b = false;
    std::string text;  // Number: as written; String: UTF-8
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json& operator[](const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return m.second;
        throw std::runtime_error("no member " + key);
    }
    bool has(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return true;
        return false;
    }
};

class JsonReader {
  public:
    static Json parse(const std::string& s) {
        JsonReader r(s);
        Json j = r.value();
        r.space();
        if (r.i_ != s.size()) throw std::runtime_error("trailing text in JSON");
        return j;
    }

  private:
    explicit JsonReader(const std::string& s) : s_(s) {}
    void space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    char peek() {
        space();
        if (i_ >= s_.size()) throw std::runtime_error("JSON ends early");
        return s_[i_];
    }
    void expect(char c) {
        if (peek() != c) throw std::runtime_error(std::string("JSON: expected ") + c);
        ++i_;
    }
    static void utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    uint32_t hex4() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_.at(i_++);
            v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return v;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            const char c = s_.at(i_++);
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = s_.at(i_++);
            switch (e) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
                        i_ += 2;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                    }
                    utf8(out, cp);
                    break;
                }
                default: out += e;
            }
        }
    }
    Json value() {
        Json j;
        const char c = peek();
        if (c == '{') {
            j.kind = Json::Kind::Object;
            ++i_;
            if (peek() == '}') {
                ++i_;
                return j;
            }
            while (true) {
                std::string key = string();
                expect(':');
                j.members.emplace_back(std::move(key), value());
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                expect('}');
                return j;
            }
        }
        if (c == '[') {
            j.kind = Json::Kind::Array;
            ++i_;
            if (peek() == ']') {
                ++i_;
                return j;
            }
            while (true) {
                j.items.push_back(value());
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                expect(']');
                return j;
            }
        }
        if (c == '"') {
            j.kind = Json::Kind::String;
            j.text = string();
            return j;
        }
        if (s_.compare(i_, 4, "null") == 0) {
            i_ += 4;
            return j;
        }
        if (s_.compare(i_, 4, "true") == 0) {
            i_ += 4;
            j.kind = Json::Kind::Bool;
            j.b = true;
            return j;
        }
        if (s_.compare(i_, 5, "false") == 0) {
            i_ += 5;
            j.kind = Json::Kind::Bool;
            return j;
        }
        j.kind = Json::Kind::Number;
        const size_t start = i_;
        while (i_ < s_.size() && std::string("+-0123456789.eE").find(s_[i_]) != std::string::npos)
            ++i_;
        if (i_ == start) throw std::runtime_error("JSON: unexpected text");
        j.text = s_.substr(start, i_ - start);
        return j;
    }
    const std::string& s_;
    size_t i_ = 0;
};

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
        const Json j = JsonReader::parse(line);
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

}  // namespace exporttest
