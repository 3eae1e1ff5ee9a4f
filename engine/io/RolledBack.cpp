/*
 * Shows files as they were before an unfinished change by laying the journal's original bytes over
 * what the base file system reads. The file system object and the files it opens for reading share
 * one Images object, so when followJournal refills it, files already open show the new state at
 * their next read. Changes to files the journal names are refused, and other calls go to the base.
 */
#include "engine/io/RolledBack.h"

#include <algorithm>
#include <cstring>

#include "engine/io/Error.h"

namespace torvek::io {

namespace {

// How much of the journal's start is compared to tell whether it has changed.
constexpr size_t kJournalHead = 32;

// Refills the shared object in place, since open files hold a pointer to it. Each path gets an
// entry in both maps, with longest 0 when no bytes are kept, so Read can rely on finding it. The
// length is taken before the image is moved away.
void fill(RolledBackFileSystem::Images& to, std::vector<Journal::BeforeImage> images) {
    to.byPath.clear();
    to.longest.clear();
    for (auto& image : images) {
        size_t longest = 0;
        for (const auto& [off, bytes] : image.sectors) longest = std::max(longest, bytes.size());
        to.longest[image.path] = longest;
        to.byPath[image.path] = std::move(image);
    }
}

Error refused(const std::string& path) {
    return Error(ErrorKind::Refused,
                 "The file holds a change that was cut off and is shown as it was before it; "
                 "it cannot be changed",
                 path);
}

// One file as the journal's playback would leave it. The images are looked up at every
// read, so that a journal read again is followed at once.
class RolledBackFile final : public ForwardingFile {
  public:
    RolledBackFile(std::unique_ptr<RandomRWFile> base,
                   std::shared_ptr<const RolledBackFileSystem::Images> images)
        : ForwardingFile(std::move(base)), images_(std::move(images)) {}

    size_t Read(uint64_t off, size_t n, void* buf) override {
        const Journal::BeforeImage* image = find();
        if (!image) return base().Read(off, n, buf);
        // The size before the change is the end of the file here, even if the file on disk is
        // longer now.
        if (off >= image->size) return 0;
        // Compares with what is left instead of adding off and n, which could overflow. With size
        // 1000, off 900 and n 200, n becomes 100.
        n = static_cast<size_t>(std::min<uint64_t>(n, image->size - off));
        uint8_t* out = static_cast<uint8_t*>(buf);
        // The file's own bytes first (those it has lost since read as zeros), then the
        // original bytes the journal keeps over them.
        const size_t got = base().Read(off, n, out);
        std::fill(out + got, out + n, 0);
        const uint64_t end = off + n;
        const size_t longest = images_->longest.at(base().Path());
        // A run that starts before off may reach into the range, but by no more than the longest
        // run. With off 1000 and longest 512 the search starts at 488, so a 512-byte run at 600 is
        // found; for a read ending at 1100, its bytes from index 400 on fill the 100 asked for.
        auto it = image->sectors.lower_bound(off > longest ? off - longest : 0);
        for (; it != image->sectors.end() && it->first < end; ++it) {
            const uint64_t from = std::max(off, it->first);
            const uint64_t to = std::min<uint64_t>(end, it->first + it->second.size());
            // The run ends at or before off, so it has nothing to give.
            if (from >= to) continue;
            std::memcpy(out + (from - off), it->second.data() + (from - it->first),
                        static_cast<size_t>(to - from));
        }
        return n;
    }
    void Write(uint64_t, const void*, size_t) override { throw refused(Path()); }
    void Truncate(uint64_t) override { throw refused(Path()); }
    void Sync() override { throw refused(Path()); }
    uint64_t Size() override {
        const Journal::BeforeImage* image = find();
        return image ? image->size : base().Size();
    }

  private:
    // Null means the journal does not name this file. The pointer leads into the shared map, which
    // a refill clears, so it must not be kept beyond the call.
    const Journal::BeforeImage* find() const {
        auto it = images_->byPath.find(Path());
        return it == images_->byPath.end() ? nullptr : &it->second;
    }

    std::shared_ptr<const RolledBackFileSystem::Images> images_;
};

}  // namespace

RolledBackFileSystem::RolledBackFileSystem(FileSystem& base, std::string journalPath,
                                           std::vector<Journal::BeforeImage> images)
    : ForwardingFileSystem(base),
      journalPath_(std::move(journalPath)),
      images_(std::make_shared<Images>()) {
    // The state that followJournal compares against later.
    head_ = journalHead();
    fill(*images_, std::move(images));
}

RolledBackFileSystem::~RolledBackFileSystem() = default;

// A missing journal gives an empty result and a short one gives only the bytes it has, so a
// journal that appears or disappears also compares as different.
std::vector<uint8_t> RolledBackFileSystem::journalHead() {
    if (!base().Exists(journalPath_)) return {};
    auto j = base().Open(journalPath_, false);
    std::vector<uint8_t> head(kJournalHead);
    head.resize(j->Read(0, head.size(), head.data()));
    return head;
}

bool RolledBackFileSystem::followJournal() {
    std::vector<uint8_t> head = journalHead();
    if (head == head_) return false;
    auto images = Journal::ReadBeforeImages(base(), journalPath_);
    fill(*images_, images ? std::move(*images) : std::vector<Journal::BeforeImage>{});
    // Stored only after the images were read: if that throws, the old header stays and the next
    // call tries again.
    head_ = std::move(head);
    return true;
}

// Paths are compared as plain strings, so a caller must spell them as the journal does.
bool RolledBackFileSystem::named(const std::string& path) const {
    return images_->byPath.count(path) != 0;
}

std::unique_ptr<RandomRWFile> RolledBackFileSystem::Open(const std::string& path, bool writable) {
    if (writable && named(path)) throw refused(path);
    if (writable) return base().Open(path, true);
    // Wrapped even when the journal does not name the file now, because a later followJournal may
    // bring in an image for it.
    return std::make_unique<RolledBackFile>(base().Open(path, false), images_);
}

std::unique_ptr<RandomRWFile> RolledBackFileSystem::Create(const std::string& path) {
    // Creating would empty the file whose remaining bytes the shown state still depends on.
    if (named(path)) throw refused(path);
    return base().Create(path);
}

void RolledBackFileSystem::Remove(const std::string& path) {
    if (named(path)) throw refused(path);
    base().Remove(path);
}

void RolledBackFileSystem::Rename(const std::string& from, const std::string& to) {
    // Either end matters: moving a named file away, or another over it, would change the bytes
    // beneath its image.
    if (named(from) || named(to)) throw refused(from);
    base().Rename(from, to);
}

}  // namespace torvek::io
