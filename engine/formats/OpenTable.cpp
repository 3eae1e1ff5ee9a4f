/*
 * Chooses the table class for a path by its upper-cased extension and returns the new table as a
 * TableFile the caller owns. openTableFile only dispatches; the three format functions below it
 * construct the object and can be called directly to bypass the extension.
 */
#include "engine/formats/OpenTable.h"

#include "engine/dbase/DbaseTable.h"
#include "engine/io/Path.h"
#include "engine/paradox/ParadoxTable.h"
#include "engine/text/TextTable.h"

namespace torvek {

namespace {

std::string upperExtension(const std::string& path) {
    return io::upperAscii(io::extensionOf(path));
}

}  // namespace

std::unique_ptr<TableFile> openTableFile(const std::string& path, const OpenOptions& opts) {
    // The extension is compared with its dot, and a path without one falls through to Paradox.
    const std::string ext = upperExtension(path);
    if (ext == ".DBF") return openDbaseTable(path, opts);
    if (ext == ".TXT") return openTextTable(path, opts);
    return openParadoxTable(path, opts);
}

// A null `fs` selects the system's own file system.
void detachMissingIndex(const std::string& path, io::FileSystem* fs) {
    dbase::DbaseTable::detachMissingIndex(fs ? *fs : io::systemFileSystem(), path);
}

std::unique_ptr<TableFile> openDbaseTable(const std::string& path, const OpenOptions& opts) {
    return std::make_unique<dbase::DbaseTable>(path, opts);
}

std::unique_ptr<TableFile> openParadoxTable(const std::string& path, const OpenOptions& opts) {
    return std::make_unique<paradox::ParadoxTable>(path, opts);
}

std::unique_ptr<TableFile> openTextTable(const std::string& path, const OpenOptions& opts) {
    return std::make_unique<text::TextTable>(path, opts);
}

}  // namespace torvek
