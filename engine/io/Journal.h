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
    // that is empty or was never finished is removed and false returned.
    static bool Recover(FileSystem& fs, const std::string& journalPath);

    const std::string& Path() const { return path_; }
    // Removes the journal file (when the table closes); a failure is ignored.
    void Discard();

    class Change {
      public:
        explicit Change(Journal& j) : journal_(j) {}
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
        std::vector<std::unique_ptr<FileChange>> files_;
    };

    int SyncsOfLastCommit() const { return lastSyncs_; }

  private:
    friend class Change;
    RandomRWFile& file();

    FileSystem& fs_;
    std::string path_;
    std::unique_ptr<RandomRWFile> file_;
    int lastSyncs_ = 0;
};

uint32_t crc32(const void* data, size_t n, uint32_t crc = 0);

}  // namespace torvek::io
