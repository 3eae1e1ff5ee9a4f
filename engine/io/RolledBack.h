#pragma once
// The files of a table as playing back its leftover journal would leave them, shown without
// writing a byte: for a table whose journal cannot be played back on disk (the file is not
// writable, another program holds it), so that nobody reads half a change.
//
// Reads of a file the journal names see its size before the change and the journal's
// original bytes wherever it holds them, the file's own bytes elsewhere; such a file
// cannot be opened for writing. Every other file, and everything else, is the wrapped file
// system's.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/Forwarding.h"
#include "engine/io/Journal.h"

namespace torvek::io {

class RolledBackFileSystem final : public ForwardingFileSystem {
  public:
    RolledBackFileSystem(FileSystem& base, std::string journalPath,
                         std::vector<Journal::BeforeImage> images);
    ~RolledBackFileSystem() override;

    // Reads the journal's header again; when it differs from the one read last (its change
    // was finished, played back or another one began), reads the journal again and shows
    // what it now undoes. Returns whether it differed. Throws as Journal::ReadBeforeImages.
    bool followJournal();

    std::unique_ptr<RandomRWFile> Open(const std::string& path, bool writable) override;
    std::unique_ptr<RandomRWFile> Create(const std::string& path) override;
    void Remove(const std::string& path) override;
    void Rename(const std::string& from, const std::string& to) override;

    // The images now shown, by path (shared with the files opened through this object).
    struct Images {
        std::map<std::string, Journal::BeforeImage> byPath;
        std::map<std::string, size_t> longest;  // the longest run of bytes kept for a file
    };

  private:
    bool named(const std::string& path) const;
    std::vector<uint8_t> journalHead();

    std::string journalPath_;
    std::shared_ptr<Images> images_;
    std::vector<uint8_t> head_;  // the journal's header as last read
};

}  // namespace torvek::io
