#pragma once
// Splitting and joining the paths of table files, one way for the whole engine. A path's
// folder ends at its last separator: '/' everywhere, and '\' too on Windows. Paths
// without a folder are in the current one.
#include <string>
#include <string_view>

namespace torvek::io {

#ifdef _WIN32
inline constexpr const char* kPathSeparators = "/\\";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

// "dir/name.ext" -> "dir"; "name.ext" -> ".".
inline std::string dirOf(const std::string& path) {
    const auto at = path.find_last_of(kPathSeparators);
    if (at == std::string::npos) return ".";
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}
// "dir/name.ext" -> "name.ext".
inline std::string fileNameOf(const std::string& path) {
    const auto at = path.find_last_of(kPathSeparators);
    return at == std::string::npos ? path : path.substr(at + 1);
}
// "dir/name.ext" -> ".ext" (as written; empty when the name has no dot).
inline std::string extensionOf(const std::string& path) {
    const std::string name = fileNameOf(path);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}
// "dir/name.ext" -> "name".
inline std::string stemOf(const std::string& path) {
    const std::string name = fileNameOf(path);
    return name.substr(0, name.size() - extensionOf(name).size());
}
// The path of `name` in the folder of `path` (beside it).
inline std::string besidePath(const std::string& path, const std::string& name) {
    const auto at = path.find_last_of(kPathSeparators);
    return at == std::string::npos ? name : path.substr(0, at + 1) + name;
}
// Letters a-z as A-Z; other bytes as they are.
inline std::string upperAscii(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace torvek::io
