// Storing memo and blob values of a Paradox table: values that fit in the field's leader
// stay in the record; longer ones go to the blob file (.MB) in the same journalled change
// as the record, with a copy of their first bytes in the leader. A changed value is never
// rewritten in place: the new one is stored and the old one freed. Deleting a record frees
// its blobs; a record moved by a key change keeps its descriptors and its blobs.
#include "engine/paradox/BlobPlacement.h"

#include <algorithm>
#include <cstring>

#include "engine/codepage/CodePage.h"
#include "engine/io/Path.h"
#include "engine/io/WriteSession.h"
#include "engine/paradox/BlockChain.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxValues.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

constexpr size_t kGraphicPrefix = 8;

// A picture is stored after a small header: the word 0x00010000 and the image's length.
std::string withGraphicPrefix(const std::string& image) {
    std::string out(kGraphicPrefix, '\0');
    putLe32(reinterpret_cast<uint8_t*>(out.data()), 0x00010000u);
    putLe32(reinterpret_cast<uint8_t*>(out.data()) + 4, static_cast<uint32_t>(image.size()));
    return out + image;
}

// "the blob file NAME.MB, which is in use by another program"
std::string blobFile(const std::string& path, const std::string& reason) {
    return "the blob file " + io::fileNameOf(path) + ", which " + reason;
}

}  // namespace

BlobPlacement::BlobPlacement(io::WriteSession& session, const PxHeader& h,
                             const std::vector<FieldDef>& defs, const BlockChain& chain,
                             std::string tablePath)
    : session_(session), h_(h), defs_(defs), chain_(chain), tablePath_(std::move(tablePath)) {}

void BlobPlacement::open(const std::string& path) {
    path_ = path;
    try {
        file_ = std::make_unique<ParadoxBlobFile>(session_.fs().Open(path_, false), h_.key);
    } catch (const CorruptTable& e) {
        throw CorruptTable(tablePath_ + ": " + e.what());
    }
}

// The blob file is written under the same kind of exclusive lock as the table. When it
// cannot be, the table stays writable: only changes that would store or free a blob in it
// are refused (refusal), with this reason.
std::string BlobPlacement::openForWriting() {
    io::WriteSession::Refused refused;
    auto f = session_.openCompanion(path_, refused);
    if (refused == io::WriteSession::Refused::No) {
        try {
            file_ = std::make_unique<ParadoxBlobFile>(std::move(f), h_.key, true);
        } catch (const CorruptTable& e) {
            throw CorruptTable(tablePath_ + ": " + e.what());
        }
        return {};
    }
    reason_ = io::WriteSession::describe(refused);
    return "the blob file " + io::fileNameOf(path_) + " " + reason_ +
           ": the values kept in it cannot be changed";
}

void BlobPlacement::reread() {
    if (file_ && file_->writable())
        file_->forget();  // held under our lock: the same file, mapped again when needed
    else if (file_)
        file_ = std::make_unique<ParadoxBlobFile>(session_.fs().Open(path_, false), h_.key);
}

std::string BlobPlacement::refusal(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const {
    if (!file_ || file_->writable()) return {};
    const std::string file = blobFile(path_, reason_);
    std::vector<uint8_t> stored;
    if ((kind == ChangeKind::Update || kind == ChangeKind::Delete) && pos < chain_.count()) {
        stored.resize(h_.recordSize);
        try {
            chain_.readRecord(pos, stored.data());
        } catch (const io::Error& e) {
            return e.what();
        }
    }
    for (size_t i = 0; i < h_.fields.size(); ++i) {
        const PxField& f = h_.fields[i];
        if (!pxIsBlobType(f.type)) continue;
        const size_t leader = static_cast<size_t>(f.width) - kBlobDescriptorSize;
        const uint8_t* was = stored.empty() ? nullptr : stored.data() + f.offset;
        const bool wasInFile = was && le32(was + leader + 4) > leader;
        const std::string field = "field '" + toUtf8(defs_[i].name) + "': ";
        if (kind == ChangeKind::Delete) {
            if (wasInFile) return "the record has values in " + file;
            continue;
        }
        if (!edit) continue;
        auto it = edit->blobs.find(static_cast<int>(i));
        size_t length = 0;
        if (it != edit->blobs.end()) {
            if (!it->second.isNull())
                length = it->second.bytes.size() + (f.type == pxGraphic ? kGraphicPrefix : 0);
        } else if (edit->rec.size() == h_.recordSize) {
            const uint8_t* now = edit->rec.data() + f.offset;
            if (was && std::memcmp(now, was, static_cast<size_t>(f.width)) == 0) continue;
            length = le32(now + leader + 4);
        }
        if (length > leader) return field + "the value goes to " + file;
        if (wasInFile) return field + "the value it replaces is kept in " + file;
    }
    return {};
}

ParadoxBlobFile::Change& BlobPlacement::change(Change& bc) {
    if (!bc) bc = file_->beginChange();
    return *bc;
}

// Writes the record's blob fields: the values the edit set, and a descriptor that is not
// the stored record's own (a record copied whole) with its blob copied, so that no two
// records ever share one. `old` is the stored record being replaced, or null.
void BlobPlacement::place(Change& bc, const RecordEdit& e, std::vector<uint8_t>& rec,
                          const uint8_t* old) {
    std::vector<std::pair<uint32_t, uint32_t>> freed;  // descriptor word and length
    for (size_t i = 0; i < h_.fields.size(); ++i) {
        const PxField& f = h_.fields[i];
        if (!pxIsBlobType(f.type)) continue;
        const size_t width = static_cast<size_t>(f.width);
        const size_t leader = width - kBlobDescriptorSize;
        uint8_t* p = rec.data() + f.offset;
        const uint8_t* was = old ? old + f.offset : nullptr;
        const std::string name = toUtf8(defs_[i].name);
        std::string value;  // the bytes as stored: a picture with its header
        auto it = e.blobs.find(static_cast<int>(i));
        if (it != e.blobs.end()) {
            if (!it->second.isNull())
                value =
                    f.type == pxGraphic ? withGraphicPrefix(it->second.bytes) : it->second.bytes;
        } else {
            if (was && std::memcmp(p, was, width) == 0) continue;  // unchanged
            const uint32_t length = le32(p + leader + 4);
            if (length > leader) {
                if (!file_->writable())
                    throw EDatabaseError("field '" + name + "': the value goes to " +
                                         blobFile(path_, reason_));
                const uint32_t where = le32(p + leader);
                value = file_->read(where & 0xFFFFFF00u, static_cast<uint8_t>(where), length);
            } else {
                value.assign(reinterpret_cast<const char*>(p), length);
            }
        }
        if (was && le32(was + leader + 4) > leader)
            freed.push_back({le32(was + leader), le32(was + leader + 4)});

        std::memset(p, 0, width);
        if (value.empty()) continue;
        if (value.size() > 0xFFFFFFFFu)
            throw EDatabaseError("field '" + name + "': the value is too large for the blob file");
        const uint32_t length = static_cast<uint32_t>(value.size());
        putLe32(p + leader + 4, length);
        if (length <= leader) {
            std::memcpy(p, value.data(), length);
            continue;
        }
        if (!file_->writable())
            throw EDatabaseError("field '" + name + "': the value goes to " +
                                 blobFile(path_, reason_));
        const ParadoxBlobFile::Placed at = file_->add(change(bc), value);
        // The leader holds the value's first bytes (of a picture: of the image).
        const size_t skip =
            f.type == pxGraphic && value.size() >= kGraphicPrefix ? kGraphicPrefix : 0;
        std::memcpy(p, value.data() + skip, std::min(leader, value.size() - skip));
        putLe32(p + leader, at.where);
        putLe16(p + leader + 8, at.mod);
    }
    // Freed after the new values are placed, so that a new value never lands where the old
    // one was within the same change.
    for (const auto& [where, length] : freed) {
        if (!file_->writable())
            throw EDatabaseError("the value a change replaces is kept in " +
                                 blobFile(path_, reason_));
        file_->release(change(bc), where, length);
    }
}

void BlobPlacement::release(Change& bc, const uint8_t* rec) {
    for (const auto& f : h_.fields) {
        if (!pxIsBlobType(f.type)) continue;
        const size_t leader = static_cast<size_t>(f.width) - kBlobDescriptorSize;
        const uint8_t* p = rec + f.offset;
        const uint32_t length = le32(p + leader + 4);
        if (length <= leader) continue;
        if (!file_->writable())
            throw EDatabaseError("the record has values in " + blobFile(path_, reason_));
        file_->release(change(bc), le32(p + leader), length);
    }
}

}  // namespace torvek::paradox
