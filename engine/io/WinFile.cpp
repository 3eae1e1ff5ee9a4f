// The real file system on Windows. Paths arrive as UTF-8 and go to the wide Win32 calls as
// UTF-16, so that every name a user can give a table opens. Files are shared for reading,
// writing and deleting with other programs, as on POSIX systems; the engine's locks say who
// may change a table.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/Path.h"

namespace torvek::io {

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                        static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        throw Error(ErrorKind::IO, "Cannot use the path " + s + ": it is not valid UTF-8", s);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                          w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w, size_t len) {
    if (len == 0) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
    return s;
}

// The wide form of a path for the Win32 calls. Long paths take the "\\?\" form, which
// lifts the 260-character limit; that form is taken literally, so it is made from the
// full, normalised path.
std::wstring winPath(const std::string& path) {
    std::wstring w = widen(path.empty() ? std::string(".") : path);
    if (w.size() < 240 || w.rfind(L"\\\\?\\", 0) == 0) return w;
    const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return w;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A failed Win32 call, told with the system's reason; a file someone else holds is Busy.
Error winError(const std::string& what, const std::string& path, DWORD e = ::GetLastError()) {
    const bool busy = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, e, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = n > 0 && text ? narrow(text, n) : "error " + std::to_string(e);
    if (text) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return Error(busy ? ErrorKind::Busy : ErrorKind::IO, what + " " + path + ": " + reason, path);
}

// Windows byte-range locks are mandatory: reads and writes of locked bytes through other
// handles fail. The lock is therefore taken on a range far past the end of any table, so
// that it says who may change the table (as the POSIX lock does) without keeping readers
// out of its bytes.
constexpr uint64_t kLockOffset = uint64_t{1} << 62;
constexpr DWORD kLockLength = 1;
// Other programs lock the records or the header they change, each at offsets of its own
// below that. A writer looks for such locks, as the POSIX lock over the whole file meets
// them, with a shared lock over everything below its own that it lets go at once: it
// keeps no reader out, and meets only the locks of a program that is changing the table.
constexpr uint64_t kOthersLength = kLockOffset;

class WinFile final : public RandomRWFile {
  public:
    WinFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    ~WinFile() override {
        if (lock_ != Lock::None) unlock();
        ::CloseHandle(h_);
    }

    size_t Read(uint64_t off, size_t n, void* buf) override {
        size_t done = 0;
        while (done < n) {
            const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
            OVERLAPPED ov = at(off + done);
            DWORD got = 0;
            if (!::ReadFile(h_, static_cast<char*>(buf) + done, want, &got, &ov)) {
                const DWORD e = ::GetLastError();
                if (e == ERROR_HANDLE_EOF) break;
                throw winError("Cannot read", path_, e);
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }
    void Write(uint64_t off, const void* buf, size_t n) override {
        size_t done = 0;
        while (done < n) {
            const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
            OVERLAPPED ov = at(off + done);
            DWORD put = 0;
            if (!::WriteFile(h_, static_cast<const char*>(buf) + done, want, &put, &ov))
                throw winError("Cannot write", path_);
            if (put == 0) throw winError("Cannot write", path_, ERROR_WRITE_FAULT);
            done += put;
        }
    }
    void Truncate(uint64_t size) override {
        FILE_END_OF_FILE_INFO info{};
        info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        if (!::SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info))
            throw winError("Cannot truncate", path_);
    }
    void Sync() override {
        if (!::FlushFileBuffers(h_)) throw winError("Cannot sync", path_);
    }
    uint64_t Size() override {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(h_, &size)) throw winError("Cannot stat", path_);
        return static_cast<uint64_t>(size.QuadPart);
    }
    const std::string& Path() const override { return path_; }
    bool TryLock(bool exclusive) override {
        // A lock belongs to this handle: a second open of the same table in this process
        // conflicts as another program would. Windows cannot change a lock's kind in place,
        // so a change lets go of the lock held and takes the other, keeping the first when
        // the other cannot be had.
        const Lock want = exclusive ? Lock::Exclusive : Lock::Shared;
        if (lock_ == want) return true;
        const Lock held = lock_;
        if (held != Lock::None) unlock();
        if (lockAs(want)) {
            if (want == Lock::Shared || othersLockNothing()) return true;
            unlock();
        }
        if (held != Lock::None) lockAs(held);
        return false;
    }

  private:
    enum class Lock { None, Shared, Exclusive };

    bool lockAs(Lock kind) {
        OVERLAPPED ov = at(kLockOffset);
        const DWORD flags =
            LOCKFILE_FAIL_IMMEDIATELY | (kind == Lock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        if (::LockFileEx(h_, flags, 0, kLockLength, 0, &ov)) {
            lock_ = kind;
            return true;
        }
        const DWORD e = ::GetLastError();
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return false;
        throw winError("Cannot lock", path_, e);
    }
    bool othersLockNothing() {
        OVERLAPPED ov = at(0);
        const DWORD low = static_cast<DWORD>(kOthersLength & 0xFFFFFFFFu);
        const DWORD high = static_cast<DWORD>(kOthersLength >> 32);
        if (!::LockFileEx(h_, LOCKFILE_FAIL_IMMEDIATELY, 0, low, high, &ov)) return false;
        ::UnlockFileEx(h_, 0, low, high, &ov);
        return true;
    }
    void unlock() {
        OVERLAPPED ov = at(kLockOffset);
        ::UnlockFileEx(h_, 0, kLockLength, 0, &ov);
        lock_ = Lock::None;
    }
    static OVERLAPPED at(uint64_t off) {
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(off & 0xFFFFFFFFu);
        ov.OffsetHigh = static_cast<DWORD>(off >> 32);
        return ov;
    }

    HANDLE h_;
    std::string path_;
    Lock lock_ = Lock::None;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WinFileSystem final : public FileSystem {
  public:
    std::unique_ptr<RandomRWFile> Open(const std::string& path, bool writable) override {
        const std::wstring w = winPath(path);
        const DWORD attrs = ::GetFileAttributesW(w.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            throw Error(ErrorKind::NotSupported, "Cannot open " + path + ": not a regular file",
                        path);
        HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ | (writable ? GENERIC_WRITE : 0),
                                 kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) throw winError("Cannot open", path);
        if (::GetFileType(h) != FILE_TYPE_DISK) {
            ::CloseHandle(h);
            throw Error(ErrorKind::NotSupported, "Cannot open " + path + ": not a regular file",
                        path);
        }
        return std::make_unique<WinFile>(h, path);
    }
    std::unique_ptr<RandomRWFile> Create(const std::string& path) override {
        HANDLE h = ::CreateFileW(winPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) throw winError("Cannot create", path);
        return std::make_unique<WinFile>(h, path);
    }
    bool Exists(const std::string& path) override {
        return ::GetFileAttributesW(winPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    bool IsWritable(const std::string& path) override {
        // The read-only attribute says the file was made read-only on purpose; the rights
        // are what opening it for writing finds. The folder must take the journal beside
        // it: a probe file, removed by the system when its handle closes, shows that.
        const std::wstring w = winPath(path);
        const DWORD attrs = ::GetFileAttributesW(w.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES ||
            (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
            return false;
        HANDLE h = ::CreateFileW(w.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(h);
        static std::atomic<unsigned> probes{0};
        const std::string probe =
            besidePath(path, ".torvek-probe-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(probes++));
        h = ::CreateFileW(
            winPath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(h);
        return true;
    }
    void Remove(const std::string& path) override {
        if (!::DeleteFileW(winPath(path).c_str())) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
                throw winError("Cannot remove", path, e);
        }
    }
    void Rename(const std::string& from, const std::string& to) override {
        // As rename() does on POSIX systems: a file already at `to` is replaced, and the
        // new name is on disk before this returns.
        if (!::MoveFileExW(winPath(from).c_str(), winPath(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw winError("Cannot rename", from);
    }
    std::vector<std::string> List(const std::string& dir) override {
        std::vector<std::string> names;
        std::string pattern = dir.empty() ? std::string(".") : dir;
        if (!isPathSeparator(pattern.back()) && pattern.back() != ':') pattern += '\\';
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileExW(winPath(pattern + "*").c_str(), FindExInfoBasic, &fd,
                                      FindExSearchNameMatch, nullptr, 0);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(narrow(fd.cFileName, wcslen(fd.cFileName)));
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
        return names;
    }
    void SyncDir(const std::string& dir) override {
        // NTFS keeps names in its own journal, so a new name survives a crash without a
        // folder sync; where the volume lets a folder be flushed it is, as on POSIX.
        HANDLE h = ::CreateFileW(winPath(dir).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
                throw winError("Cannot open folder", dir, e);
            return;  // no right to flush the folder itself
        }
        ::FlushFileBuffers(h);
        ::CloseHandle(h);
    }
};

}  // namespace

FileSystem& systemFileSystem() {
    static WinFileSystem fs;
    return fs;
}

}  // namespace torvek::io
