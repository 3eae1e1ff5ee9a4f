#pragma once
// Opening a table of any format: the one place that knows every format. It sits above
// the formats, which know only the table-file interface below them.
#include <memory>
#include <string>

#include "engine/table/TableFile.h"

namespace torvek {

// Opens a table by its path; the type follows the extension in any case (".DBF" dBASE,
// ".TXT" text table, anything else Paradox). Throws io::Error (kind Corrupt for a file
// that breaks its format) with a message naming the file.
std::unique_ptr<TableFile> openTableFile(const std::string& path, const OpenOptions& opts = {});

// Clears the mark in a dBASE table's header that names a production index which is
// missing, so that the table can be changed without it; programs that expect the index
// then no longer look for it. The table must not be open. Throws io::Error when the
// table cannot be locked and written, or when its production index is not missing.
void detachMissingIndex(const std::string& path, io::FileSystem* fs = nullptr);

// One format's own opening, whatever the extension.
std::unique_ptr<TableFile> openDbaseTable(const std::string& path, const OpenOptions& opts = {});
std::unique_ptr<TableFile> openParadoxTable(const std::string& path, const OpenOptions& opts = {});
std::unique_ptr<TableFile> openTextTable(const std::string& path, const OpenOptions& opts = {});

}  // namespace torvek
