// Whole-file locks: a second open of a table, in this process or another, sees the first.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/io/File.h"
#include "engine/io/MemFileSystem.h"

using namespace torvek::io;

namespace {

// Walks one file through shared, refused, upgraded and released locks using three handles, so both
// file systems must give the same answers. Both callers create the file first.
void checkLocks(FileSystem& fs, const std::string& path) {
    auto a = fs.Open(path, true);
    auto b = fs.Open(path, false);
    EXPECT_TRUE(a->TryLock(false));
    EXPECT_TRUE(b->TryLock(false));  // two readers
    EXPECT_FALSE(a->TryLock(true));  // not while another reads
    b.reset();                       // closing releases
    // The handle still has its shared lock from the first step, so this is an upgrade in place,
    // possible once no other reader is left.
    EXPECT_TRUE(a->TryLock(true));
    // Opening succeeds despite the exclusive lock; only TryLock reports the conflict.
    auto c = fs.Open(path, true);
    EXPECT_FALSE(c->TryLock(false));
    EXPECT_FALSE(c->TryLock(true));
    a.reset();
    EXPECT_TRUE(c->TryLock(true));
}

}  // namespace

TEST(FileLocks, PosixFiles) {
    auto dir = std::filesystem::temp_directory_path() /
               ("torvek-lock-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "t.dbf").string();
    // The temporary stream closes at the end of this statement, before any lock is tried.
    std::ofstream(path) << "x";
    checkLocks(systemFileSystem(), path);

#ifndef _WIN32
    // Another process holding the lock.
    auto mine = systemFileSystem().Open(path, true);
    ASSERT_TRUE(mine->TryLock(true));
    pid_t pid = ::fork();
    if (pid == 0) {
        // A fresh open, not the inherited handle, makes this a competing one. Exit code 0 means
        // the lock was refused.
        auto theirs = systemFileSystem().Open(path, true);
        ::_exit(theirs->TryLock(false) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";
    mine.reset();
#endif
    std::filesystem::remove_all(dir);
}

TEST(FileLocks, MemoryFiles) {
    MemFileSystem fs;
    fs.Put("/t/a.db", {1, 2, 3});
    checkLocks(fs, "/t/a.db");
}
