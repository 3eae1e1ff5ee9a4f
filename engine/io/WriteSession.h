#pragma once
// The rules every change to a table follows, whatever its format. A table format opens
// its files through a WriteSession, asks it for a journalled change, and gives the change
// back to be committed; the format itself only decides which bytes to write.
//
// Invariants
//  1. The table file, and every companion opened through the session (memo, blob, index
//     files), is open for writing only while this session holds an exclusive lock on it.
//     A session that cannot lock the table file is read-only and says why.
//  2. A journal a crash left beside the table is played back before any byte of the
//     table is read, by whoever can take the exclusive lock, read-only opens included:
//     nobody ever reads half a change. When it cannot be played back on disk (the file is
//     not writable, another program holds it, a file it names cannot be written), the
//     session is read-only and shows the files as the playback would leave them, through
//     fs(): the journal's original bytes over the files' own, nothing written; it notes
//     this and says why in lockReason(). A journal that cannot be read at all (damaged,
//     naming a file outside the folder, an I/O error) stops the open with a message
//     saying so: what the files hold may be half a change.
//  3. Every change is all or nothing: writes are collected in a Journal::Change and
//     committed as one (see Journal.h). Nothing reaches the files outside a commit.
//  4. begin() starts a change only when the files are still as this session last saw
//     them (the watched head bytes and the size of each watched file, and the count of
//     changes made through other sessions on the same file system). Otherwise the change
//     is refused with one message and the format reads the table again.
//  5. A commit that fails leaves the session broken: every later call fails with the
//     same message until the table is opened again, and the journal is left for the
//     next open to play back. Any exception breaks it, not only I/O errors. A format
//     that finds the files changed in a way it cannot follow breaks it too (markBroken).
//  6. Closing a session that is not broken removes its journal.
//
// States (checkState() holds each one's invariants at every entry)
//
//      open --(no lock / read-only asked / journal unplayable)--> read-only
//        |                                                          ^
//        | lock taken                                               | dropWriteAccess()
//        v                                                          |
//     writable --------------------------------------------------->-+
//       |   ^
//  begin()  | commit() succeeded, or the change was dropped before its commit
//       v   |
//     change in progress --(commit() failed)--> broken (until closed)
//
//     read-only, writable, change in progress --(markBroken())--> broken
//
// A change knows the session that began it: commit() refuses one of another session and
// one already committed; begin() refuses a second change while one is in progress, and
// dropWriteAccess() is refused while a change is in progress or the session is broken.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/Journal.h"

namespace torvek::io {

class RolledBackFileSystem;

class WriteSession final : private Journal::Owner {
  public:
    // `inUse` says, when it returns a non-empty text, that another program is using the
    // table by a means of its own (lock files of another program) even though the table
    // file itself could be locked.
    WriteSession(FileSystem& fs, std::string tablePath, bool wantWrite,
                 const std::function<std::string()>& inUse = {});
    ~WriteSession();
    WriteSession(const WriteSession&) = delete;
    WriteSession& operator=(const WriteSession&) = delete;

    enum class State { ReadOnly, Writable, Changing, Broken };
    State state() const { return state_; }

    // The files as the session shows them: the file system the table was opened with, or
    // over it the files as a journal that could not be played back would leave them.
    // Every file of the table is read through it.
    FileSystem& fs() const;
    const std::string& path() const { return path_; }
    RandomRWFile& file() const { return *file_; }
    // The session holds the table's lock and may change it (it has not dropped it).
    bool writable() const { return journal_ != nullptr; }
    // Why the table cannot be written: the table file could not be opened for writing
    // (empty when it was, or when nobody asked for writing), or a journal could not be
    // played back (then also for a read-only open).
    const std::string& lockReason() const { return lockReason_; }
    // What the open did that the user should know (a change undone, or not).
    const std::vector<std::string>& notes() const { return notes_; }
    // True when the files are shown as a journal that could not be played back leaves them.
    bool rolledBackInMemory() const { return view_ != nullptr; }

    // Opens a companion file in the session's mode: for writing under an exclusive lock
    // when the session is writable and the file can be taken, else for reading. `refused`
    // says why it could not be taken for writing; No when it was, or when the session is
    // read-only.
    enum class Refused { No, NotWritable, CannotOpen, InUse };
    std::unique_ptr<RandomRWFile> openCompanion(const std::string& path, Refused& refused);
    // "is not writable", "could not be opened for writing", "is in use by another program"
    static std::string describe(Refused refused);

    // Nothing will be written after all: the table file is opened again for reading, so
    // that its lock no longer keeps others out. Companions are the caller's to reopen.
    // Refused while a change is in progress or the session is broken.
    void dropWriteAccess();

    // --- what others change ----------------------------------------------------------
    // Remembers the first `headBytes` bytes and the size of `f` as they are now; they
    // are compared before every change.
    void watch(RandomRWFile& f, size_t headBytes);
    // Reads the watched files again and remembers them as they are now.
    void rememberFiles();
    // True when a watched file's head or size differs from what was remembered, a change
    // was made through another session on the same file, or the journal a session shown
    // rolled back in memory follows has changed (followJournal).
    bool changedOnDisk();
    // For a session shown rolled back in memory: when the journal changed (another
    // program finished or began a change), shows what it now undoes and returns true.
    bool followJournal();
    // Changes made through sessions on this file system to this table: `removals` counts
    // those that took records away. A format whose files do not show every change (a
    // record rewritten in place on the same day) learns from them what to read again.
    using Stamp = FileSystem::ChangeCount;
    Stamp stampNow() const;
    const Stamp& stamp() const { return stamp_; }
    // The message of a change refused because others changed the files.
    static const char* const kChangedByOthers;
    // Why a table another program holds cannot be written.
    static const char* const kInUse;
    // Why a read-only session cannot begin a change.
    static const char* const kReadOnly;

    // --- changing ----------------------------------------------------------------------
    // Throws the broken message, if the session is broken.
    void checkUsable() const;
    const std::string& broken() const { return broken_; }
    // Breaks the session for a reason found outside a commit (the files changed under it
    // in a way the format cannot follow).
    void markBroken(const std::string& why);
    // Starts a change. Throws when the session is broken or read-only, or a change is in
    // progress; fails with kChangedByOthers, after `reread` has let the format read the
    // table again, when the files changed since they were last seen.
    Journal::Change begin(const std::function<void()>& reread);
    // Commits the change begun last by this session. On success the watched files are
    // remembered as the change left them, and the change is counted (`removal`: it took
    // records away). On any failure of the commit the session is broken and the failure is
    // thrown as io::Error with the broken message. A change of another session, or one
    // already committed, is refused and breaks nothing.
    void commit(Journal::Change& change, bool removal = false);

  private:
    struct Watched {
        RandomRWFile* file = nullptr;
        size_t want = 0;
        std::vector<uint8_t> head;
        uint64_t size = 0;
    };
    void recover(std::unique_ptr<RandomRWFile>& locked, std::string& unplayed);
    void rollBackInMemory(const std::string& why);
    void began(const Journal::Change& change) override;
    void released(const Journal::Change& change) noexcept override;
    // Throws std::logic_error when the state's invariants do not hold.
    void checkState() const;

    FileSystem& fs_;
    std::string path_;
    State state_ = State::ReadOnly;
    std::unique_ptr<RolledBackFileSystem> view_;
    std::unique_ptr<RandomRWFile> file_;
    std::string lockReason_;
    std::vector<std::string> notes_;
    std::unique_ptr<Journal> journal_;
    const Journal::Change* current_ = nullptr;  // the change in progress
    std::vector<Watched> watched_;
    Stamp stamp_;
    std::string broken_;
};

}  // namespace torvek::io
