#pragma once
// Opening a dBASE, FoxPro or Clipper index file by its extension, and the keys a table's
// records should have in each of its tags, made again from the table file, for comparing
// with what Perl's XBase::Index reads (xbase_index_dump.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/IndexExpression.h"
#include "engine/dbase/IndexFile.h"
#include "engine/io/File.h"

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
