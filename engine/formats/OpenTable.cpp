#include "engine/formats/OpenTable.h"

#include <algorithm>

#include "engine/dbase/DbaseTable.h"
#include "engine/paradox/ParadoxTable.h"
#include "engine/text/TextTable.h"

namespace torvek {

namespace {

std::string upperExtension(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; });
    return ext;
}

}  // namespace

std::unique_ptr<TableFile> openTableFile(const std::string& path, const OpenOptions& opts) {
    const std::string ext = upperExtension(path);
    if (ext == ".DBF") return openDbaseTable(path, opts);
    if (ext == ".TXT") return openTextTable(path, opts);
    return openParadoxTable(path, opts);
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
