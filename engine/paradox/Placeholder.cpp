// Placeholder until the Paradox reader lands: delete this file when the reader defines
// openParadoxTable.
#include "engine/Errors.h"
#include "engine/TableFile.h"

namespace torvek {
std::unique_ptr<TableFile> openParadoxTable(const std::string& path, const OpenOptions&) {
    throw EDatabaseError(path + ": Paradox tables are not supported yet");
}
}  // namespace torvek
