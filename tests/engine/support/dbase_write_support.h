#pragma once
// Helpers for the tests that change dBASE tables: tables loaded into the in-memory file
// system, the two Python readers as oracles for what we wrote, and small production
// index files made byte by byte (no .MDX exists in the test corpus).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/TTable.h"
#include "engine/io/FaultFileSystem.h"
#include "engine/io/MemFileSystem.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/dbase_test_util.h"
#include "tests/support/IsoDate.h"
#include "tests/support/ValueText.h"

namespace dbasewrite {

using namespace dbasetest;
using testsupport::isoDate;
using testsupport::valueText;
using torvek::Value;
using torvek::ValueKind;

// python-dbf's reading, the second oracle beside dbfread (dbasetest::kOracle).
inline const std::string kDbfOracle =
    std::string(TORVEK_SOURCE_DIR) + "/tests/oracle/python_dbf_dump.py";

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    const std::string s = readBytes(path);
    return {s.begin(), s.end()};
}

// Copies a table of the test corpus and its companions (same base name) into `mem`
// under /t; returns the table's path there.
inline std::string loadIntoMemory(torvek::io::MemFileSystem& mem, const std::string& table) {
    const fs::path src(table);
    for (const auto& e : fs::directory_iterator(src.parent_path()))
        if (e.path().stem() == src.stem())
            mem.Put("/t/" + e.path().filename().string(), fileBytes(e.path().string()));
    mem.SyncDir("/t");
    return "/t/" + src.filename().string();
}

inline torvek::OpenOptions onFs(torvek::io::FileSystem& fs, bool readOnly = false) {
    torvek::OpenOptions o;
    o.fs = &fs;
    o.readOnly = readOnly;
    return o;
}

// --- the oracles ------------------------------------------------------------------------

inline OracleResult runDbfOracle(const std::string& table, int codePage) {
    return runJsonLinesOracle("/usr/bin/python3 " + shellQuote(kDbfOracle) + " " +
                              shellQuote(table) + " " + pythonCodec(codePage));
}

inline std::string base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out.push_back(abc[(v >> k) & 63]);
    }
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
        out.push_back(abc[(v >> 18) & 63]);
        out.push_back(abc[(v >> 12) & 63]);
        out.push_back(i + 1 < in.size() ? abc[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// How an oracle's text may differ from ours: dbfread takes a dBASE IV memo block's
// length (which counts its 8-byte header) for the length of the text, so it shows the 8
// bytes that follow the text in the block.
enum class Tail { None, Dbt4Padding };

inline bool sameValue(const Value& v, const Json& j, Tail tail) {
    switch (j.kind) {
        case Json::Null: return v.isNull();
        case Json::Bool: return v.kind == ValueKind::Bool && (v.i != 0) == j.b;
        case Json::Number: {
            const double want = std::strtod(j.text.c_str(), nullptr);
            double got;
            if (v.kind == ValueKind::Int)
                got = static_cast<double>(v.i);
            else if (v.kind == ValueKind::Decimal || v.kind == ValueKind::Float)
                got = v.f;
            else
                return false;
            return std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want));
        }
        case Json::String: {
            if (v.kind == ValueKind::Date) return isoDate(v.i) == j.text;
            if (v.kind == ValueKind::DateTime) return testsupport::isoDateTime(v.i) == j.text;
            if (v.kind == ValueKind::Bytes) return base64(v.bytes) == j.text;
            if (v.kind != ValueKind::Text) return false;
            const std::string ours = torvek::toUtf8(v.text);
            if (ours == j.text) return true;
            if (tail != Tail::Dbt4Padding || j.text.compare(0, ours.size(), ours) != 0)
                return false;
            return torvek::fromUtf8(j.text.substr(ours.size())).size() <= 8;
        }
        default: return false;
    }
}

// Every live record and field as we read them, against an oracle's records; "" when
// they agree, else the first difference.
inline std::string differenceFromOracle(torvek::TableFile& t, const OracleResult& oracle,
                                        Tail tail) {
    if (oracle.status != 0) return "the oracle failed: " + oracle.error;
    if (oracle.records.size() != t.recordCount())
        return "the oracle reads " + std::to_string(oracle.records.size()) + " records, we read " +
               std::to_string(t.recordCount());
    std::vector<uint8_t> rec(t.recordSize());
    for (uint32_t pos = 0; pos < t.recordCount(); ++pos) {
        t.readRecord(pos, rec.data());
        const Json& row = oracle.records[pos];
        if (row.members.size() != t.fields().size())
            return "record " + std::to_string(pos) + ": field count";
        for (size_t f = 0; f < t.fields().size(); ++f) {
            const Value v = t.value(rec.data(), static_cast<int>(f));
            const Json& j = row.members[f].second;
            const bool memoTail = tail == Tail::Dbt4Padding && t.fields()[f].type == ftMemo;
            if (!sameValue(v, j, memoTail ? Tail::Dbt4Padding : Tail::None))
                return "record " + std::to_string(pos) + " field " + row.members[f].first +
                       ": ours " + valueText(v) + ", the oracle's " +
                       (j.kind == Json::String ? "'" + j.text.substr(0, 60) + "'" : j.text);
        }
    }
    return "";
}

// --- tables of the binary families made by hand ------------------------------------------

// Puts `bytes` at `at` of field `index`'s descriptor in a table built by buildDbf or
// buildLevel7 (level 7: 48-byte descriptors from 68, else 32-byte ones from 32).
inline void patchDescriptor(std::string& dbf, size_t index, size_t at, const std::string& bytes,
                            bool level7 = false) {
    const size_t desc = level7 ? 68 + 48 * index : 32 + 32 * index;
    dbf.replace(desc + at, bytes.size(), bytes);
}

// A dBASE level 7 table (version 0x04, or 0x8C with memo): the 68-byte header with the
// language driver name at 32, 48-byte descriptors, the end mark, the records and 0x1A.
inline std::string buildLevel7(const std::vector<DbfField>& fields,
                               const std::vector<std::string>& records,
                               const std::string& driver = "DB437US0", uint8_t version = 0x04) {
    unsigned recLen = 1;
    for (const auto& f : fields) recLen += static_cast<unsigned>(f.width);
    const unsigned headLen = 68 + 48 * static_cast<unsigned>(fields.size()) + 1;
    std::string h(68, '\0');
    h[0] = static_cast<char>(version);
    h[1] = 124, h[2] = 1, h[3] = 31;
    h.replace(4, 4, le32s(static_cast<uint32_t>(records.size())));
    h.replace(8, 2, le16s(headLen));
    h.replace(10, 2, le16s(recLen));
    h.replace(32, driver.size(), driver);
    for (const auto& f : fields) {
        std::string d(48, '\0');
        d.replace(0, std::min<size_t>(f.name.size(), 31), f.name.substr(0, 31));
        d[32] = f.type;
        d[33] = static_cast<char>(f.width);
        d[34] = static_cast<char>(f.decimals);
        h += d;
    }
    h += '\r';
    for (const auto& r : records) {
        if (r.size() != recLen) throw std::logic_error("record of the wrong size");
        h += r;
    }
    h += '\x1a';
    return h;
}

// --- production index files made by hand ---------------------------------------------------

struct TagSpec {
    std::string name;
    std::string expression;
    std::string filter;  // "" for none
};

inline void put16(std::string& s, size_t at, unsigned v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

// Gives tag `tag` (K_ID or K_NAME) of the Harbour people.CDX of the corpus a key
// expression (and a FOR condition) of the test's choosing.
inline void setHarbourPeopleTag(std::string& cdx, const std::string& tag, const std::string& key,
                                const std::string& filter = "") {
    // A tag header does not hold its tag's name: it is found by its key expression.
    const std::string old = tag == "K_ID" ? std::string("id\0", 3) : std::string("name\0", 5);
    for (size_t at = 1024; at + 1024 <= cdx.size(); at += 512) {
        if (cdx.compare(at + 512, old.size(), old) != 0 || cdx[at + 15] != 1) continue;
        std::string pool = key + '\0' + filter + '\0';
        cdx.replace(at + 512, pool.size(), pool);
        put16(cdx, at + 510, static_cast<unsigned>(key.size() + 1));
        put16(cdx, at + 504, static_cast<unsigned>(key.size() + 1));
        put16(cdx, at + 506, static_cast<unsigned>(filter.size() + 1));
        if (!filter.empty()) cdx[at + 14] = static_cast<char>(cdx[at + 14] | 0x08);
        return;
    }
    ADD_FAILURE() << "no tag header with the expression of " << tag;
}

// A dBASE IV .MDX with its header, tag table (at 544) and one two-page header per tag
// (key expression at 24, FOR flag at 245, FOR condition at 762); no keys.
inline std::string buildMdx(const std::string& tableName, const std::vector<TagSpec>& tags) {
    const size_t firstTagPage = 4;
    std::string f((firstTagPage + 2 * tags.size()) * 512, '\0');
    f[0] = 2;
    f[1] = 124, f[2] = 1, f[3] = 31;
    f.replace(4, std::min<size_t>(tableName.size(), 16), tableName.substr(0, 16));
    put16(f, 20, 2);
    put16(f, 22, 1024);
    f[24] = 1;
    f[25] = 48;
    f[26] = 32;
    put16(f, 28, static_cast<unsigned>(tags.size()));
    put32(f, 32, static_cast<uint32_t>(f.size() / 512));
    for (size_t i = 0; i < tags.size(); ++i) {
        const size_t e = 544 + 32 * i;
        const uint32_t page = static_cast<uint32_t>(firstTagPage + 2 * i);
        put32(f, e, page);
        f.replace(e + 4, tags[i].name.size(), tags[i].name);
        f[e + 15] = 0x10;
        f[e + 19] = 0x02;
        f[e + 20] = 'C';
        const size_t h = page * 512;
        f[h + 8] = 0x10;
        f[h + 9] = 'C';
        put16(f, h + 12, 10);
        f.replace(h + 24, tags[i].expression.size(), tags[i].expression);
        if (!tags[i].filter.empty()) {
            f[h + 245] = 1;
            f.replace(h + 762, tags[i].filter.size(), tags[i].filter);
        }
    }
    return f;
}

// A FoxPro structural .CDX: the tag directory's header at 0, one leaf at 1024 listing the
// tags (names uncompressed, sorted), and a 1024-byte header per tag with its expressions.
inline std::string buildCdx(std::vector<TagSpec> tags) {
    std::sort(tags.begin(), tags.end(),
              [](const TagSpec& a, const TagSpec& b) { return a.name < b.name; });
    const size_t keyLength = 10;
    std::string f(1536 + 1024 * tags.size(), '\0');
    put32(f, 0, 1024);
    put32(f, 4, 0xFFFFFFFF);
    put16(f, 12, keyLength);
    f[14] = char(0x60);
    std::string leaf(512, '\0');
    put16(leaf, 0, 3);
    put16(leaf, 2, static_cast<unsigned>(tags.size()));
    put32(leaf, 4, 0xFFFFFFFF);
    put32(leaf, 8, 0xFFFFFFFF);
    put32(leaf, 14, 0xFFFF);
    leaf[18] = 0x0F, leaf[19] = 0x0F, leaf[20] = 16, leaf[21] = 4, leaf[22] = 4, leaf[23] = 3;
    size_t end = 512;
    for (size_t i = 0; i < tags.size(); ++i) {
        const uint32_t at = static_cast<uint32_t>(1536 + 1024 * i);
        const uint32_t trail = static_cast<uint32_t>(keyLength - tags[i].name.size());
        const uint32_t v = at | (trail << 20);
        leaf[24 + 3 * i] = char(v & 0xFF), leaf[25 + 3 * i] = char((v >> 8) & 0xFF),
                      leaf[26 + 3 * i] = char((v >> 16) & 0xFF);
        end -= tags[i].name.size();
        leaf.replace(end, tags[i].name.size(), tags[i].name);
        f[at + 14] = char(0x60 | (tags[i].filter.empty() ? 0 : 0x08));
        f.replace(at + 512, tags[i].expression.size(), tags[i].expression);
        if (!tags[i].filter.empty())
            f.replace(at + 512 + tags[i].expression.size() + 1, tags[i].filter.size(),
                      tags[i].filter);
        put16(f, at + 506, static_cast<unsigned>(tags[i].filter.size() + 1));
        put16(f, at + 510, static_cast<unsigned>(tags[i].expression.size() + 1));
    }
    put16(leaf, 12, static_cast<unsigned>(end - 24 - 3 * tags.size()));
    f.replace(1024, 512, leaf);
    return f;
}

}  // namespace dbasewrite
