#pragma once
// Splitting and joining the paths of table files, one way for the whole engine. A path's
// folder ends at its last separator: '/' everywhere, and '\' too on Windows, where a path
// may also begin with a root that holds separators of its own: a drive ("C:", "C:\"), a
// network share ("\\server\share\") or the long-path forms ("\\?\C:\" and
// "\\?\UNC\server\share\"). Paths without a folder are in the current one. Every
// function takes the platform's rules by default; the other platform's can be asked for,
// so that both can be checked anywhere.
#include <string>
#include <string_view>

namespace torvek::io {

#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

inline bool isPathSeparator(char c, bool windows = kWindowsPaths) {
    return c == '/' || (windows && c == '\\');
}

// The length of the root that begins `path`: "/" (1), and on Windows "C:" (2), "C:\" (3),
// "\" (1), "\\server\share\" and the "\\?\" forms; 0 for a relative path.
inline size_t rootLength(std::string_view path, bool windows = kWindowsPaths) {
    auto sep = [&](size_t i) { return i < path.size() && isPathSeparator(path[i], windows); };
    auto drive = [&](size_t i) {
        const char c = i < path.size() ? path[i] : '\0';
        return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && i + 1 < path.size() &&
               path[i + 1] == ':';
    };
    // One name from `from` on, with the separator after it.
    auto component = [&](size_t from) {
        size_t i = from;
        while (i < path.size() && !sep(i)) ++i;
        return sep(i) ? i + 1 : i;
    };
    if (!windows) return sep(0) ? 1 : 0;
    if (sep(0) && sep(1)) {
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && sep(3)) {
            if (path.size() >= 8 && (path.substr(4, 3) == "UNC" || path.substr(4, 3) == "unc") &&
                sep(7))
                return component(component(8));  // server, share
            if (drive(4)) return sep(6) ? 7 : 6;
            return component(4);  // a device or volume name
        }
        return component(component(2));
    }
    if (drive(0)) return sep(2) ? 3 : 2;
    return sep(0) ? 1 : 0;
}

// Where the file name of `path` begins: after its last separator, or after its root.
inline size_t fileNameStart(std::string_view path, bool windows = kWindowsPaths) {
    const size_t root = rootLength(path, windows);
    size_t at = path.size();
    while (at > root && !isPathSeparator(path[at - 1], windows)) --at;
    return at;
}

// "dir/name.ext" -> "dir"; "name.ext" -> "."; "/name.ext" -> "/"; on Windows
// "C:\name.ext" -> "C:\", "C:name.ext" -> "C:", "\\srv\share\name.ext" -> "\\srv\share\".
inline std::string dirOf(const std::string& path, bool windows = kWindowsPaths) {
    const size_t root = rootLength(path, windows);
    const size_t start = fileNameStart(path, windows);
    if (start == 0) return ".";
    if (start <= root) return path.substr(0, root);
    return path.substr(0, start - 1);
}
// "dir/name.ext" -> "name.ext".
inline std::string fileNameOf(const std::string& path, bool windows = kWindowsPaths) {
    return path.substr(fileNameStart(path, windows));
}
// "dir/name.ext" -> ".ext" (as written; empty when the name has no dot).
inline std::string extensionOf(const std::string& path, bool windows = kWindowsPaths) {
    const std::string name = fileNameOf(path, windows);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}
// "dir/name.ext" -> "name".
inline std::string stemOf(const std::string& path, bool windows = kWindowsPaths) {
    const std::string name = fileNameOf(path, windows);
    return name.substr(0, name.size() - extensionOf(name, windows).size());
}
// The path of `name` in the folder of `path` (beside it).
inline std::string besidePath(const std::string& path, const std::string& name,
                              bool windows = kWindowsPaths) {
    return path.substr(0, fileNameStart(path, windows)) + name;
}
// True when `name` is a plain file name: not empty, not "." or "..", and holding nothing
// that would reach outside the folder it is looked up in (a separator, or on Windows a
// drive or stream colon).
inline bool isPlainFileName(std::string_view name, bool windows = kWindowsPaths) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (isPathSeparator(c, windows) || (windows && c == ':') || c == '\0') return false;
    return true;
}
// Letters a-z as A-Z; other bytes as they are.
inline std::string upperAscii(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace torvek::io
