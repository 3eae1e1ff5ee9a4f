/*
 * Buffers edits to several files as 512-byte sectors in memory, then applies them so that an
 * interrupted commit can be undone. Write, Truncate and Read on a Change work on per-file sector
 * copies, and nothing reaches the files before Commit. Commit serialises the old bytes into the
 * journal, then writes the files; its syncs must keep their order for a rollback to work. Recover
 * and ReadBeforeImages both parse the journal through read(), and Recover then writes the old
 * bytes back.
 */
#include "engine/io/Journal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/io/Bytes.h"
#include "engine/io/Error.h"
#include "engine/io/Path.h"

namespace torvek::io {

namespace {

constexpr size_t kSector = 512;
// Header layout: magic at 0, file count at 8, entry count at 12, body length at 16, body checksum
// at 24, and at 28 the checksum of the 28 bytes before it. Commit and read() must agree on it.
constexpr size_t kHeader = 32;
constexpr char kMagic[8] = {'T', 'V', 'K', 'J', 'R', 'N', 'L', '1'};

void put16(std::vector<uint8_t>& b, uint16_t v) { appendLe(b, v, 2); }
void put32(std::vector<uint8_t>& b, uint32_t v) { appendLe(b, v, 4); }
void put64(std::vector<uint8_t>& b, uint64_t v) { appendLe(b, v, 8); }
uint64_t get(const uint8_t* p, int n) { return n == 2 ? le16(p) : n == 4 ? le32(p) : le64(p); }

}  // namespace

// Eight bytes a step: table k gives the remainder of a byte followed by k zero bytes.
uint32_t crc32(const void* data, size_t n, uint32_t crc) {
    static const auto tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Table 0 must be full before this loop, which looks up arbitrary entries of it; table k
        // then takes table k-1's remainder through one more zero byte.
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    // Inverting on the way in and out lets calls be chained: passing one block's checksum as crc
    // while summing the next gives the checksum of the two joined.
    crc = ~crc;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (; n >= 8; n -= 8, p += 8) {
        // The running value is folded into the first four bytes, assembled low byte first whatever
        // the host's byte order. p[0] has seven bytes after it in the step, hence table 7; p[7]
        // has none, hence table 0.
        const uint32_t lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                   uint32_t{p[3]} << 24);
        crc = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
              tables[4][lo >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
              tables[0][p[7]];
    }
    for (; n > 0; --n, ++p) crc = tables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

Journal::Journal(FileSystem& fs, std::string journalPath)
    : fs_(fs), path_(std::move(journalPath)) {}

Journal::~Journal() = default;

// Opens the journal at the first commit and keeps the handle for later ones. A first commit that
// changes one file counts 4 syncs (folder, journal, file, cleared header), the next one 3.
RandomRWFile& Journal::file() {
    if (!file_) {
        // A new journal's name must be on disk before any table byte changes.
        file_ = fs_.Create(path_);
        fs_.SyncDir(dirOf(path_));
        ++lastSyncs_;
    }
    return *file_;
}

void Journal::Discard() {
    file_.reset();
    try {
        if (fs_.Exists(path_)) fs_.Remove(path_);
    } catch (const io::Error&) {
        // A leftover journal with a cleared header is ignored at the next open.
    }
}

// Only a journal whose header and body both check out was finished; anything else (torn
// by a crash while it was written, or cleared once its change was done) undoes nothing.
std::optional<std::vector<Journal::BeforeImage>> Journal::read(RandomRWFile& j,
                                                               const std::string& journalPath) {
    const uint64_t size = j.Size();
    uint8_t h[kHeader] = {};
    // The size test comes first, so that size - kHeader below cannot wrap for a journal shorter
    // than its header. A cleared header fails at the magic.
    bool valid = size >= kHeader && j.Read(0, kHeader, h) == kHeader &&
                 std::memcmp(h, kMagic, 8) == 0 && get(h + 28, 4) == crc32(h, 28);
    const uint32_t fileCount = valid ? uint32_t(get(h + 8, 4)) : 0;
    const uint32_t entryCount = valid ? uint32_t(get(h + 12, 4)) : 0;
    const uint64_t bodyLen = valid ? get(h + 16, 8) : 0;
    std::vector<uint8_t> body;
    if (valid && fileCount > 0 && bodyLen <= size - kHeader) {
        body.resize(bodyLen);
        valid = j.Read(kHeader, bodyLen, body.data()) == bodyLen &&
                crc32(body.data(), body.size()) == get(h + 24, 4);
    } else {
        valid = false;
    }
    if (!valid) return std::nullopt;

    size_t p = 0;
    // The checksums have matched by now, so a field running past the end is not a torn write but a
    // damaged journal, and throws instead of returning nothing.
    auto need = [&](size_t n) {
        if (p + n > body.size()) throw CorruptTable(journalPath + ": the journal is damaged");
    };
    std::vector<BeforeImage> files;
    for (uint32_t i = 0; i < fileCount; ++i) {
        need(2);
        size_t len = get(&body[p], 2);
        p += 2;
        need(len + 8);
        std::string name(reinterpret_cast<const char*>(&body[p]), len);
        p += len;
        BeforeImage image;
        image.size = get(&body[p], 8);
        p += 8;
        // Commit stores names without a folder, and they are joined to the journal's own, so
        // playback stays within that folder.
        if (!isPlainFileName(name))
            throw CorruptTable(journalPath + ": the journal names a file outside its folder");
        image.path = besidePath(journalPath, name);
        files.push_back(std::move(image));
    }
    for (uint32_t e = 0; e < entryCount; ++e) {
        need(14);
        size_t fi = get(&body[p], 2);
        uint64_t off = get(&body[p + 2], 8);
        size_t len = get(&body[p + 10], 4);
        p += 14;
        need(len);
        if (fi >= files.size()) throw CorruptTable(journalPath + ": the journal is damaged");
        files[fi].sectors[off].assign(body.begin() + static_cast<ptrdiff_t>(p),
                                      body.begin() + static_cast<ptrdiff_t>(p + len));
        p += len;
    }
    return files;
}

std::optional<std::vector<Journal::BeforeImage>> Journal::ReadBeforeImages(
    FileSystem& fs, const std::string& journalPath) {
    if (!fs.Exists(journalPath)) return std::nullopt;
    return read(*fs.Open(journalPath, false), journalPath);
}

bool Journal::Recover(FileSystem& fs, const std::string& journalPath) {
    if (!fs.Exists(journalPath)) return false;
    auto j = fs.Open(journalPath, true);
    const auto images = read(*j, journalPath);
    if (!images) {
        // Never finished, or already played back: the table files were not touched by it.
        j.reset();
        fs.Remove(journalPath);
        return false;
    }
    // Every file is open before the first byte is written back.
    std::vector<std::unique_ptr<RandomRWFile>> files;
    for (const auto& image : *images) files.push_back(fs.Open(image.path, true));
    for (size_t i = 0; i < files.size(); ++i)
        for (const auto& [off, bytes] : (*images)[i].sectors)
            files[i]->Write(off, bytes.data(), bytes.size());
    // The size is set after the sectors are back: this cuts off what the change appended, while a
    // file it had shortened has grown again through the writes. Repeating the playback gives the
    // same result, so a crash in the middle just means starting over.
    for (size_t i = 0; i < files.size(); ++i) {
        files[i]->Truncate((*images)[i].size);
        files[i]->Sync();
    }
    // Clearing waits until the files are synced, since a cleared journal can no longer restore
    // them. It is synced before the removal, so a name that reappears after a crash leads to a
    // journal that is ignored.
    uint8_t zero[kHeader] = {};
    j->Write(0, zero, kHeader);
    j->Sync();
    j.reset();
    fs.Remove(journalPath);
    return true;
}

// Finds or starts the record of one file, keyed by the address of the file object, so callers must
// pass the same object each time and keep it alive until the commit. Reading or asking the size
// registers a file too: Empty() turns false and the journal lists it.
Journal::Change::FileChange& Journal::Change::state(RandomRWFile& f) {
    for (auto& fc : files_)
        if (fc->file == &f) return *fc;
    auto fc = std::make_unique<FileChange>();
    fc->file = &f;
    fc->origSize = fc->newSize = fc->low = f.Size();
    files_.push_back(std::move(fc));
    return *files_.back();
}

// Returns the change's copy of a sector, loading it on first use. File bytes count only below low:
// after a cut from 2000 to 600 and regrowth to 2000, sector 2 (from 1024) comes out as zeros
// although the file still holds its old bytes. With `whole` a new copy is not loaded, so the
// caller must fill all 512 bytes.
std::vector<uint8_t>& Journal::Change::sector(FileChange& fc, uint64_t index, bool whole) {
    auto it = fc.sectors.find(index);
    if (it != fc.sectors.end()) return it->second;
    std::vector<uint8_t> s(kSector, 0);
    const uint64_t off = index * kSector;
    const uint64_t valid = std::min(fc.newSize, fc.low);
    // A sector written whole needs nothing of what it held.
    if (!whole && off < valid) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kSector, valid - off));
        fc.file->Read(off, want, s.data());
    }
    return fc.sectors.emplace(index, std::move(s)).first->second;
}

void Journal::Change::Write(RandomRWFile& f, uint64_t off, const void* data, size_t n) {
    FileChange& fc = state(f);
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // Splits the range at sector borders: 600 bytes at offset 1000 become 24 in sector 1, 512 in
    // sector 2 (whole, so not loaded) and 64 in sector 3.
    while (n > 0) {
        uint64_t index = off / kSector;
        size_t in = static_cast<size_t>(off % kSector);
        size_t k = std::min(n, kSector - in);
        std::memcpy(sector(fc, index, k == kSector).data() + in, src, k);
        off += k;
        src += k;
        n -= k;
        fc.newSize = std::max(fc.newSize, off);
    }
}

void Journal::Change::Truncate(RandomRWFile& f, uint64_t size) {
    FileChange& fc = state(f);
    if (size < fc.newSize) {
        // Rounding up finds the first sector wholly past the new end: 2 for a size of 600, where
        // sector 1 keeps 88 bytes, and also 2 for 1024.
        for (auto it = fc.sectors.lower_bound((size + kSector - 1) / kSector);
             it != fc.sectors.end();)
            it = fc.sectors.erase(it);
        if (size % kSector) {
            auto& s = sector(fc, size / kSector);
            std::fill(s.begin() + static_cast<ptrdiff_t>(size % kSector), s.end(), 0);
        }
    } else if (size > fc.newSize && fc.newSize % kSector) {
        // Bytes past the old end read as zeros.
        auto& s = sector(fc, fc.newSize / kSector);
        std::fill(s.begin() + static_cast<ptrdiff_t>(fc.newSize % kSector), s.end(), 0);
    }
    fc.newSize = size;
    // The lowest point is kept even if the file grows again: going from 2000 to 600 and back, the
    // size looks unchanged, yet the bytes past 600 must be gone.
    fc.low = std::min(fc.low, size);
}

uint64_t Journal::Change::Size(RandomRWFile& f) { return state(f).newSize; }

size_t Journal::Change::Read(RandomRWFile& f, uint64_t off, size_t n, void* buf) {
    FileChange& fc = state(f);
    if (off >= fc.newSize) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, fc.newSize - off));
    uint8_t* dst = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        uint64_t at = off + done;
        uint64_t index = at / kSector;
        size_t in = static_cast<size_t>(at % kSector);
        size_t k = std::min(n - done, kSector - in);
        auto it = fc.sectors.find(index);
        if (it != fc.sectors.end()) {
            std::memcpy(dst + done, it->second.data() + in, k);
        } else {
            const uint64_t valid = std::min(fc.origSize, fc.low);
            size_t got =
                at < valid
                    ? f.Read(at, static_cast<size_t>(std::min<uint64_t>(k, valid - at)), dst + done)
                    : 0;
            std::fill(dst + done + got, dst + done + k, 0);
        }
        done += k;
    }
    return n;
}

void Journal::Change::Commit() {
    if (files_.empty()) return;
    journal_.lastSyncs_ = 0;
    // 1. The journal: original sizes and the original bytes of every sector to be written.
    std::vector<uint8_t> body;
    for (const auto& fc : files_) {
        std::string name = fileNameOf(fc->file->Path());
        put16(body, static_cast<uint16_t>(name.size()));
        body.insert(body.end(), name.begin(), name.end());
        put64(body, fc->origSize);
    }
    uint32_t entries = 0;
    std::vector<uint8_t> old(kSector);
    for (size_t i = 0; i < files_.size(); ++i) {
        const auto& fc = *files_[i];
        // Every sector the change writes, and every sector a shrinking cuts away.
        std::vector<uint64_t> touched;
        for (const auto& [index, bytes] : fc.sectors) touched.push_back(index);
        // A cut from 2000 to 600 covers sectors 1 to 3; Truncate already put sector 1 in the map
        // to zero its tail, so 2 and 3 are added.
        if (fc.low < fc.origSize)
            for (uint64_t index = fc.low / kSector; index * kSector < fc.origSize; ++index)
                if (!fc.sectors.count(index)) touched.push_back(index);
        std::sort(touched.begin(), touched.end());
        // Sectors beyond the old end are undone by the size; the others are read in runs of
        // neighbours, one read a run, and kept one entry a sector.
        while (!touched.empty() && touched.back() * kSector >= fc.origSize) touched.pop_back();
        for (size_t r = 0; r < touched.size();) {
            size_t e = r + 1;
            while (e < touched.size() && touched[e] == touched[e - 1] + 1) ++e;
            const uint64_t from = touched[r] * kSector;
            // The run stops at the old end: sectors 1 to 3 of a 2000-byte file are read as 1488
            // bytes and stored as entries of 512, 512 and 464.
            const uint64_t to = std::min<uint64_t>((touched[e - 1] + 1) * kSector, fc.origSize);
            old.resize(static_cast<size_t>(to - from));
            fc.file->ReadExact(from, old.size(), old.data());
            for (uint64_t off = from; off < to; off += kSector) {
                const size_t len = static_cast<size_t>(std::min<uint64_t>(kSector, to - off));
                const auto at = old.begin() + static_cast<ptrdiff_t>(off - from);
                put16(body, static_cast<uint16_t>(i));
                put64(body, off);
                put32(body, static_cast<uint32_t>(len));
                body.insert(body.end(), at, at + static_cast<ptrdiff_t>(len));
                ++entries;
            }
            r = e;
        }
    }
    std::vector<uint8_t> head(kMagic, kMagic + 8);
    put32(head, static_cast<uint32_t>(files_.size()));
    put32(head, entries);
    put64(head, body.size());
    put32(head, crc32(body.data(), body.size()));
    put32(head, crc32(head.data(), head.size()));
    head.insert(head.end(), body.begin(), body.end());

    RandomRWFile& j = journal_.file();
    j.Write(0, head.data(), head.size());
    j.Truncate(head.size());
    j.Sync();
    ++journal_.lastSyncs_;

    // 2. The files themselves.
    for (const auto& fc : files_) {
        // Cutting to low first discards the old bytes, so a file that shrank and grew again does
        // not show its former data in sectors the change never wrote.
        if (fc->low < fc->origSize) fc->file->Truncate(fc->low);
        // Neighbouring sectors go out in one write.
        std::vector<uint8_t> run;
        uint64_t runAt = 0;
        auto flush = [&] {
            if (!run.empty()) fc->file->Write(runAt, run.data(), run.size());
            run.clear();
        };
        for (const auto& [index, bytes] : fc->sectors) {
            const uint64_t off = index * kSector;
            if (off >= fc->newSize) continue;
            // The last sector goes out only up to the new end: with a size of 600, sector 1 is
            // written as 88 bytes, so the file does not grow to 1024.
            size_t len = static_cast<size_t>(std::min<uint64_t>(kSector, fc->newSize - off));
            if (!run.empty() && runAt + run.size() != off) flush();
            if (run.empty()) runAt = off;
            run.insert(run.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(len));
        }
        flush();
        // Needed when Truncate made the file longer and no write reaches the new end.
        if (fc->newSize != fc->file->Size()) fc->file->Truncate(fc->newSize);
    }
    for (const auto& fc : files_) {
        // A file the change only read (its header, its size) holds nothing of it.
        if (fc->sectors.empty() && fc->low >= fc->origSize && fc->newSize == fc->origSize) continue;
        fc->file->Sync();
        ++journal_.lastSyncs_;
    }

    // 3. Done: the journal no longer applies.
    uint8_t zero[kHeader] = {};
    // Cleared after the file syncs: any earlier, a crash could leave half-written files and
    // nothing to restore them from.
    j.Write(0, zero, kHeader);
    j.Sync();
    ++journal_.lastSyncs_;
    files_.clear();
}

}  // namespace torvek::io
