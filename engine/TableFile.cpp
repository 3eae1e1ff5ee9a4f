/*
 * Chooses a table's reader from its file extension and supplies the editing methods of a format
 * that cannot be changed. Each of those throws EDatabaseError with the text of writeRefusal, so
 * asking writeRefusal first tells a caller what an edit would run into.
 */
#include "engine/TableFile.h"

#include <algorithm>

#include "engine/Errors.h"

namespace torvek {

namespace {
std::string upperExtension(const std::string& path) {
    // A dot before the last slash belongs to a directory name, so "data.old/list" has no
    // extension.
    auto slash = path.find_last_of("/\\");
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; });
    return ext;
}
}  // namespace

std::string TableFile::writeRefusal() const {
    return "changing " + info().format + " tables is not supported yet";
}

namespace {
[[noreturn]] void cannotChange(const TableFile& t) { throw EDatabaseError(t.writeRefusal()); }
}  // namespace

void TableFile::blankRecord(RecordEdit&) const { cannotChange(*this); }
void TableFile::setValue(RecordEdit&, int, const Value&) { cannotChange(*this); }
uint32_t TableFile::update(uint32_t, const RecordEdit&) { cannotChange(*this); }
uint32_t TableFile::insert(uint32_t, const RecordEdit&) { cannotChange(*this); }
uint32_t TableFile::append(const RecordEdit&) { cannotChange(*this); }
void TableFile::remove(uint32_t) { cannotChange(*this); }

std::unique_ptr<TableFile> openTableFile(const std::string& path, const OpenOptions& opts) {
    const std::string ext = upperExtension(path);
    // Any other extension, and none at all, goes to the Paradox reader.
    if (ext == ".DBF") return openDbaseTable(path, opts);
    if (ext == ".TXT") return openTextTable(path, opts);
    return openParadoxTable(path, opts);
}

}  // namespace torvek
