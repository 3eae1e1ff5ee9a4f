#include "engine/io/WriteSession.h"

#include <optional>
#include <stdexcept>

#include "engine/io/Error.h"
#include "engine/io/RolledBack.h"

namespace torvek::io {

const char* const WriteSession::kChangedByOthers =
    "Another program changed the table after it was read; the table has been read again and "
    "this change was not made";

const char* const WriteSession::kInUse = "the table is in use by another program";

const char* const WriteSession::kReadOnly = "The table is read-only";

namespace {

const char* const kUndone = "A change that was cut off was undone when the table was opened";

}  // namespace

FileSystem::ChangeCount FileSystem::changesTo(const std::string& path) const {
    std::lock_guard<std::mutex> hold(countLock_);
    auto it = counts_.find(path);
    return it == counts_.end() ? ChangeCount{} : it->second;
}

FileSystem::ChangeCount FileSystem::countChange(const std::string& path, bool removal) {
    std::lock_guard<std::mutex> hold(countLock_);
    ChangeCount& c = counts_[path];
    ++c.changes;
    if (removal) ++c.removals;
    return c;
}

WriteSession::WriteSession(FileSystem& fs, std::string tablePath, bool wantWrite,
                           const std::function<std::string()>& inUse)
    : fs_(fs), path_(std::move(tablePath)) {
    std::unique_ptr<RandomRWFile> locked;
    // A journal may be played back by a read-only open too, so the lock is tried whenever
    // there is one, and kept only when writing was asked for.
    const std::string journalPath = path_ + "-journal";
    const bool journalLeft = fs_.Exists(journalPath);
    std::string noLock;  // why the lock was not taken
    if ((wantWrite || journalLeft) && fs_.IsWritable(path_)) {
        try {
            locked = fs_.Open(path_, true);
        } catch (const io::Error&) {
            // Said to be writable, yet refused (a read-only mount, say): it is read instead.
            noLock = "the file cannot be opened for writing";
        }
        if (locked && !locked->TryLock(true)) {
            locked.reset();
            noLock = kInUse;
        }
        if (locked && inUse) {
            noLock = inUse();
            if (!noLock.empty()) locked.reset();
        }
    } else {
        noLock = "the file is not writable";
    }
    if (journalLeft) {
        std::string unplayed = locked ? std::string() : noLock;
        if (locked) recover(locked, unplayed);
        if (!unplayed.empty()) rollBackInMemory(unplayed);
    }
    if (locked && wantWrite) {
        file_ = std::move(locked);
        journal_ = std::make_unique<Journal>(fs_, journalPath);
        state_ = State::Writable;
    } else {
        locked.reset();
        file_ = this->fs().Open(path_, false);
        if (wantWrite && lockReason_.empty()) lockReason_ = noLock;
        state_ = State::ReadOnly;
    }
    stamp_ = fs_.changesTo(path_);
    checkState();
}

// Only the holder of the exclusive lock plays a journal back: nobody else is in the middle
// of a change then. Until it is played back the files may hold half a change.
void WriteSession::recover(std::unique_ptr<RandomRWFile>& locked, std::string& unplayed) {
    try {
        if (Journal::Recover(fs_, path_ + "-journal")) notes_.push_back(kUndone);
    } catch (const io::Error& e) {
        // The journal is left as it is: it may still set the table right once whatever
        // stopped it is mended. Part of it may have been played back: playing it back
        // again, here in memory or later on disk, gives the same bytes.
        unplayed = e.what();
        locked.reset();
    }
}

// The journal is whole but cannot be played back on disk: the table is shown as the
// playback would leave it, read-only. One that cannot be read leaves nothing sound to show.
void WriteSession::rollBackInMemory(const std::string& why) {
    const std::string journalPath = path_ + "-journal";
    std::optional<std::vector<Journal::BeforeImage>> images;
    try {
        images = Journal::ReadBeforeImages(fs_, journalPath);
    } catch (const io::Error& e) {
        throw Error(e.kind(),
                    path_ +
                        ": a change to the table was cut off, and its journal cannot be "
                        "read (" +
                        e.what() +
                        "); the table is not opened, as its files may hold half of that change",
                    journalPath);
    }
    // Never finished, or cleared once done: the files do not hold its change.
    if (!images) return;
    view_ = std::make_unique<RolledBackFileSystem>(fs_, journalPath, std::move(*images));
    notes_.push_back("A change that was cut off could not be undone on disk (" + why +
                     "); the table is shown as it was before that change");
    lockReason_ = "the journal of a change that was cut off could not be played back (" + why + ")";
}

WriteSession::~WriteSession() {
    // After a failed write the journal may be all that can undo it: the next open plays it
    // back. Otherwise it is removed; leaving a cleared one behind would be harmless.
    if (journal_ && broken_.empty()) {
        try {
            journal_->Discard();
        } catch (...) {
            // A destructor does not throw; what is left is played back or ignored later.
        }
    }
}

FileSystem& WriteSession::fs() const {
    if (view_) return *view_;
    return fs_;
}

void WriteSession::checkState() const {
    auto require = [this](bool holds, const char* what) {
        if (!holds)
            throw std::logic_error("write session of " + path_ + ": " + what + " in state " +
                                   std::to_string(static_cast<int>(state_)));
    };
    require(file_ != nullptr, "no table file");
    require(!view_ || !journal_, "a table shown rolled back in memory holds write access");
    switch (state_) {
        case State::ReadOnly:
            require(!journal_ && !current_ && broken_.empty(), "read-only with write access");
            break;
        case State::Writable:
            require(journal_ && !current_ && broken_.empty(), "writable without its journal");
            break;
        case State::Changing:
            require(journal_ && current_ && broken_.empty(), "changing without a change");
            break;
        case State::Broken: require(!broken_.empty(), "broken without a message"); break;
    }
}

std::unique_ptr<RandomRWFile> WriteSession::openCompanion(const std::string& path,
                                                          Refused& refused) {
    checkState();
    refused = Refused::No;
    if (state_ == State::Writable) {
        std::unique_ptr<RandomRWFile> f;
        if (!fs_.IsWritable(path)) {
            refused = Refused::NotWritable;
        } else {
            try {
                f = fs_.Open(path, true);
            } catch (const io::Error&) {
                refused = Refused::CannotOpen;
            }
            if (f && !f->TryLock(true)) {
                f.reset();
                refused = Refused::InUse;
            }
        }
        if (f) return f;
    }
    return fs().Open(path, false);
}

std::string WriteSession::describe(Refused refused) {
    switch (refused) {
        case Refused::No: return {};
        case Refused::NotWritable: return "is not writable";
        case Refused::CannotOpen: return "could not be opened for writing";
        case Refused::InUse: return "is in use by another program";
    }
    return {};
}

void WriteSession::dropWriteAccess() {
    checkState();
    checkUsable();
    if (state_ == State::Changing)
        throw Error(ErrorKind::Refused, "Write access cannot be given up while a change is made",
                    path_);
    if (state_ != State::Writable) return;
    auto reopened = fs_.Open(path_, false);
    for (auto& w : watched_)
        if (w.file == file_.get()) w.file = reopened.get();
    file_ = std::move(reopened);
    journal_->Discard();
    journal_.reset();
    state_ = State::ReadOnly;
    checkState();
}

void WriteSession::watch(RandomRWFile& f, size_t headBytes) {
    checkState();
    Watched w;
    w.file = &f;
    w.want = headBytes;
    w.head.resize(headBytes);
    w.head.resize(f.Read(0, headBytes, w.head.data()));
    w.size = f.Size();
    for (auto& old : watched_) {
        if (old.file == &f) {
            old = std::move(w);
            return;
        }
    }
    watched_.push_back(std::move(w));
}

void WriteSession::rememberFiles() {
    checkState();
    for (auto& w : watched_) {
        w.head.resize(w.want);
        w.head.resize(w.file->Read(0, w.want, w.head.data()));
        w.size = w.file->Size();
    }
    stamp_ = fs_.changesTo(path_);
}

bool WriteSession::changedOnDisk() {
    checkState();
    bool changed = followJournal();
    const Stamp now = fs_.changesTo(path_);
    if (now.changes != stamp_.changes) changed = true;
    std::vector<uint8_t> head;
    for (auto& w : watched_) {
        if (changed) break;
        head.resize(w.want);
        head.resize(w.file->Read(0, head.size(), head.data()));
        if (head != w.head || w.file->Size() != w.size) changed = true;
    }
    return changed;
}

bool WriteSession::followJournal() {
    checkState();
    if (!view_) return false;
    try {
        return view_->followJournal();
    } catch (const io::Error& e) {
        markBroken(std::string("The journal of a change that was cut off can no longer be read (") +
                   e.what() + "); close the table and open it again");
        throw Error(e.kind(), broken_, e.file(), e.offset());
    }
}

WriteSession::Stamp WriteSession::stampNow() const {
    checkState();
    return fs_.changesTo(path_);
}

void WriteSession::markBroken(const std::string& why) {
    checkState();
    broken_ = why.empty() ? std::string("The table can no longer be used; close it") : why;
    state_ = State::Broken;
    checkState();
}

void WriteSession::checkUsable() const {
    checkState();
    if (!broken_.empty()) throw Error(ErrorKind::IO, broken_, path_);
}

Journal::Change WriteSession::begin(const std::function<void()>& reread) {
    checkUsable();
    if (state_ == State::ReadOnly) throw Error(ErrorKind::NotSupported, kReadOnly, path_);
    if (state_ == State::Changing)
        throw Error(ErrorKind::Refused, "Another change of the table is still being made", path_);
    if (changedOnDisk()) {
        reread();
        throw Error(ErrorKind::Busy, kChangedByOthers, path_);
    }
    state_ = State::Changing;
    return Journal::Change(*journal_, this);  // began() takes it as the change in progress
}

void WriteSession::began(const Journal::Change& change) {
    current_ = &change;
    checkState();
}

void WriteSession::released(const Journal::Change& change) noexcept {
    if (current_ != &change) return;
    // Dropped before its commit: nothing of it was written.
    current_ = nullptr;
    if (state_ == State::Changing) state_ = State::Writable;
}

void WriteSession::commit(Journal::Change& change, bool removal) {
    checkUsable();
    if (change.owner() != this)
        throw Error(ErrorKind::Refused, "The change was begun by another table", path_);
    if (state_ != State::Changing || current_ != &change)
        throw Error(ErrorKind::Refused, "The change was already committed", path_);
    // What the change wrote is known: reading it back after the commit could fail with
    // the change safely on disk, and it would then be reported as failed.
    std::vector<Watched> after = watched_;
    for (auto& w : after) {  // a failure here has written nothing: the session stays usable
        w.head.resize(w.want);
        w.head.resize(change.Read(*w.file, 0, w.want, w.head.data()));
        w.size = change.Size(*w.file);
    }
    current_ = nullptr;
    try {
        change.Commit();
    } catch (const io::Error& e) {
        broken_ = std::string("The table could not be changed (") + e.what() +
                  "); close it and open it again";
        state_ = State::Broken;
        throw Error(e.kind(), broken_, e.file(), e.offset());
    } catch (...) {
        // Not an error of the files (out of memory, a test's power cut): it goes on as it
        // is, and the session is broken all the same.
        broken_ = "The table could not be changed; close it and open it again";
        state_ = State::Broken;
        throw;
    }
    state_ = State::Writable;
    watched_ = std::move(after);
    stamp_ = fs_.countChange(path_, removal);
    checkState();
}

}  // namespace torvek::io
