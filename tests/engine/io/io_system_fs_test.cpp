// The real file system as the engine meets it on each system: names in Icelandic, reads
// beside a writer's lock, replacing by renaming, folders, read-only files and what its
// errors say.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "tests/support/TempDir.h"

using namespace torvek::io;

namespace {

// Runs the engine's file operations on real files in a temporary folder, and in places looks at
// the result through the standard library as an independent witness. Names are UTF-8 strings; the
// conversion here goes through u8string so that Windows does not read them in its own code page.
// Most tests create a file through a temporary handle, which closes at the end of the statement,
// before the next step opens, renames or queries the file.
std::filesystem::path u8(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// Sizes the buffer from the file first, then demands all of it, so a file that came up short would
// throw instead of giving a partial string.
std::string readAll(RandomRWFile& f) {
    std::string s(f.Size(), '\0');
    f.ReadExact(0, s.size(), s.data());
    return s;
}

}  // namespace

TEST(SystemFiles, IcelandicNamesRoundTrip) {
    testsupport::TempDir dir;
    FileSystem& fs = systemFileSystem();
    const std::string folder = dir.path().string() + "/Þjóðskrá öll";
    std::filesystem::create_directory(u8(folder));
    const std::string path = folder + "/Fólk á Íslandi.dbf";
    {
        auto f = fs.Create(path);
        f->Write(0, "abc", 3);
        f->Sync();
    }
    // Asked of the standard library, since a name garbled the same way by both Create and Exists
    // would go unnoticed by the engine's own check.
    EXPECT_TRUE(std::filesystem::exists(u8(path))) << "the file has the name asked for";
    EXPECT_TRUE(fs.Exists(path));
    EXPECT_EQ(fs.List(folder), std::vector<std::string>{"Fólk á Íslandi.dbf"});
    // The extension is asked for in capitals but the file has it in small letters; the answer must
    // be spelled as the file is on disk.
    EXPECT_EQ(findCompanion(fs, folder + "/Fólk á Íslandi.DB", ".DBF"), path);
    auto f = fs.Open(path, false);
    EXPECT_EQ(readAll(*f), "abc");
    EXPECT_EQ(f->Path(), path);
    fs.SyncDir(folder);
}

TEST(SystemFiles, ReadWriteTruncateAndSizes) {
    testsupport::TempDir dir;
    FileSystem& fs = systemFileSystem();
    auto f = fs.Create(dir.file("t.db"));
    f->Write(10, "xyz", 3);  // past the end: the gap reads as zeros
    EXPECT_EQ(f->Size(), 13u);
    EXPECT_EQ(readAll(*f), std::string(10, '\0') + "xyz");
    char buf[8];
    // Offset 11 of 13 bytes leaves two to read, and the count returned says so. Starting past the
    // end gives 0, not an error.
    EXPECT_EQ(f->Read(11, 8, buf), 2u) << "a read stops at the end";
    EXPECT_EQ(f->Read(100, 8, buf), 0u);
    f->Truncate(4);
    EXPECT_EQ(f->Size(), 4u);
    // Four bytes from offset 2 would need a size of 6, but only 4 remain. Where Read would return
    // a short count, ReadExact throws.
    EXPECT_THROW(f->ReadExact(2, 4, buf), torvek::CorruptTable);
    // A write larger than one system call takes.
    const std::string big(3 << 20, 'q');
    f->Write(1, big.data(), big.size());
    // The write began at offset 1, so the file is one byte longer than the data.
    EXPECT_EQ(f->Size(), big.size() + 1);
    std::string back(big.size(), '\0');
    EXPECT_EQ(f->Read(1, back.size(), back.data()), back.size());
    EXPECT_EQ(back, big);
}

TEST(SystemFiles, AWritersLockKeepsNoReaderOut) {
    // The lock says who may change a table; others still read it, as another program
    // showing the same table would.
    testsupport::TempDir dir;
    FileSystem& fs = systemFileSystem();
    const std::string path = dir.file("t.db");
    fs.Create(path)->Write(0, "0123456789", 10);
    auto writer = fs.Open(path, true);
    ASSERT_TRUE(writer->TryLock(true));
    writer->Write(0, "AB", 2);
    auto reader = fs.Open(path, false);
    EXPECT_FALSE(reader->TryLock(false));
    // The refused lock does not stop the read, and the writer's "AB" is visible through another
    // handle without a Sync.
    EXPECT_EQ(readAll(*reader), "AB23456789");
    // A plain stream knows nothing of the engine's locks, so this would fail if the lock barred
    // access to the data itself.
    std::ifstream plain(u8(path), std::ios::binary);
    std::string seen((std::istreambuf_iterator<char>(plain)), {});
    EXPECT_EQ(seen, "AB23456789");
}

TEST(SystemFiles, RenameReplacesAndRemoveForgets) {
    testsupport::TempDir dir;
    FileSystem& fs = systemFileSystem();
    const std::string a = dir.file("a.tmp"), b = dir.file("b.db");
    fs.Create(a)->Write(0, "new", 3);
    // The old content is one byte longer than the new, so a leftover "!" would show that the file
    // was overwritten in place and not replaced.
    fs.Create(b)->Write(0, "old!", 4);
    fs.Rename(a, b);
    EXPECT_FALSE(fs.Exists(a));
    EXPECT_EQ(readAll(*fs.Open(b, false)), "new");
    fs.Remove(b);
    EXPECT_FALSE(fs.Exists(b));
    EXPECT_NO_THROW(fs.Remove(b)) << "removing what is gone is no error";
}

TEST(SystemFiles, ErrorsNameTheFileAndTheirKind) {
    testsupport::TempDir dir;
    FileSystem& fs = systemFileSystem();
    const std::string missing = dir.file("nowhere.db");
    try {
        fs.Open(missing, false);
        FAIL() << "a missing file opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::IO);
        EXPECT_EQ(e.file(), missing);
        EXPECT_NE(std::string(e.what()).find("Cannot open " + missing + ": "), std::string::npos)
            << e.what();
    }
    try {
        // POSIX lets a folder be opened for reading, so the refusal cannot be left to the system's
        // open call there.
        fs.Open(dir.path().string(), false);
        FAIL() << "a folder opened as a table";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::NotSupported) << e.what();
    }
    EXPECT_THROW(fs.SyncDir(dir.file("no-such-folder")), Error);
    // Unlike Remove, a rename whose source is missing is an error.
    EXPECT_THROW(fs.Rename(missing, dir.file("other.db")), Error);
}

TEST(SystemFiles, ReadOnlyFilesAreNotWritable) {
    testsupport::TempDir dir;
    FileSystem& fs = systemFileSystem();
    const std::string path = dir.file("t.db");
    fs.Create(path)->Write(0, "x", 1);
    EXPECT_TRUE(fs.IsWritable(path));
    // A missing file is answered with false, not with an exception.
    EXPECT_FALSE(fs.IsWritable(dir.file("missing.db")));
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_FALSE(fs.IsWritable(path));
    EXPECT_EQ(fs.List(dir.path().string()), std::vector<std::string>{"t.db"})
        << "asking leaves nothing behind in the folder";
    // Write permission is given back because Windows refuses to delete a read-only file, which
    // would get in the way of clearing the folder.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}
