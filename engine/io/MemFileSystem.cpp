/*
 * Keeps files in memory and models what a crash would leave of them. Each file is a Node shared by
 * its open handles and by two name tables: files_ for the names in use, durableNames_ for those
 * that survive a crash. Writes and truncates change what reads see and queue up as pending until
 * Sync; names created, renamed or removed stay provisional until SyncDir. Crash settles the
 * pending changes as its policy says and falls back to the durable names.
 */
#include "engine/io/MemFileSystem.h"

#include <algorithm>
#include <cstring>

#include "engine/io/Error.h"
#include "engine/io/Path.h"

namespace torvek::io {

// Applying pending to durable, in order, must always give current; Sync relies on this, so a
// change to current has to be queued as well.
struct MemFileSystem::Node {
    struct Op {
        bool truncate = false;
        uint64_t off = 0;  // write offset, or the new size of a truncate
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> current;  // what reads see
    std::vector<uint8_t> durable;  // what survives a crash
    std::vector<Op> pending;       // unsynced changes, in order
    bool readOnly = false;
    int sharedLocks = 0;
    bool exclusiveLock = false;

    static void apply(std::vector<uint8_t>& bytes, const Op& op) {
        if (op.truncate) {
            bytes.resize(op.off);
            return;
        }
        // A write past the end fills the gap with zeros: 4 bytes at offset 10 of an empty file
        // make it 14 long.
        if (bytes.size() < op.off + op.data.size()) bytes.resize(op.off + op.data.size());
        std::copy(op.data.begin(), op.data.end(), bytes.begin() + static_cast<ptrdiff_t>(op.off));
    }
};

namespace {

class MemFile final : public RandomRWFile {
  public:
    MemFile(std::shared_ptr<MemFileSystem::Node> n, std::string path, bool writable)
        : node_(std::move(n)), path_(std::move(path)), writable_(writable) {}
    ~MemFile() override {
        if (lock_ == 1) --node_->sharedLocks;
        if (lock_ == 2) node_->exclusiveLock = false;
    }
    // This handle's own lock is left out of the conflict test, so a sole reader can move up to
    // exclusive. If another handle also reads, the call returns false and the shared lock is kept,
    // as the old lock is given up only after the test.
    bool TryLock(bool exclusive) override {
        if (lock_ == (exclusive ? 2 : 1)) return true;
        int shared = node_->sharedLocks - (lock_ == 1 ? 1 : 0);
        bool excl = node_->exclusiveLock && lock_ != 2;
        if (excl || (exclusive && shared > 0)) return false;
        if (lock_ == 1) --node_->sharedLocks;
        if (lock_ == 2) node_->exclusiveLock = false;
        if (exclusive)
            node_->exclusiveLock = true;
        else
            ++node_->sharedLocks;
        lock_ = exclusive ? 2 : 1;
        return true;
    }

    size_t Read(uint64_t off, size_t n, void* buf) override {
        const auto& b = node_->current;
        if (off >= b.size()) return 0;
        size_t k = std::min<uint64_t>(n, b.size() - off);
        std::memcpy(buf, b.data() + off, k);
        return k;
    }
    void Write(uint64_t off, const void* buf, size_t n) override {
        checkWritable();
        MemFileSystem::Node::Op op;
        op.off = off;
        op.data.assign(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
        MemFileSystem::Node::apply(node_->current, op);
        node_->pending.push_back(std::move(op));
    }
    void Truncate(uint64_t size) override {
        checkWritable();
        MemFileSystem::Node::Op op;
        op.truncate = true;
        op.off = size;
        MemFileSystem::Node::apply(node_->current, op);
        node_->pending.push_back(std::move(op));
    }
    void Sync() override {
        // What reads see is the durable bytes with the pending changes applied in order:
        // applying just those keeps a sync as cheap as the change, however large the file.
        for (const auto& op : node_->pending) MemFileSystem::Node::apply(node_->durable, op);
        node_->pending.clear();
    }
    uint64_t Size() override { return node_->current.size(); }
    const std::string& Path() const override { return path_; }

  private:
    void checkWritable() const {
        if (!writable_)
            throw Error(ErrorKind::IO, "Cannot write " + path_ + ": opened for reading only",
                        path_);
    }
    std::shared_ptr<MemFileSystem::Node> node_;
    std::string path_;
    bool writable_;
    int lock_ = 0;  // 0 none, 1 shared, 2 exclusive
};

}  // namespace

std::unique_ptr<RandomRWFile> MemFileSystem::Open(const std::string& path, bool writable) {
    auto it = files_.find(path);
    if (it == files_.end())
        throw Error(ErrorKind::IO, "Cannot open " + path + ": No such file or directory", path);
    if (writable && it->second->readOnly)
        throw Error(ErrorKind::IO, "Cannot open " + path + ": Permission denied", path);
    return std::make_unique<MemFile>(it->second, path, writable);
}

// An existing file keeps its Node, so handles already open see it emptied, and the emptying is
// itself a pending change that a crash can lose. A new name needs SyncDir to survive a crash, even
// if its contents were synced.
std::unique_ptr<RandomRWFile> MemFileSystem::Create(const std::string& path) {
    auto it = files_.find(path);
    if (it == files_.end()) {
        it = files_.emplace(path, std::make_shared<Node>()).first;
    } else {
        MemFile(it->second, path, true).Truncate(0);
    }
    return std::make_unique<MemFile>(it->second, path, true);
}

bool MemFileSystem::Exists(const std::string& path) { return files_.count(path) > 0; }

bool MemFileSystem::IsWritable(const std::string& path) {
    auto it = files_.find(path);
    return it != files_.end() && !it->second->readOnly;
}

// Open handles still hold the Node and go on working. Until SyncDir, a crash brings a durable name
// back.
void MemFileSystem::Remove(const std::string& path) { files_.erase(path); }

void MemFileSystem::Rename(const std::string& from, const std::string& to) {
    auto it = files_.find(from);
    if (it == files_.end())
        throw Error(ErrorKind::IO, "Cannot rename " + from + ": No such file or directory", from);
    files_[to] = it->second;
    files_.erase(from);
}

void MemFileSystem::SyncDir(const std::string& dir) {
    for (auto it = durableNames_.begin(); it != durableNames_.end();) {
        if (dirOf(it->first) == dir && !files_.count(it->first))
            it = durableNames_.erase(it);
        else
            ++it;
    }
    // Files in other folders are not touched, so a rename between two folders is durable once both
    // have been synced.
    for (const auto& [name, node] : files_)
        if (dirOf(name) == dir) durableNames_[name] = node;
}

std::vector<std::string> MemFileSystem::List(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& [name, node] : files_)
        if (dirOf(name) == dir) names.push_back(fileNameOf(name));
    return names;
}

// Starts from a settled state, with contents and name both durable. Handles open on an earlier
// file of that path keep the old Node.
void MemFileSystem::Put(const std::string& path, std::vector<uint8_t> bytes, bool readOnly) {
    auto n = std::make_shared<Node>();
    n->current = bytes;
    n->durable = std::move(bytes);
    n->readOnly = readOnly;
    files_[path] = n;
    durableNames_[path] = n;
}

std::vector<uint8_t> MemFileSystem::Contents(const std::string& path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return {};
    return it->second->current;
}

size_t MemFileSystem::UnsyncedWrites(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? 0 : it->second->pending.size();
}

void MemFileSystem::Crash(const CrashPolicy& policy) {
    for (auto& [name, node] : durableNames_) {
        std::vector<uint8_t> bytes = node->durable;
        // Each pending change is judged by itself, so a later one can survive while an earlier one
        // is lost, as when a disk reorders writes. Without a policy they are all lost.
        for (size_t i = 0; i < node->pending.size(); ++i) {
            const Node::Op& op = node->pending[i];
            CrashFate fate = policy ? policy(name, i) : CrashFate::Lost;
            if (fate == CrashFate::Lost) continue;
            Node::apply(bytes, op);
            if (fate == CrashFate::Garbled && !op.truncate && !op.data.empty()) {
                // The sector the write began in holds neither the old nor the new bytes.
                uint64_t start = op.off / 512 * 512;
                // For 1000 bytes written at 700, bytes 512 to 1023 are garbled, including those
                // before 700 that the write did not touch; the rest of the write stays intact.
                uint64_t end = std::min<uint64_t>(start + 512, bytes.size());
                for (uint64_t k = start; k < end; ++k)
                    bytes[k] = static_cast<uint8_t>(0xA5 ^ (k * 31));
            }
        }
        node->durable = bytes;
        node->current = std::move(bytes);
        node->pending.clear();
    }
    // Names never synced vanish here, and names removed without a SyncDir return.
    files_ = durableNames_;
}

}  // namespace torvek::io
