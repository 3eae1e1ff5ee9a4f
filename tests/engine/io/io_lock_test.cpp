// Whole-file locks: a second open of a table, in this process or another, sees the first.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "engine/io/File.h"
#include "engine/io/MemFileSystem.h"
#include "tests/support/TempDir.h"

using namespace torvek::io;

namespace {

// Takes shared and exclusive whole-file locks from several handles and checks which requests are
// granted. The sequence here needs only the FileSystem interface, so it runs on real files and on
// files in memory. The real-file test then repeats the contest across a fork, and RecordLock asks
// the operating system directly for a one-byte lock, as a foreign program would. Locks belong to
// open handles, so resetting a pointer releases its lock, and the later expectations depend on the
// order of those resets.
void checkLocks(FileSystem& fs, const std::string& path) {
    auto a = fs.Open(path, true);
    auto b = fs.Open(path, false);
    EXPECT_TRUE(a->TryLock(false));
    EXPECT_TRUE(b->TryLock(false));  // two readers
    EXPECT_FALSE(a->TryLock(true));  // not while another reads
    b.reset();                       // closing releases
    // The handle still has its shared lock, so this is an upgrade in place, possible now that it
    // is the last reader.
    EXPECT_TRUE(a->TryLock(true));
    auto c = fs.Open(path, true);
    EXPECT_FALSE(c->TryLock(false));
    EXPECT_FALSE(c->TryLock(true));
    a.reset();
    EXPECT_TRUE(c->TryLock(true));
}

}  // namespace

TEST(FileLocks, SystemFiles) {
    testsupport::TempDir dir;
    const std::string path = dir.file("t.dbf");
    std::ofstream(path) << "x";
    checkLocks(systemFileSystem(), path);

#ifndef _WIN32
    // Another process holding the lock.
    auto mine = systemFileSystem().Open(path, true);
    ASSERT_TRUE(mine->TryLock(true));
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child opens the path afresh, since a descriptor inherited through fork refers to the
        // parent's own open file. Exit code 0 means the lock was refused. Leaving by _exit skips
        // the destructors of copied objects, the temporary folder's among them.
        auto theirs = systemFileSystem().Open(path, true);
        ::_exit(theirs->TryLock(false) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";
    mine.reset();
#endif
}

namespace {

// Another program's lock on one record of a table, as dBASE programs take it: one byte at
// a billion and the record's number, past the end of the file. Released when destroyed.
class RecordLock {
  public:
    explicit RecordLock(const std::string& path) {
        constexpr uint64_t kAt = 1'000'000'000 + 7;
#ifdef _WIN32
        const std::filesystem::path w(std::u8string(path.begin(), path.end()));
        h_ = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        OVERLAPPED ov{};
        // 1,000,000,007 is below 2^32, so the low half holds it all and OffsetHigh can stay zero.
        ov.Offset = static_cast<DWORD>(kAt);
        held_ = h_ != INVALID_HANDLE_VALUE &&
                ::LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
#else
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(kAt);
        fl.l_len = 1;
        // An open-file-description lock belongs to this descriptor, not to the process, so it
        // conflicts with other handles in the same test. The call needs l_pid to be zero, which
        // the braces above ensure.
        held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
#endif
    }
    ~RecordLock() {
#ifdef _WIN32
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
#else
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    bool held() const { return held_; }

  private:
#ifdef _WIN32
    HANDLE h_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool held_ = false;
};

}  // namespace

TEST(FileLocks, AnotherProgramsRecordLockKeepsWritersOut) {
    testsupport::TempDir dir;
    const std::string path = dir.file("t.dbf");
    std::ofstream(path, std::ios::binary) << "0123456789";
    {
        RecordLock theirs(path);
        ASSERT_TRUE(theirs.held());
        auto mine = systemFileSystem().Open(path, true);
        EXPECT_FALSE(mine->TryLock(true)) << "a writer went past another program's lock";
        std::string bytes(10, '\0');
        // The locked byte lies far beyond these ten, so the read does not touch it.
        EXPECT_EQ(mine->Read(0, 10, bytes.data()), 10u) << "reading is still allowed";
    }
    auto mine = systemFileSystem().Open(path, true);
    EXPECT_TRUE(mine->TryLock(true)) << "the lock is free once the other program lets go";
}

TEST(FileLocks, MemoryFiles) {
    MemFileSystem fs;
    fs.Put("/t/a.db", {1, 2, 3});
    checkLocks(fs, "/t/a.db");
}
