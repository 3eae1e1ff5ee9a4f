#pragma once
// What the secondary indexes beside a Paradox table (.Xnn/.Ynn, .XGn/.YGn) cover. This
// program does not maintain them, so a change may only leave every entry they hold as it
// was: an update in place of fields no index covers. Records added, deleted or moved, and
// covered fields changed, would make the indexes disagree with the table.
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/paradox/ParadoxHeader.h"

namespace torvek::paradox {

struct SecondaryIndex {
    std::string name;         // the index file's name (the .X file; the .Y file when alone)
    std::vector<int> fields;  // the table's fields (0-based) whose values the index holds
    std::string problem;      // why its fields could not be told; empty when they could
};

// Reads the headers of the index files `names` (file names beside `tablePath`) of the
// table whose header is `db`. Y files share their X file's fields; a Y file without its X
// file is a problem.
std::vector<SecondaryIndex> readSecondaryIndexes(io::FileSystem& fs, const std::string& tablePath,
                                                 const std::vector<std::string>& names,
                                                 const PxHeader& db);

}  // namespace torvek::paradox
