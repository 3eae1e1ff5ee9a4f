/*
 * Implements the engine's file and file system interfaces with POSIX system calls.
 * systemFileSystem() hands out the one PosixFileSystem, whose Open and Create wrap a fresh
 * descriptor in a PosixFile that owns it until destruction. Reads and writes carry their own
 * offsets, so no file position is shared between calls. Failed calls mostly become an Error
 * through ioError, which reads errno. Written data is durable only after Sync, and a created or
 * renamed name only after SyncDir on its folder.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/Path.h"

namespace torvek::io {

namespace {

// A failed system call, told with the system's reason; a file someone else holds is Busy.
Error ioError(const std::string& what, const std::string& path) {
    // Saved first, since building the message below may itself change errno.
    const int e = errno;
    const bool busy = e == EBUSY || e == ETXTBSY || e == EAGAIN || e == EWOULDBLOCK;
    return Error(busy ? ErrorKind::Busy : ErrorKind::IO,
                 what + " " + path + ": " + std::strerror(e), path);
}

class PosixFile final : public RandomRWFile {
  public:
    PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Closing the descriptor also lets go of a lock taken by TryLock.
    ~PosixFile() override { ::close(fd_); }

    // Loops because pread may return fewer bytes than asked. A count below n means the file ended:
    // with 100 bytes, off 90 and n 20, the first pass gets 10, the next gets 0, and 10 is
    // returned.
    size_t Read(uint64_t off, size_t n, void* buf) override {
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done,
                                static_cast<off_t>(off + done));
            if (r < 0) {
                // A signal came before any byte was moved, so the same range is simply tried
                // again.
                if (errno == EINTR) continue;
                throw ioError("Cannot read", path_);
            }
            if (r == 0) break;
            done += static_cast<size_t>(r);
        }
        return done;
    }
    // Returns only when all n bytes are handed over. If it throws, an earlier part of the range
    // may already be written. Writing past the end grows the file, and a gap reads as zeros.
    void Write(uint64_t off, const void* buf, size_t n) override {
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done,
                                 static_cast<off_t>(off + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                throw ioError("Cannot write", path_);
            }
            done += static_cast<size_t>(r);
        }
    }
    void Truncate(uint64_t size) override {
        // Sets the length either way: a larger size extends the file with zeros.
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
            throw ioError("Cannot truncate", path_);
    }
    void Sync() override {
        // The contents and what reading them needs (the size): the times can wait.
#if defined(__linux__)
        if (::fdatasync(fd_) != 0) throw ioError("Cannot sync", path_);
#else
        if (::fsync(fd_) != 0) throw ioError("Cannot sync", path_);
#endif
    }
    uint64_t Size() override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) throw ioError("Cannot stat", path_);
        return static_cast<uint64_t>(st.st_size);
    }
    const std::string& Path() const override { return path_; }
    bool TryLock(bool exclusive) override {
        // Open-file-description locks: they belong to this open file, so a second open of
        // the same table in this process conflicts as another program would.
        struct flock fl {};
        fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
        fl.l_whence = SEEK_SET;
        // Start 0 with length 0 covers the whole file, however far it grows later.
        fl.l_start = 0;
        fl.l_len = 0;
        // Does not wait. A lock already held through this descriptor is converted to the new kind.
        // An exclusive lock needs a descriptor opened for writing; without one the call fails and
        // this throws.
        if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
        if (errno == EACCES || errno == EAGAIN) return false;
        throw ioError("Cannot lock", path_);
    }

  private:
    int fd_;
    std::string path_;
};

class PosixFileSystem final : public FileSystem {
  public:
    std::unique_ptr<RandomRWFile> Open(const std::string& path, bool writable) override {
        int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) throw ioError("Cannot open", path);
        struct stat st;
        // A folder can be opened read-only, so the kind is checked here, on the descriptor itself
        // rather than by looking the path up again.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw Error(ErrorKind::NotSupported, "Cannot open " + path + ": not a regular file",
                        path);
        }
        return std::make_unique<PosixFile>(fd, path);
    }
    std::unique_ptr<RandomRWFile> Create(const std::string& path) override {
        // A file already at the path is emptied. The mode 0644 is further limited by the process's
        // umask.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw ioError("Cannot create", path);
        return std::make_unique<PosixFile>(fd, path);
    }
    bool Exists(const std::string& path) override {
        struct stat st;
        // Follows symbolic links and counts folders too. Any failure of stat, not just a missing
        // name, gives false.
        return ::stat(path.c_str(), &st) == 0;
    }
    bool IsWritable(const std::string& path) override {
        // A file whose write bits are all off was made read-only on purpose: that holds for
        // root too, who may write anything. The folder must take the journal beside it.
        struct stat st;
        // For example, mode 0444 & 0222 is 0, so the answer is false; 0644 leaves 0200 and the
        // checks go on.
        if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return false;
        if (::access(path.c_str(), W_OK) != 0) return false;
        // For a bare file name dirOf gives ".", so the current folder is tested.
        return ::access(dirOf(path).c_str(), W_OK) == 0;
    }
    void Remove(const std::string& path) override {
        // A file that is already gone counts as removed, so removing twice is no error.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw ioError("Cannot remove", path);
    }
    void Rename(const std::string& from, const std::string& to) override {
        // Replaces a file already at the new name in one step, so other programs find either the
        // old file or the new one there.
        if (::rename(from.c_str(), to.c_str()) != 0) throw ioError("Cannot rename", from);
    }
    std::vector<std::string> List(const std::string& dir) override {
        std::vector<std::string> names;
        std::error_code ec;
        // A folder that cannot be opened gives an empty list rather than an error. Names come
        // without their folder and in no set order.
        for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec))
            if (e.is_regular_file(ec)) names.push_back(e.path().filename().string());
        return names;
    }
    void SyncDir(const std::string& dir) override {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw ioError("Cannot open folder", dir);
        // Syncing the folder puts its entries on disk; syncing a file alone need not make its name
        // last.
        int rc = ::fsync(fd);
        ::close(fd);
        if (rc != 0) throw ioError("Cannot sync folder", dir);
    }
};

}  // namespace

// Built on the first call and shared by all callers; it holds no state of its own.
FileSystem& systemFileSystem() {
    static PosixFileSystem fs;
    return fs;
}

}  // namespace torvek::io
