#pragma once
// All-or-nothing changes to a table's files (the table with its memo and index files).
//
// A change collects its writes in memory. Commit first saves the original bytes of every
// 512-byte sector it will touch, and each file's original size, in the journal file
// beside the table (checksummed) and syncs it; then writes the files and syncs them; then
// clears the journal's header and syncs it. A crash at any point leaves either the journal
// unfinished (its checksum fails: the files were not yet touched) or a whole journal that
// Recover() plays back at the next open, so the files end up exactly as before the change
// or exactly as after it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/File.h"

namespace torvek::io {

class Journal {
  public:
    Journal(FileSystem& fs, std::string journalPath);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Rolls back the change a leftover journal describes. Returns true if it did; a journal
    // that is empty or was never finished is removed and false returned. Throws, leaving
    // the journal, when it cannot be read, is damaged, or a file it names cannot be written.
    static bool Recover(FileSystem& fs, const std::string& journalPath);

    // What a whole journal holds of one file: its size before the change and the original
    // bytes of every sector the change wrote or cut away, by offset (each 512 bytes at a
    // multiple of 512 as this program writes them, the one at the file's old end shorter).
    struct BeforeImage {
        std::string path;  // beside the journal
        uint64_t size = 0;
        std::map<uint64_t, std::vector<uint8_t>> sectors;
    };
    // Reads a leftover journal and changes nothing. Nothing is returned when there is no
    // journal, or it was never finished or was already played back: the files do not hold
    // its change. Throws io::Error when it cannot be read, CorruptTable when it is damaged.
    static std::optional<std::vector<BeforeImage>> ReadBeforeImages(FileSystem& fs,
                                                                    const std::string& journalPath);

    const std::string& Path() const { return path_; }
    // Removes the journal file (when the table closes); a failure is ignored.
    void Discard();

    class Change;
    // Who began a change: told of it as it is made, where it will live, and when it ends
    // (committed, failed or dropped unfinished).
    class Owner {
      public:
        virtual void began(const Change& change) = 0;
        virtual void released(const Change& change) noexcept = 0;

      protected:
        ~Owner() = default;
    };

    class Change {
      public:
        explicit Change(Journal& j, Owner* owner = nullptr) : journal_(j), owner_(owner) {
            if (owner_) owner_->began(*this);
        }
        ~Change() {
            if (owner_) owner_->released(*this);
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        const Owner* owner() const { return owner_; }
        void Write(RandomRWFile& f, uint64_t off, const void* data, size_t n);
        void Truncate(RandomRWFile& f, uint64_t size);
        // Reads as the files will be after the change.
        size_t Read(RandomRWFile& f, uint64_t off, size_t n, void* buf);
        uint64_t Size(RandomRWFile& f);
        bool Empty() const { return files_.empty(); }
        // Makes the change durable, or throws with nothing or everything applied (a
        // throw after the journal is complete leaves the rest to Recover()).
        void Commit();

      private:
        struct FileChange {
            RandomRWFile* file = nullptr;
            uint64_t origSize = 0;
            uint64_t newSize = 0;
            uint64_t low = 0;  // the smallest size truncated to: file bytes from here on are gone
            std::map<uint64_t, std::vector<uint8_t>> sectors;  // new contents, 512 bytes each
        };
        FileChange& state(RandomRWFile& f);
        // The sector as the change leaves it so far; `whole`: about to be written whole.
        std::vector<uint8_t>& sector(FileChange& fc, uint64_t index, bool whole = false);

        Journal& journal_;
        Owner* owner_;
        std::vector<std::unique_ptr<FileChange>> files_;
    };

    int SyncsOfLastCommit() const { return lastSyncs_; }

  private:
    friend class Change;
    RandomRWFile& file();
    static std::optional<std::vector<BeforeImage>> read(RandomRWFile& j,
                                                        const std::string& journalPath);

    FileSystem& fs_;
    std::string path_;
    std::unique_ptr<RandomRWFile> file_;
    int lastSyncs_ = 0;
};

uint32_t crc32(const void* data, size_t n, uint32_t crc = 0);

}  // namespace torvek::io
