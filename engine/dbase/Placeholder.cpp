// Placeholder until the dBASE reader lands: delete this file when the reader defines
// openDbaseTable.
#include "engine/Errors.h"
#include "engine/TableFile.h"

namespace torvek {
std::unique_ptr<TableFile> openDbaseTable(const std::string& path, const OpenOptions&) {
    throw EDatabaseError(path + ": dBASE tables are not supported yet");
}
}  // namespace torvek
