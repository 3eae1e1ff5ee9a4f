#include "engine/dbase/ProductionIndex.h"
#include "engine/io/Path.h"

#include <set>

#include "engine/dbase/DbaseBytes.h"
#include "engine/io/File.h"
#include "engine/table/Errors.h"

namespace torvek::dbase {

namespace {

constexpr uint64_t kPage = 512;

// .MDX: the tag table starts at 544, one entry per tag; each tag has a header page with
// its key expression at 24, a "has FOR" byte at 245 and the FOR condition at 762.
constexpr uint64_t kMdxTagTable = 544;
constexpr size_t kMdxMaxTags = 47;
constexpr uint64_t kMdxExpression = 24;
constexpr size_t kMdxExpressionRoom = 221;
constexpr uint64_t kMdxHasFilter = 245;
constexpr uint64_t kMdxFilter = 762;
constexpr size_t kMdxFilterRoom = 220;

// .CDX: every index (the tag directory and each tag) has a 1024-byte header: options at
// 14 (0x08 = FOR condition, 0x40 = compound), the key expression and then the FOR
// condition from 512. The directory's leaves list the tags: name = key, header offset =
// record number.
constexpr uint8_t kCdxHasFor = 0x08;
constexpr uint8_t kCdxCompound = 0x40;
constexpr uint16_t kCdxLeaf = 0x02;
constexpr int kCdxMaxDepth = 16;

std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// A NUL-terminated text of at most `room` bytes at `off`.
std::string readText(io::RandomRWFile& f, uint64_t off, size_t room, const std::string& what) {
    std::string buf(room, '\0');
    const size_t got = f.Read(off, room, buf.data());
    buf.resize(got);
    const size_t end = buf.find('\0');
    if (end == std::string::npos) throw CorruptTable(what + " has no end within the file");
    buf.resize(end);
    for (unsigned char c : buf)
        if (c < 0x20 || c == 0x7F) throw CorruptTable(what + " holds a control character");
    return buf;
}

[[noreturn]] void damaged(const std::string& why) { throw CorruptTable(why); }

}  // namespace

std::vector<IndexTag> readMdxTags(io::RandomRWFile& f) {
    const uint64_t size = f.Size();
    uint8_t head[32];
    if (size < kMdxTagTable) damaged("it is too short for an index header");
    f.ReadExact(0, sizeof head, head);
    const size_t entryLength = head[26];
    const size_t count = le16(head + 28);
    if (count > kMdxMaxTags) damaged("it claims " + std::to_string(count) + " tags");
    if (entryLength < 24 || entryLength > 64) damaged("its tag entries have an impossible length");
    if (kMdxTagTable + count * entryLength > size)
        damaged("its tag table runs past the end of the file");
    std::vector<IndexTag> tags;
    for (size_t i = 0; i < count; ++i) {
        uint8_t e[24];
        f.ReadExact(kMdxTagTable + i * entryLength, sizeof e, e);
        IndexTag tag;
        tag.name = trimRight(std::string(reinterpret_cast<const char*>(e + 4), 11));
        tag.name = tag.name.substr(0, tag.name.find('\0'));
        const uint64_t at = uint64_t(le32(e)) * kPage;
        const std::string label = "the key of tag " + tag.name;
        if (at == 0 || at + kMdxHasFilter + 1 > size)
            damaged("the header of tag " + tag.name + " is outside the file");
        tag.expression = readText(f, at + kMdxExpression, kMdxExpressionRoom, label);
        if (tag.expression.find_first_not_of(' ') == std::string::npos)
            damaged(label + " is empty");
        uint8_t hasFilter = 0;
        f.ReadExact(at + kMdxHasFilter, 1, &hasFilter);
        if (hasFilter)
            tag.filter = readText(f, at + kMdxFilter, kMdxFilterRoom,
                                  "the FOR condition of tag " + tag.name);
        tags.push_back(std::move(tag));
    }
    return tags;
}

namespace {

struct CdxWalk {
    io::RandomRWFile& f;
    uint64_t size;
    size_t keyLength;
    std::set<uint64_t> seen;
    std::vector<std::pair<std::string, uint64_t>> tags;  // name, header offset

    void node(uint64_t off, int depth) {
        if (depth > kCdxMaxDepth || off % kPage || off + kPage > size || !seen.insert(off).second)
            damaged("its list of tags is damaged");
        uint8_t n[kPage];
        f.ReadExact(off, kPage, n);
        const uint16_t attributes = le16(n);
        const size_t keys = le16(n + 2);
        if (attributes & kCdxLeaf)
            leaf(n, keys);
        else
            interior(n, keys, depth);
    }

    void leaf(const uint8_t* n, size_t keys) {
        const uint32_t recordMask = le32(n + 14);
        const uint8_t dupMask = n[18], trailMask = n[19];
        const int recordBits = n[20], dupBits = n[21];
        const size_t entry = n[23];
        if (entry == 0 || entry > 8 || recordBits + dupBits >= 64 || 24 + keys * entry > kPage)
            damaged("its list of tags is damaged");
        size_t end = kPage;  // keys are packed from the end of the node backwards
        std::string previous;
        for (size_t i = 0; i < keys; ++i) {
            uint64_t v = 0;
            for (size_t b = 0; b < entry; ++b) v |= uint64_t(n[24 + i * entry + b]) << (8 * b);
            const uint64_t record = v & recordMask;
            const size_t dup = (v >> recordBits) & dupMask;
            const size_t trail = (v >> (recordBits + dupBits)) & trailMask;
            if (dup + trail > keyLength || dup > previous.size())
                damaged("its list of tags is damaged");
            const size_t stored = keyLength - dup - trail;
            if (stored > end - (24 + keys * entry)) damaged("its list of tags is damaged");
            end -= stored;
            std::string name = previous.substr(0, dup) +
                               std::string(reinterpret_cast<const char*>(n + end), stored);
            tags.emplace_back(trimRight(name), record);
            previous = name;
        }
    }

    void interior(const uint8_t* n, size_t keys, int depth) {
        const size_t entry = keyLength + 8;
        if (12 + keys * entry > kPage) damaged("its list of tags is damaged");
        for (size_t i = 0; i < keys; ++i) node(be32(n + 12 + i * entry + keyLength + 4), depth + 1);
    }
};

IndexTag cdxTag(io::RandomRWFile& f, uint64_t size, std::string name, uint64_t at) {
    IndexTag tag;
    tag.name = std::move(name);
    if (at % kPage || at + 2 * kPage > size)
        damaged("the header of tag " + tag.name + " is outside the file");
    uint8_t options = 0;
    f.ReadExact(at + 14, 1, &options);
    const std::string label = "the key of tag " + tag.name;
    tag.expression = readText(f, at + kPage, kPage, label);
    if (tag.expression.find_first_not_of(' ') == std::string::npos) damaged(label + " is empty");
    if (options & kCdxHasFor) {
        const uint64_t forAt = at + kPage + tag.expression.size() + 1;
        tag.filter = readText(f, forAt, static_cast<size_t>(at + 2 * kPage - forAt),
                              "the FOR condition of tag " + tag.name);
    }
    return tag;
}

}  // namespace

std::vector<IndexTag> readCdxTags(io::RandomRWFile& f) {
    const uint64_t size = f.Size();
    if (size < 2 * kPage) damaged("it is too short for an index header");
    uint8_t head[16];
    f.ReadExact(0, sizeof head, head);
    if (!(head[14] & kCdxCompound)) return {cdxTag(f, size, "", 0)};
    CdxWalk walk{f, size, le16(head + 12), {}, {}};
    if (walk.keyLength == 0 || walk.keyLength > 240) damaged("its list of tags is damaged");
    walk.node(le32(head), 0);
    std::vector<IndexTag> tags;
    for (auto& [name, at] : walk.tags) tags.push_back(cdxTag(f, size, name, at));
    return tags;
}

std::vector<std::string> expressionWords(std::string_view e) {
    std::vector<std::string> words;
    auto isWordByte = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c >= 0x80;
    };
    size_t i = 0;
    while (i < e.size()) {
        const char c = e[i];
        if (c == '"' || c == '\'' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const size_t end = e.find(close, i + 1);
            if (end == std::string_view::npos) throw EDatabaseError("a string in it has no end");
            i = end + 1;
        } else if (c == '&') {
            throw EDatabaseError("it uses macro substitution");
        } else if (isWordByte(static_cast<unsigned char>(c))) {
            const size_t start = i;
            while (i < e.size() && isWordByte(static_cast<unsigned char>(e[i]))) ++i;
            words.push_back(io::upperAscii(std::string(e.substr(start, i - start))));
        } else {
            ++i;
        }
    }
    return words;
}

void analyseTags(ProductionIndex& index, const DbaseLayout& layout) {
    std::vector<std::string> names;
    for (const auto& f : layout.fields) names.push_back(io::upperAscii(f.rawName));
    index.fieldUsed.assign(layout.fields.size(), false);
    index.usesDeleted = false;
    for (const auto& tag : index.tags) {
        for (const std::string* text : {&tag.expression, &tag.filter}) {
            std::vector<std::string> words;
            try {
                words = expressionWords(*text);
            } catch (const io::Error& e) {
                throw EDatabaseError("the expression of tag " + tag.name +
                                     " cannot be followed: " + e.what());
            }
            for (const auto& w : words) {
                // dBASE takes the first four letters of a function's name for the whole.
                if (w.size() >= 4 && std::string_view("DELETED").substr(0, w.size()) == w)
                    index.usesDeleted = true;
                for (size_t k = 0; k < names.size(); ++k)
                    if (names[k] == w) index.fieldUsed[k] = true;
            }
        }
    }
}

}  // namespace torvek::dbase
