// Placeholder until the Text reader lands: delete this file when the reader defines
// openTextTable.
#include "engine/Errors.h"
#include "engine/TableFile.h"

namespace torvek {
std::unique_ptr<TableFile> openTextTable(const std::string& path, const OpenOptions&) {
    throw EDatabaseError(path + ": Text tables are not supported yet");
}
}  // namespace torvek
