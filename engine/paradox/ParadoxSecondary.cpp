#include "engine/paradox/ParadoxSecondary.h"
#include "engine/io/Path.h"

#include <algorithm>

#include "engine/paradox/ParadoxBytes.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

// The X file's own field `i` as stored: type and size byte.
struct XField {
    uint8_t type, size;
};

bool sameField(const XField& x, const PxField& f) {
    return x.type == f.type && x.size == f.sizeByte;
}

// The fields an index file holds after the indexed ones, for `indexed` (0-based table
// fields): a keyed table's key fields (those the index does not hold already, or all of
// them) and the block number; a table without a key the record's number, block and place.
bool helpersFit(const std::vector<XField>& x, size_t m, const std::vector<int>& indexed,
                const PxHeader& db) {
    const XField kShort{pxShort, 2}, kLong{pxLong, 4};
    auto same = [](const XField& a, const XField& b) {
        return a.type == b.type && a.size == b.size;
    };
    if (!db.keyed()) {
        return x.size() == m + 3 && same(x[m], kLong) && same(x[m + 1], kShort) &&
               same(x[m + 2], kShort);
    }
    for (bool skipIndexed : {true, false}) {
        std::vector<int> keys;
        for (int k = 0; k < db.keyFields; ++k)
            if (!skipIndexed || std::find(indexed.begin(), indexed.end(), k) == indexed.end())
                keys.push_back(k);
        if (x.size() != m + keys.size() + 1 || !same(x.back(), kShort)) continue;
        bool fits = true;
        for (size_t j = 0; j < keys.size() && fits; ++j)
            fits = sameField(x[m + j], db.fields[static_cast<size_t>(keys[j])]);
        if (fits) return true;
    }
    return false;
}

// A maintained index of a keyed table holds the indexed fields, then every key field of
// the table, then the block number; its own header says how many fields it is keyed by
// (the indexed ones and the table's key). True, with `ix` filled in, when the index is
// such an index of `db`.
bool maintainedFields(const std::vector<XField>& x, const std::vector<int>& numbers,
                      const std::vector<bool>& down, const PxFixedHeader& head, const PxHeader& db,
                      SecondaryIndex& ix) {
    const int numFields = static_cast<int>(x.size());
    const int dbFields = static_cast<int>(db.fields.size());
    const int k = numFields - 1 - db.keyFields;
    const int xKeyed = static_cast<int16_t>(head.storedKeyFields);
    const bool single = head.fileType == 5;
    if (k < 1 || xKeyed != k + db.keyFields || static_cast<int>(numbers.size()) < k ||
        (single && k != 1))
        return false;
    // Flags seen on real indexes: 01 ignores case, 10 descending, 20 of no known effect. An
    // index with another one (a unique index may have its own) is not one to keep blindly.
    if ((head.indexFlags & ~0x31) != 0) return false;
    std::vector<int> indexed;
    for (int i = 0; i < k; ++i) {
        const int n = numbers[static_cast<size_t>(i)];
        if (n < 1 || n > dbFields ||
            !sameField(x[static_cast<size_t>(i)], db.fields[static_cast<size_t>(n - 1)]))
            return false;
        indexed.push_back(n - 1);
    }
    for (int j = 0; j < db.keyFields; ++j)
        if (!sameField(x[static_cast<size_t>(k + j)], db.fields[static_cast<size_t>(j)]))
            return false;
    if (x.back().type != pxShort || x.back().size != 2) return false;
    ix.keyFields = indexed;
    for (int j = 0; j < db.keyFields; ++j) ix.keyFields.push_back(j);
    ix.descending.assign(ix.keyFields.size(), false);
    for (size_t i = 0; i < static_cast<size_t>(k) && i < down.size(); ++i)
        ix.descending[i] = down[i];
    ix.indexed = static_cast<size_t>(k);
    ix.maintained = true;
    ix.ignoresCase = (head.indexFlags & 0x01) != 0;
    ix.fields = indexed;
    for (int j = 0; j < db.keyFields; ++j) ix.fields.push_back(j);
    std::sort(ix.fields.begin(), ix.fields.end());
    ix.fields.erase(std::unique(ix.fields.begin(), ix.fields.end()), ix.fields.end());
    return true;
}

// The table's fields an index file (.X) holds. An index file is itself a table: the
// indexed fields come first, then the table's key fields (keyed table; a key field the
// index holds already is not repeated) or the record's number and place (table without a
// key), then the block number of the record. Files of level 4 and later list the table's
// field numbers of the indexed fields, followed by their own positions of the rest; older
// ones name only the first, which is all a single-field index has. How many fields are
// indexed is not stored: it is the count for which the listed numbers name table fields
// of the same types and the rest have the shape above.
std::string indexedFields(io::FileSystem& fs, const std::string& path, const PxHeader& db,
                          SecondaryIndex& ix) {
    std::vector<int>& out = ix.fields;
    std::unique_ptr<io::RandomRWFile> f;
    try {
        f = fs.Open(path, false);
    } catch (const io::Error&) {
        return "it could not be opened";
    }
    std::vector<uint8_t> head(kFixedHeaderSize);
    if (f->Read(0, head.size(), head.data()) != head.size()) return "its header is cut short";
    const PxFixedHeader fixed = PxFixedHeader::parse(head.data());
    const uint8_t type = fixed.fileType;
    if (type != 3 && type != 5 && type != 6 && type != 8) return "it is not an index file";
    ix.nonMaintained = type == 3 || type == 6;
    const size_t headerSize = fixed.headerSize;
    if (headerSize < kFixedHeaderSize || headerSize > 0x10000) return "its header is damaged";
    head.resize(headerSize);
    if (f->Read(0, head.size(), head.data()) != head.size()) return "its header is cut short";

    const int numFields = static_cast<int16_t>(fixed.numFields);
    const int dbFields = static_cast<int>(db.fields.size());
    if (numFields < 2 || numFields > 255) return "its fields do not fit the table";
    const bool single = type == 3 || type == 5;
    const bool extended = fixed.version >= 5;
    const size_t fieldInfo = extended ? kExtendedHeaderSize : kFixedHeaderSize;
    if (fieldInfo + 2u * static_cast<size_t>(numFields) > headerSize)
        return "its header is damaged";
    std::vector<XField> x;
    for (int i = 0; i < numFields; ++i)
        x.push_back({head[fieldInfo + 2 * i], head[fieldInfo + 2 * i + 1]});

    std::vector<int> numbers;
    std::vector<bool> down;
    if (!single && extended) {
        // A composite index's name follows the sort order's, NUL-terminated.
        const size_t at = le16(head.data() + PxAt::indexName) + kFixedHeaderSize;
        size_t end = at;
        while (end < headerSize && head[end] != 0) ++end;
        if (at < headerSize && end < headerSize)
            ix.label.assign(reinterpret_cast<const char*>(head.data() + at), end - at);
    }
    if (extended) {
        const size_t at = le16(head.data() + PxAt::fieldNumbers) + kFixedHeaderSize;
        if (at + 2u * static_cast<size_t>(numFields) > headerSize) return "its header is damaged";
        for (int i = 0; i < numFields; ++i) {
            numbers.push_back(le16(head.data() + at + 2 * i) & 0x7FFF);
            down.push_back((le16(head.data() + at + 2 * i) & 0x8000) != 0);
        }
    } else if (single) {
        numbers.push_back(fixed.indexField);
    } else {
        return "the fields of an index of this level cannot be told";
    }
    if (single && !numbers.empty() && numbers[0] >= 1 && numbers[0] <= dbFields)
        ix.label = db.fields[static_cast<size_t>(numbers[0] - 1)].name;
    if (db.keyed() && (type == 5 || type == 8) && maintainedFields(x, numbers, down, fixed, db, ix))
        return {};
    // Otherwise the index is not one this program keeps: what it holds is told from the
    // shape of its fields, and only changes that leave it as it is are made.
    // The most indexed fields that fit: where two counts fit, the larger covers more
    // fields, and refusing a change too many is safe where one too few is not.
    const size_t most = std::min(numbers.size(), x.size() - 1);
    for (size_t m = most; m >= 1; --m) {
        if (single && m != 1) continue;
        std::vector<int> indexed;
        for (size_t i = 0; i < m; ++i) {
            const int n = numbers[i];
            if (n < 1 || n > dbFields || !sameField(x[i], db.fields[static_cast<size_t>(n - 1)]))
                break;
            indexed.push_back(n - 1);
        }
        if (indexed.size() != m || !helpersFit(x, m, indexed, db)) continue;
        if (single && numbers[0] != fixed.indexField) break;
        out = indexed;
        for (int k = 0; k < db.keyFields; ++k) out.push_back(k);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return {};
    }
    return "its fields do not fit the table";
}

}  // namespace

std::vector<SecondaryIndex> readSecondaryIndexes(io::FileSystem& fs, const std::string& tablePath,
                                                 const std::vector<std::string>& names,
                                                 const PxHeader& db) {
    std::vector<SecondaryIndex> out;
    std::vector<std::string> xs;  // the X files' extensions, upper case
    for (const auto& name : names) {
        const std::string ext = io::upperAscii(io::extensionOf(name));
        if (ext.size() == 4 && ext[1] == 'X') xs.push_back(ext.substr(2));
    }
    for (const auto& name : names) {
        const std::string ext = io::upperAscii(io::extensionOf(name));
        if (ext.size() != 4 || (ext[1] != 'X' && ext[1] != 'Y')) continue;
        SecondaryIndex ix;
        ix.name = name;
        if (ext[1] == 'X') {
            ix.problem = indexedFields(fs, io::besidePath(tablePath, name), db, ix);
            const std::string want = "Y" + ext.substr(2);
            for (const auto& other : names)
                if (io::upperAscii(io::extensionOf(other)) == "." + want) ix.treeName = other;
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
