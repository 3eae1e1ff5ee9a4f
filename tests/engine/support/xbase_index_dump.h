#pragma once
// What Perl's XBase::Index (Debian's libdbd-xbase-perl) reads from a dBASE, FoxPro or
// Clipper index file, through tests/oracle/xbase_index_dump.pl: the independent reader
// the index tests compare with. The one reader of that script's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dbase/IndexFile.h"
#include "tests/support/Process.h"

namespace xbaseoracle {

using torvek::dbase::IndexEntry;
using torvek::dbase::IndexFormat;

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

struct Tag {
    std::string name;
    std::vector<IndexEntry> entries;  // key bytes as XBase::Index gives them, record from 1
};

// Every tag of the index file at `path` in the order the file lists them (an .NDX or .NTX
// file has one, named after the file in upper case), each with its entries in the order
// XBase::Index walks them. The script prints "tag NAME" before a tag's entries, then
// "KEYHEX RECORD" per entry; a file it cannot read, or a line it should not print, fails
// the calling test.
inline std::vector<Tag> xbaseIndexTags(const std::string& path) {
    const std::string script = std::string(TORVEK_SOURCE_DIR) + "/tests/oracle/xbase_index_dump.pl";
    int status = 0;
    const std::string out = testsupport::runCommand(
        "perl " + testsupport::shellQuote(script) + " " + testsupport::shellQuote(path), &status);
    if (status != 0)
        ADD_FAILURE() << "XBase::Index cannot read " << path << ": " << out.substr(0, 300);
    std::vector<Tag> tags;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("tag ", 0) == 0) {
            tags.push_back({line.substr(4), {}});
            continue;
        }
        // An all-fill .CDX key reads as no bytes: the line starts with the space.
        const size_t space = line.find(' ');
        if (tags.empty() || space == std::string::npos || line.rfind("error:", 0) == 0) {
            ADD_FAILURE() << path << ": unexpected line from XBase::Index: " << line;
            continue;
        }
        tags.back().entries.push_back({unhex(line.substr(0, space)),
                                       static_cast<uint32_t>(std::stoul(line.substr(space + 1)))});
    }
    return tags;
}

// The same by tag name.
inline std::map<std::string, std::vector<IndexEntry>> xbaseIndexEntriesByTag(
    const std::string& path) {
    std::map<std::string, std::vector<IndexEntry>> out;
    for (auto& tag : xbaseIndexTags(path)) out[tag.name] = std::move(tag.entries);
    return out;
}

// The entries of the tag named `tag`, or of the file's first tag when `tag` is empty; none
// when there is no such tag.
inline std::vector<IndexEntry> xbaseIndexEntries(const std::string& path,
                                                 const std::string& tag = "") {
    for (auto& t : xbaseIndexTags(path))
        if (tag.empty() || t.name == tag) return std::move(t.entries);
    return {};
}

// XBase::Index gives a compact .CDX key without the fill bytes that end it and with zero
// bytes where it repeats the fill of the key before: such keys compare without their fill
// (spaces for a character key, zero bytes otherwise). Other formats' keys are whole.
inline std::string comparable(std::string key, IndexFormat format, bool character) {
    if (format != IndexFormat::Cdx) return key;
    if (character) std::replace(key.begin(), key.end(), '\0', ' ');
    const char fill = character ? ' ' : '\0';
    while (!key.empty() && key.back() == fill) key.pop_back();
    return key;
}

}  // namespace xbaseoracle
