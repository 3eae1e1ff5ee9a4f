#pragma once
// What Perl's XBase::Index (Debian's libdbd-xbase-perl) reads from a dBASE, FoxPro or
// Clipper index file: the independent reader the index tests compare with, and the keys
// a table's records should have in each of its tags, made again from the table file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/IndexExpression.h"
#include "engine/dbase/IndexFile.h"
#include "engine/io/File.h"
#include "tests/support/Process.h"

namespace dbaseindex {

using torvek::dbase::IndexEntry;
using torvek::dbase::IndexFormat;

inline IndexFormat formatOf(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext == ".MDX") return IndexFormat::Mdx;
    if (ext == ".NTX") return IndexFormat::Ntx;
    if (ext == ".NDX") return IndexFormat::Ndx;
    return IndexFormat::Cdx;
}

inline std::unique_ptr<torvek::dbase::IndexFile> openIndexFile(const std::string& path,
                                                               bool writable = false) {
    auto f = torvek::io::systemFileSystem().Open(path, writable);
    const std::string name = std::filesystem::path(path).filename().string();
    switch (formatOf(path)) {
        case IndexFormat::Mdx: return torvek::dbase::openMdx(std::move(f), name);
        case IndexFormat::Ntx: return torvek::dbase::openNtx(std::move(f), name);
        case IndexFormat::Ndx: return torvek::dbase::openNdx(std::move(f), name);
        case IndexFormat::Cdx: break;
    }
    return torvek::dbase::openCdx(std::move(f), name);
}

// Every tag's entries in the order XBase::Index walks them, by tag name ("tag NAME" lines,
// then "KEYHEX RECORD" per entry, from the two dump scripts).
inline std::map<std::string, std::vector<IndexEntry>> perlEntries(const std::string& path) {
    const std::string script =
        std::string(TORVEK_SOURCE_DIR) + "/tests/oracle/" +
        (formatOf(path) == IndexFormat::Cdx ? "xbase_index_dump.pl" : "xbase_other_index_dump.pl");
    int status = 0;
    const std::string out = testsupport::runCommand(
        "perl " + testsupport::shellQuote(script) + " " + testsupport::shellQuote(path), &status);
    EXPECT_EQ(status, 0) << path << ": " << out.substr(0, 300);
    std::map<std::string, std::vector<IndexEntry>> tags;
    std::string tag;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("tag ", 0) == 0) {
            tag = line.substr(4);
            tags[tag];
            continue;
        }
        const size_t sep = line.find(' ');
        if (sep == std::string::npos) {
            ADD_FAILURE() << path << ": unexpected line from the reader: " << line;
            continue;
        }
        std::string key;
        for (size_t i = 0; i + 1 < sep; i += 2)
            key.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        tags[tag].push_back({key, static_cast<uint32_t>(std::stoul(line.substr(sep + 1)))});
    }
    return tags;
}

// XBase::Index gives a compact .CDX key without the fill bytes that end it and with zero
// bytes where it repeats the fill of the key before: keys are compared without their fill.
inline std::string comparable(std::string key, IndexFormat format, bool character) {
    if (format != IndexFormat::Cdx) return key;
    if (character) std::replace(key.begin(), key.end(), '\0', ' ');
    const char fill = character ? ' ' : '\0';
    while (!key.empty() && key.back() == fill) key.pop_back();
    return key;
}

// The entries a tag should hold for the table at `tablePath` as it is on disk: every
// record, deleted ones too, that passes the FOR condition, with its key; for a unique tag
// only the first record of each key. Sorted by key bytes, then record.
inline std::vector<IndexEntry> expectedEntries(const std::string& tablePath,
                                               const torvek::dbase::TagInfo& tag,
                                               IndexFormat format, const torvek::CodePage& cp) {
    auto file = torvek::io::systemFileSystem().Open(tablePath, false);
    const torvek::dbase::DbaseLayout layout = torvek::dbase::readLayout(*file, tablePath);
    const torvek::dbase::IndexExpression key(tag.expression, layout, cp);
    std::optional<torvek::dbase::IndexExpression> filter;
    if (!tag.filter.empty()) filter.emplace(tag.filter, layout, cp);
    std::vector<uint8_t> rec(layout.recordLength);
    std::vector<IndexEntry> out;
    std::map<std::string, bool> seen;
    for (uint32_t r = 0; r < layout.records; ++r) {
        file->ReadExact(layout.headerLength + uint64_t(r) * layout.recordLength, rec.size(),
                        rec.data());
        if (filter && !filter->holds(rec.data())) continue;
        const std::string k =
            torvek::dbase::encodeKey(format, tag, key, layout, key.evaluate(rec.data()));
        if (tag.unique && !seen.emplace(k, true).second) continue;
        out.push_back({k, r + 1});
    }
    std::sort(out.begin(), out.end(), [](const IndexEntry& a, const IndexEntry& b) {
        return a.key != b.key ? a.key < b.key : a.record < b.record;
    });
    return out;
}

}  // namespace dbaseindex
