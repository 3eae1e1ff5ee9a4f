// Splitting table paths under both systems' rules: POSIX paths, and Windows paths with
// either separator, drive letters, network shares and the long-path forms.
#include <gtest/gtest.h>

#include <string>

#include "engine/io/Path.h"

using namespace torvek::io;

namespace {

// Checks how a path string is cut into folder, file name, stem and extension, and how the path of
// a neighbouring file is built. The rule set is passed as a flag, so both systems' rules are
// tested on whichever one runs the tests. Each row of the first test holds a path, its flag and
// the expected pieces, which one loop compares with the results of three functions. The last test
// covers names that must not lead out of a folder.
struct PathCase {
    const char* path;
    bool windows;
    const char* dir;
    const char* name;
    const char* beside;  // besidePath(path, "X.MB")
};

}  // namespace

TEST(Paths, SplitUnderEachSystemsRules) {
    // The folder loses its trailing separator except where that would change its meaning:
    // "C:\t.db" gives "C:\", because "C:" alone is the drive's current folder. The neighbour
    // reuses the separator found in the path, and a bare "t.db" gives "X.MB", not "./X.MB",
    // although its folder is ".".
    const PathCase cases[] = {
        {"dir/t.db", false, "dir", "t.db", "dir/X.MB"},
        {"t.db", false, ".", "t.db", "X.MB"},
        {"/t.db", false, "/", "t.db", "/X.MB"},
        {"/a/b/t.db", false, "/a/b", "t.db", "/a/b/X.MB"},
        {"a\\b.db", false, ".", "a\\b.db", "X.MB"},  // a backslash is part of a POSIX name
        {"dir/t.db", true, "dir", "t.db", "dir/X.MB"},
        {"dir\\t.db", true, "dir", "t.db", "dir\\X.MB"},
        {"C:\\data\\t.db", true, "C:\\data", "t.db", "C:\\data\\X.MB"},
        {"C:/data/t.db", true, "C:/data", "t.db", "C:/data/X.MB"},
        {"C:\\t.db", true, "C:\\", "t.db", "C:\\X.MB"},
        {"C:t.db", true, "C:", "t.db", "C:X.MB"},  // in drive C's current folder
        {"\\t.db", true, "\\", "t.db", "\\X.MB"},
        {"\\\\server\\share\\t.db", true, "\\\\server\\share\\", "t.db", "\\\\server\\share\\X.MB"},
        {"\\\\server\\share\\dir\\t.db", true, "\\\\server\\share\\dir", "t.db",
         "\\\\server\\share\\dir\\X.MB"},
        {"//server/share/t.db", true, "//server/share/", "t.db", "//server/share/X.MB"},
        {"\\\\?\\C:\\t.db", true, "\\\\?\\C:\\", "t.db", "\\\\?\\C:\\X.MB"},
        {"\\\\?\\C:\\dir\\t.db", true, "\\\\?\\C:\\dir", "t.db", "\\\\?\\C:\\dir\\X.MB"},
        {"\\\\?\\UNC\\server\\share\\t.db", true, "\\\\?\\UNC\\server\\share\\", "t.db",
         "\\\\?\\UNC\\server\\share\\X.MB"},
        {"Z:/work/Þjóð skrá/fólk.dbf", true, "Z:/work/Þjóð skrá", "fólk.dbf",
         "Z:/work/Þjóð skrá/X.MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.windows ? " (Windows)" : " (POSIX)"));
        EXPECT_EQ(dirOf(c.path, c.windows), c.dir);
        EXPECT_EQ(fileNameOf(c.path, c.windows), c.name);
        EXPECT_EQ(besidePath(c.path, "X.MB", c.windows), c.beside);
    }
    // The platform's own rules by default.
    EXPECT_EQ(dirOf("a\\b.db"), kWindowsPaths ? "a" : ".");
}

TEST(Paths, StemsAndExtensions) {
    EXPECT_EQ(stemOf("C:\\a.b\\Fólk.DBF", true), "Fólk");
    EXPECT_EQ(extensionOf("C:\\a.b\\Fólk.DBF", true), ".DBF");
    // The dot in the folder "a.b" must not be taken for the start of an extension.
    EXPECT_EQ(extensionOf("C:\\a.b\\noext", true), "");
    // A leading dot belongs to the name, so ".hidden" has no extension.
    EXPECT_EQ(extensionOf("dir/.hidden", false), "");
    // Only the last dot divides the name, leaving "t.tar" as the stem and ".gz" as the extension.
    EXPECT_EQ(stemOf("dir/t.tar.gz", false), "t.tar");
}

TEST(Paths, PlainFileNamesStayInTheirFolder) {
    struct Case {
        const char* name;
        bool posix, windows;
    } cases[] = {
        {"T.DB", true, true},         {"fólk.dbf", true, true},
        {"", false, false},           {".", false, false},
        {"..", false, false},         {"../T.DB", false, false},
        {"a/b", false, false},        {"a\\b", true, false},
        {"C:T.DB", true, false},       // drive C's current folder on Windows
        {"T.DB:stream", true, false},  // an alternate data stream on Windows
    };
    for (const auto& c : cases) {
        // Each name is tried under both rule sets, as "a\b" is a single name on POSIX but a folder
        // and a file on Windows.
        EXPECT_EQ(isPlainFileName(c.name, false), c.posix) << c.name;
        EXPECT_EQ(isPlainFileName(c.name, true), c.windows) << c.name;
    }
}
