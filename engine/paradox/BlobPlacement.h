#pragma once
// The blob file (.MB) of a Paradox table as the table's changes use it: where the memo and
// blob values of a record being stored go, which blobs a replaced or deleted record frees,
// and which changes are refused when the blob file cannot be written.
//
// It keeps: the blob file (read-only, or open for writing under the table's kind of lock
// while the table is), its path, and why it cannot be written, if it cannot. A table
// without blob fields has no blob file here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/Journal.h"
#include "engine/paradox/ParadoxBlobFile.h"
#include "engine/paradox/ParadoxHeader.h"
#include "engine/table/TableFile.h"

namespace torvek::io {
class WriteSession;
}

namespace torvek::paradox {

class BlockChain;

class BlobPlacement {
  public:
    // The blobs of the table header `h` describes, with fields `defs`, whose records `chain`
    // reads; the blob file is opened through `session`, `tablePath` names the table in
    // messages.
    BlobPlacement(io::WriteSession& session, const PxHeader& h, const std::vector<FieldDef>& defs,
                  const BlockChain& chain, std::string tablePath);

    // Opens the blob file at `path` for reading. Throws CorruptTable when it is damaged.
    void open(const std::string& path);
    bool hasFile() const { return file_ != nullptr; }
    ParadoxBlobFile& file() const { return *file_; }
    // Opens the blob file again for writing, under the same kind of lock as the table.
    // Returns a note for the user when it cannot be: the table stays writable, and only
    // changes that would store or free a blob in it are refused.
    std::string openForWriting();
    // Forgets what was read of the file (another program may have changed it).
    void reread();

    // Why a change would have to write the blob file when it cannot be written, if it would.
    std::string refusal(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const;

    // The blob file's part of a change, started when it first needs one.
    using Change = std::unique_ptr<ParadoxBlobFile::Change>;
    // Places the blob values of record `rec` being stored from edit `e`; `old` is the
    // stored record it replaces, or null.
    void place(Change& bc, const RecordEdit& e, std::vector<uint8_t>& rec, const uint8_t* old);
    // Frees the blobs of record `rec` being deleted.
    void release(Change& bc, const uint8_t* rec);

  private:
    ParadoxBlobFile::Change& change(Change& bc);

    io::WriteSession& session_;
    const PxHeader& h_;
    const std::vector<FieldDef>& defs_;
    const BlockChain& chain_;
    std::string tablePath_;
    std::string path_;
    std::unique_ptr<ParadoxBlobFile> file_;
    std::string reason_;  // why the blob file cannot be written, if it cannot
};

}  // namespace torvek::paradox
