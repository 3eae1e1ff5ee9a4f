#include "engine/paradox/ParadoxCompanions.h"
#include "engine/io/Path.h"

#include <algorithm>

#include "engine/io/File.h"

namespace torvek::paradox {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }
bool isDigits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Files of the table's family in the interactive products: validity checks, family list,
// view settings, queries, forms and reports (.F, .F1 .. .F15, .R, .R1 ..), scripts and
// the old per-table lock. A dBASE or text table of the same name is another table.
bool isFamilyExtension(const std::string& ext) {
    static const char* known[] = {"VAL", "FAM", "TV",  "TVF", "SET", "QBE", "LCK", "SC",
                                  "SC2", "FSL", "RSL", "SSL", "SDL", "FDL", "RDL"};
    for (const char* k : known)
        if (ext == k) return true;
    return !ext.empty() && ext.size() <= 3 && (ext[0] == 'F' || ext[0] == 'R') &&
           isDigits(ext.substr(1));
}

}  // namespace

bool isSecondaryIndexExtension(const std::string& extension) {
    const std::string ext = io::upperAscii(extension);
    if (ext.size() != 3 || (ext[0] != 'X' && ext[0] != 'Y')) return false;
    if (ext[1] == 'G') return isAlnum(ext[2]);  // composite: XG0 .. XGZ
    return isHex(ext[1]) && isHex(ext[2]);      // single field: X01 .. XFF
}

PxCompanions findPxCompanions(const std::string& tablePath, io::FileSystem& files) {
    PxCompanions out;
    const std::string stem = io::upperAscii(io::stemOf(tablePath));
    const std::string self = io::upperAscii(io::fileNameOf(tablePath));
    for (const std::string& name : files.List(io::dirOf(tablePath))) {
        if (io::upperAscii(name) == self || io::upperAscii(io::stemOf(name)) != stem) continue;
        std::string ext = io::extensionOf(name);
        if (!ext.empty()) ext.erase(0, 1);
        const std::string uext = io::upperAscii(ext);
        if (uext == "MB") continue;  // found below, in one place for every reader
        if (uext == "PX") {
            out.indexes.push_back(name);
            out.hasPrimaryIndex = true;
        } else if (isSecondaryIndexExtension(ext)) {
            out.indexes.push_back(name);
        } else if (isFamilyExtension(uext)) {
            out.others.push_back(name);
        }
    }
    std::sort(out.indexes.begin(), out.indexes.end());
    std::sort(out.others.begin(), out.others.end());
    out.blobFile = io::findCompanion(files, tablePath, ".MB");
    return out;
}

}  // namespace torvek::paradox
