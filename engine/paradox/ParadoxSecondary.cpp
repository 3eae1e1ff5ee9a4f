#include "engine/paradox/ParadoxSecondary.h"

#include <algorithm>
#include <filesystem>

#include "engine/Errors.h"
#include "engine/paradox/ParadoxBytes.h"

namespace torvek::paradox {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
}

// The table's fields an index file (.X) holds. An index file is itself a table: the
// indexed fields come first, then the table's key fields (keyed table) or the record's
// number and place (table without a key), then the block number of the record. Files of
// level 4 and later list the table's field numbers of the indexed fields; older ones name
// only the first, which is all a single-field index has.
std::string indexedFields(io::FileSystem& fs, const std::string& path, const PxHeader& db,
                          std::vector<int>& out) {
    std::unique_ptr<io::RandomRWFile> f;
    try {
        f = fs.Open(path, false);
    } catch (const EDatabaseError&) {
        return "it could not be opened";
    }
    std::vector<uint8_t> head(kFixedHeaderSize);
    if (f->Read(0, head.size(), head.data()) != head.size()) return "its header is cut short";
    const uint8_t type = head[4];
    if (type != 3 && type != 5 && type != 6 && type != 8) return "it is not an index file";
    const size_t headerSize = le16(head.data() + 2);
    if (headerSize < kFixedHeaderSize || headerSize > 0x10000) return "its header is damaged";
    head.resize(headerSize);
    if (f->Read(0, head.size(), head.data()) != head.size()) return "its header is cut short";

    const int numFields = le16s(head.data() + 0x21);
    const int helpers = db.keyed() ? db.keyFields + 1 : 3;
    const int indexed = numFields - helpers;
    const int dbFields = static_cast<int>(db.fields.size());
    if (indexed < 1 || numFields > 255) return "its fields do not fit the table";
    const bool single = type == 3 || type == 5;
    const bool extended = head[0x39] >= 5;
    const size_t fieldInfo = extended ? kExtendedHeaderSize : kFixedHeaderSize;
    if (fieldInfo + 2u * static_cast<size_t>(numFields) > headerSize) return "its header is damaged";

    std::vector<int> numbers;
    if (extended) {
        const size_t at = le16(head.data() + 0x66) + size_t{0x58};
        if (at + 2u * static_cast<size_t>(indexed) > headerSize) return "its header is damaged";
        for (int i = 0; i < indexed; ++i) numbers.push_back(le16(head.data() + at + 2 * i) & 0x7FFF);
    } else if (single && indexed == 1) {
        numbers.push_back(head[0x15]);
    } else {
        return "the fields of an index of this level cannot be told";
    }
    if (single && (indexed != 1 || numbers[0] != head[0x15]))
        return "its fields do not fit the table";
    for (int i = 0; i < indexed; ++i) {
        const int n = numbers[static_cast<size_t>(i)];
        if (n < 1 || n > dbFields) return "its fields do not fit the table";
        // The index holds the field as the table stores it.
        const PxField& field = db.fields[static_cast<size_t>(n - 1)];
        const uint8_t* info = head.data() + fieldInfo + 2 * i;
        if (info[0] != field.type || info[1] != field.sizeByte) return "its fields do not fit the table";
        out.push_back(n - 1);
    }
    for (int k = 0; k < db.keyFields; ++k) out.push_back(k);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return {};
}

}  // namespace

std::vector<SecondaryIndex> readSecondaryIndexes(io::FileSystem& fs, const std::string& tablePath,
                                                 const std::vector<std::string>& names,
                                                 const PxHeader& db) {
    namespace fsys = std::filesystem;
    const fsys::path dir = fsys::path(tablePath).parent_path();
    std::vector<SecondaryIndex> out;
    std::vector<std::string> xs;  // the X files' extensions, upper case
    for (const auto& name : names) {
        const std::string ext = upper(fsys::path(name).extension().string());
        if (ext.size() == 4 && ext[1] == 'X') xs.push_back(ext.substr(2));
    }
    for (const auto& name : names) {
        const std::string ext = upper(fsys::path(name).extension().string());
        if (ext.size() != 4 || (ext[1] != 'X' && ext[1] != 'Y')) continue;
        SecondaryIndex ix;
        ix.name = name;
        if (ext[1] == 'X') {
            ix.problem = indexedFields(fs, (dir / name).string(), db, ix.fields);
        } else if (std::find(xs.begin(), xs.end(), ext.substr(2)) == xs.end()) {
            ix.problem = "its index file .X" + ext.substr(2) + " is missing";
        } else {
            continue;  // described with its X file
        }
        out.push_back(std::move(ix));
    }
    return out;
}

}  // namespace torvek::paradox
