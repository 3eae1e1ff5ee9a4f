// What every file system shares, whatever it stands on.
#include "engine/io/File.h"
#include "engine/io/Error.h"
#include "engine/io/Path.h"

namespace torvek::io {

// A short read counts as a damaged file, not as an I/O error; whatever Read itself throws passes
// through unchanged.
void RandomRWFile::ReadExact(uint64_t off, size_t n, void* buf) {
    if (Read(off, n, buf) != n)
        throw CorruptTable(Path() + ": the file ends early (needed " + std::to_string(n) +
                               " bytes at offset " + std::to_string(off) + ")",
                           Path(), static_cast<int64_t>(off));
}

std::string findCompanion(FileSystem& fs, const std::string& path, const std::string& ext) {
    const std::string want = upperAscii(stemOf(path) + ext);
    // Both sides are upper-cased, so the case on disk does not matter. The first match in listing
    // order wins and keeps its spelling on disk.
    for (const auto& name : fs.List(dirOf(path)))
        if (upperAscii(name) == want) return besidePath(path, name);
    // Empty means no companion was found.
    return {};
}

std::string findCompanion(const std::string& path, const std::string& ext) {
    return findCompanion(systemFileSystem(), path, ext);
}

}  // namespace torvek::io
