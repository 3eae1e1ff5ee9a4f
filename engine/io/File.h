#pragma once
// Every byte the engine reads or writes goes through these interfaces, so that tests can
// make the disk fail. systemFileSystem() is the real one.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace torvek::io {

class RandomRWFile {
  public:
    virtual ~RandomRWFile() = default;
    // Reads up to n bytes at off; returns the count read (less only at the end of the
    // file). Throws io::Error on an I/O error.
    virtual size_t Read(uint64_t off, size_t n, void* buf) = 0;
    virtual void Write(uint64_t off, const void* buf, size_t n) = 0;
    virtual void Truncate(uint64_t size) = 0;
    virtual void Sync() = 0;
    virtual uint64_t Size() = 0;
    virtual const std::string& Path() const = 0;
    // Takes a lock on the whole file for as long as this object lives: shared (others may
    // read-lock too) or exclusive. Returns false, without waiting, when another open file
    // (in this process or another) holds a conflicting lock.
    virtual bool TryLock(bool exclusive) = 0;

    // Reads exactly n bytes or throws CorruptTable naming the file ("file ends early").
    void ReadExact(uint64_t off, size_t n, void* buf);
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // Opens an existing file; writable=false opens it for reading only.
    virtual std::unique_ptr<RandomRWFile> Open(const std::string& path, bool writable) = 0;
    // Creates a file for reading and writing, emptying it if it exists.
    virtual std::unique_ptr<RandomRWFile> Create(const std::string& path) = 0;
    virtual bool Exists(const std::string& path) = 0;
    // True when the file exists and this process may change it in place: it is not marked
    // read-only and it and its folder (where the journal goes) can be written.
    virtual bool IsWritable(const std::string& path) = 0;
    virtual void Remove(const std::string& path) = 0;
    virtual void Rename(const std::string& from, const std::string& to) = 0;
    virtual void SyncDir(const std::string& dir) = 0;
    // The names of the files in a folder (not their paths).
    virtual std::vector<std::string> List(const std::string& dir) = 0;

    // Changes committed to a table through this file system object, counted per path:
    // `removals` are those that took records away. A table open twice in one program
    // (read-only beside a writer) learns from them what its files alone may not show.
    // The real file system is one object per process, so the count covers the process.
    struct ChangeCount {
        uint64_t changes = 0;
        uint64_t removals = 0;
    };
    ChangeCount changesTo(const std::string& path) const;
    ChangeCount countChange(const std::string& path, bool removal);

  private:
    mutable std::mutex countLock_;
    std::map<std::string, ChangeCount> counts_;
};

// The real file system: POSIX calls, or Win32 ones on Windows.
FileSystem& systemFileSystem();

// Finds a companion file beside `path` with the same base name and the extension `ext`
// (".DBT", ".MB", ...) in any case, as tables copied between systems carry mixed case.
// Returns an empty string when there is none.
std::string findCompanion(const std::string& path, const std::string& ext);
std::string findCompanion(FileSystem& fs, const std::string& path, const std::string& ext);

}  // namespace torvek::io
