#pragma once
// The files that sit beside a Paradox table under its name: the primary and secondary
// indexes, the blob file and the rest (validity checks, family list, view settings).
#include <string>
#include <vector>

#include "engine/io/File.h"

namespace torvek::paradox {

struct PxCompanions {
    std::vector<std::string> indexes;  // .PX, .Xnn/.Ynn, .XGn/.YGn (file names)
    std::vector<std::string> others;   // .VAL, .FAM, .TV, ...
    std::string blobFile;              // full path of the .MB, empty if none
    bool hasPrimaryIndex = false;
};

// In the real file system every file beside the table is looked at; in another (a test's)
// only the blob file is looked for, under the usual spellings of its extension.
PxCompanions findPxCompanions(const std::string& tablePath, io::FileSystem& fs);

// True for the extension (without the dot, any case) of a secondary index file.
bool isSecondaryIndexExtension(const std::string& ext);

}  // namespace torvek::paradox
