#pragma once
// The tags of a production index (.MDX / structural .CDX) that this program cannot keep up
// to date (see IndexUpkeep): their key and FOR expressions, and which fields they read. A
// change is safe only when it leaves every key and FOR condition of these tags as it was.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbase/DbaseLayout.h"

namespace torvek::io {
class RandomRWFile;
}

namespace torvek::dbase {

struct IndexTag {
    std::string name;
    std::string expression;  // the key expression as stored
    std::string filter;      // the FOR condition, empty when none
    std::string why;         // why the tag cannot be kept up to date, when it cannot
};

struct ProductionIndex {
    std::string fileName;  // the index file's name, for messages
    std::vector<IndexTag> tags;
    std::vector<bool> fieldUsed;  // per field of the layout: read by some tag
    bool usesDeleted = false;     // some tag's expression asks whether a record is deleted
};

// Works out which fields the tags read. Every word of an expression that names a field
// counts, wherever it stands (an alias or a function of the same name included): a field
// is wrongly taken as indexed at worst, never wrongly as free. Throws EDatabaseError for
// an expression it cannot follow (a macro, an unfinished string).
void analyseTags(ProductionIndex& index, const DbaseLayout& layout);

// The words of an expression (outside string constants), in upper case.
std::vector<std::string> expressionWords(std::string_view expression);

}  // namespace torvek::dbase
