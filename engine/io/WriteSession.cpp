#include "engine/io/WriteSession.h"

#include "engine/io/Error.h"

namespace torvek::io {

const char* const WriteSession::kChangedByOthers =
    "Another program changed the table after it was read; the table has been read again and "
    "this change was not made";

const char* const WriteSession::kInUse = "the table is in use by another program";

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
    if ((wantWrite || journalLeft) && fs_.IsWritable(path_)) {
        try {
            locked = fs_.Open(path_, true);
        } catch (const io::Error&) {
            // Said to be writable, yet refused (a read-only mount, say): it is read instead.
            lockReason_ = "the file cannot be opened for writing";
        }
        if (locked && !locked->TryLock(true)) {
            locked.reset();
            lockReason_ = kInUse;
        }
        if (locked && inUse) {
            lockReason_ = inUse();
            if (!lockReason_.empty()) locked.reset();
        }
    } else if (wantWrite) {
        lockReason_ = "the file is not writable";
    }
    if (locked && journalLeft) recover(wantWrite, locked);
    if (locked && wantWrite) {
        file_ = std::move(locked);
        writable_ = true;
        journal_ = std::make_unique<Journal>(fs_, journalPath);
    } else {
        locked.reset();
        file_ = fs_.Open(path_, false);
        if (!wantWrite) lockReason_.clear();
    }
    stamp_ = fs_.changesTo(path_);
}

// Only the holder of the exclusive lock plays a journal back: nobody else is in the middle
// of a change then. Until it is played back the files may hold half a change.
void WriteSession::recover(bool wantWrite, std::unique_ptr<RandomRWFile>& locked) {
    try {
        if (Journal::Recover(fs_, path_ + "-journal")) notes_.push_back(kUndone);
    } catch (const io::Error& e) {
        // The journal is left as it is: it may still be what sets the table right, once
        // whatever is wrong with it is mended. The table is shown as it is meanwhile.
        notes_.push_back(std::string("A change that was cut off could not be undone: ") + e.what());
        if (wantWrite) lockReason_ = "a change that was cut off could not be undone";
        locked.reset();
    }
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

std::unique_ptr<RandomRWFile> WriteSession::openCompanion(const std::string& path,
                                                          Refused& refused) {
    refused = Refused::No;
    if (writable_) {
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
    return fs_.Open(path, false);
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
    if (!writable_) return;
    auto reopened = fs_.Open(path_, false);
    for (auto& w : watched_)
        if (w.file == file_.get()) w.file = reopened.get();
    file_ = std::move(reopened);
    writable_ = false;
    journal_->Discard();
    journal_.reset();
}

void WriteSession::watch(RandomRWFile& f, size_t headBytes) {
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
    for (auto& w : watched_) {
        w.head.resize(w.want);
        w.head.resize(w.file->Read(0, w.want, w.head.data()));
        w.size = w.file->Size();
    }
    stamp_ = fs_.changesTo(path_);
}

bool WriteSession::changedOnDisk() {
    const Stamp now = fs_.changesTo(path_);
    if (now.changes != stamp_.changes) return true;
    std::vector<uint8_t> head;
    for (auto& w : watched_) {
        head.resize(w.want);
        head.resize(w.file->Read(0, head.size(), head.data()));
        if (head != w.head || w.file->Size() != w.size) return true;
    }
    return false;
}

WriteSession::Stamp WriteSession::stampNow() const { return fs_.changesTo(path_); }

void WriteSession::markBroken(const std::string& why) { broken_ = why; }

void WriteSession::checkUsable() const {
    if (!broken_.empty()) throw Error(ErrorKind::IO, broken_, path_);
}

Journal::Change WriteSession::begin() {
    checkUsable();
    if (!journal_) throw Error(ErrorKind::NotSupported, "The table is read-only", path_);
    return Journal::Change(*journal_);
}

void WriteSession::checkUnchanged(const std::function<void()>& reread) {
    checkUsable();
    if (!changedOnDisk()) return;
    reread();
    throw Error(ErrorKind::Busy, kChangedByOthers, path_);
}

void WriteSession::commit(Journal::Change& change, bool removal) {
    checkUsable();
    // What the change wrote is known: reading it back after the commit could fail with
    // the change safely on disk, and it would then be reported as failed.
    std::vector<Watched> after = watched_;
    for (auto& w : after) {  // a failure here has written nothing: the session stays usable
        w.head.resize(w.want);
        w.head.resize(change.Read(*w.file, 0, w.want, w.head.data()));
        w.size = change.Size(*w.file);
    }
    try {
        change.Commit();
    } catch (const io::Error& e) {
        broken_ = std::string("The table could not be changed (") + e.what() +
                  "); close it and open it again";
        throw Error(e.kind(), broken_, e.file(), e.offset());
    } catch (...) {
        // Not an error of the files (out of memory, a test's power cut): it goes on as it
        // is, and the session is broken all the same.
        broken_ = "The table could not be changed; close it and open it again";
        throw;
    }
    watched_ = std::move(after);
    stamp_ = fs_.countChange(path_, removal);
}

}  // namespace torvek::io
