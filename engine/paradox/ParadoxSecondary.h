#pragma once
// What the secondary indexes beside a Paradox table (.Xnn/.Ynn, .XGn/.YGn) hold, read
// from the headers of their index files. A maintained index of a keyed table is kept up
// to date by every change (SecondaryTree); of the others, a change may only leave every
// entry as it was: an update in place of fields the index does not hold.
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/paradox/ParadoxHeader.h"

namespace torvek::paradox {

struct SecondaryIndex {
    std::string name;      // the index file's name (the .X file; the .Y file when alone)
    std::string treeName;  // its .Y file's name, as found beside the table
    // The index's own name as stored (a composite index's), or the indexed field's name (a
    // single-field index's): raw bytes in the table's code page; empty when not told.
    std::string label;
    std::vector<int> fields;  // the table's fields (0-based) whose values the index holds
    std::string problem;      // why its fields could not be told; empty when they could
    // Of a maintained index: the X file's key fields in order, the indexed fields and then
    // the table's key fields, each a table field (0-based); a `Blk Num` field follows them
    // in every entry.
    std::vector<int> keyFields;
    std::vector<bool> descending;  // per key field
    size_t indexed = 0;            // how many of keyFields are the indexed ones
    bool maintained = false;       // file type 5 or 8, on a keyed table
    // File type 3 or 6: an index its owner brings up to date when it next uses it, which
    // a change leaves as it is.
    bool nonMaintained = false;
    bool ignoresCase = false;  // header byte 55, bit 01: text held in capitals
};

// Reads the headers of the index files `names` (file names beside `tablePath`) of the
// table whose header is `db`. Y files share their X file's fields; a Y file without its X
// file is a problem.
std::vector<SecondaryIndex> readSecondaryIndexes(io::FileSystem& fs, const std::string& tablePath,
                                                 const std::vector<std::string>& names,
                                                 const PxHeader& db);

}  // namespace torvek::paradox
