#include "engine/paradox/ParadoxTable.h"
#include "engine/codepage/LanguageDrivers.h"

#include <algorithm>

#include "engine/codepage/CodePage.h"
#include "engine/io/Path.h"
#include "engine/paradox/ParadoxBytes.h"
#include "engine/paradox/ParadoxCompanions.h"
#include "engine/paradox/ParadoxPassword.h"
#include "engine/paradox/ParadoxValues.h"
#include "engine/paradox/SecondaryOrder.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

constexpr uint8_t kGraphicPrefix = 8;

std::string fileName(const std::string& path) { return io::fileNameOf(path); }

}  // namespace

ParadoxTable::ParadoxTable(const std::string& path, const OpenOptions& opts)
    : path_(path),
      fs_(opts.fs ? opts.fs : &io::systemFileSystem()),
      session_(std::make_unique<io::WriteSession>(*fs_, path_, !opts.readOnly,
                                                  [this] { return lockFileHolder(); })),
      chain_(*session_, h_, path_,
             {[this](const std::string& note) { info_.notes.push_back(note); },
              // One found while opening is noted by describe().
              [this] {
                  if (!info_.format.empty()) noteCountMismatch();
              }}),
      index_(*session_, h_, chain_),
      blobs_(*session_, h_, defs_, chain_, path_) {
    // Every file of the table is read as the session shows it.
    fs_ = &session_->fs();
    reasons_.takeSession(*session_, opts.readOnly, info_);
    const uint64_t fileSize = file().Size();
    readHeader(fileSize);
    chooseCodePage(opts);
    if (h_.key != 0) unlockTable(path_, h_.key, *cp_, opts.passwords);

    defs_.reserve(h_.fields.size());
    bool hasBlobs = false;
    for (const auto& f : h_.fields) {
        defs_.push_back(pxFieldDef(f, *cp_));
        hasBlobs |= pxIsBlobType(f.type);
    }

    PxCompanions comp = findPxCompanions(path_, *fs_);
    if (hasBlobs) {
        if (comp.blobFile.empty())
            throw EDatabaseError(path_ + ": the blob file " + io::stemOf(path_) +
                                 ".MB that holds its memo and blob fields is missing");
        blobs_.open(comp.blobFile);
    }
    chain_.start(fileSize);
    describe(comp.blobFile, comp.indexes, comp.others, comp.hasPrimaryIndex, opts);
    // Nothing will be written: let other programs have the table.
    if (session_->writable() && info_.readOnly) session_->dropWriteAccess();
    if (session_->writable() && blobs_.hasFile())
        if (std::string note = blobs_.openForWriting(); !note.empty()) info_.notes.push_back(note);
    if (session_->writable() && h_.keyed()) {
        // Where a new key goes: only a table that can change needs to know.
        std::vector<KeyField> key;
        for (int k = 0; k < h_.keyFields; ++k) {
            const PxField& f = h_.fields[static_cast<size_t>(k)];
            key.push_back({f.type, f.width, f.offset, false});
        }
        index_.setOrder(KeyOrder(std::move(key), h_, *cp_));
        std::string indexPath;
        for (const auto& name : comp.indexes)
            if (io::upperAscii(io::extensionOf(name)) == ".PX")
                indexPath = io::besidePath(path_, name);
        index_.open(indexPath);
    }
    indexFiles_ = comp.indexes;
    if (session_->writable()) {
        // A table that can change keeps its maintained indexes; one that cannot reads their
        // headers only when an index order is asked for.
        secondaryIndexes();
        for (auto& ix : secondary_) {
            if (!ix.problem.empty() || !ix.maintained) continue;
            auto tree = std::make_unique<SecondaryTree>(*session_, path_, ix, h_, *cp_);
            if (!tree->problem().empty()) {
                ix.problem = tree->problem();
                continue;
            }
            trees_.push_back(std::move(tree));
        }
    }
    // Others' changes show in the header (its change counter) and the size, the indexes' too.
    session_->watch(file(), kFixedHeaderSize);
    if (index_.isOpen()) session_->watch(index_.file(), kFixedHeaderSize);
    for (const auto& t : trees_) {
        session_->watch(t->xFile(), kFixedHeaderSize);
        session_->watch(t->yFile(), kFixedHeaderSize);
    }
}

void ParadoxTable::corrupt(const std::string& what) const {
    throw CorruptTable(path_ + ": " + what);
}

void ParadoxTable::readHeader(uint64_t fileSize) {
    uint8_t fixed[kFixedHeaderSize];
    const size_t got = file().Read(0, sizeof fixed, fixed);
    if (got < kFixedHeaderSize) {
        parsePxHeader(path_, fixed, got, fileSize);  // throws: too short
        corrupt("the header could not be read");
    }
    const size_t want = std::min<uint64_t>(PxFixedHeader::parse(fixed).headerSize, fileSize);
    std::vector<uint8_t> head(std::max(want, kFixedHeaderSize));
    const size_t n = file().Read(0, head.size(), head.data());
    h_ = parsePxHeader(path_, head.data(), n, fileSize);
}

void ParadoxTable::chooseCodePage(const OpenOptions& s) {
    int number = 0;
    std::string source;
    if (s.overrideCodePage != 0) {
        number = s.overrideCodePage;
        source = "override setting";
    } else if (const int driverCp = languageDriverCodePage(h_.sortOrderName);
               driverCp != 0 && CodePage::isSupported(driverCp)) {
        // The language driver decides, as it does for every program that reads the table
        // through a driver: an 'ascii' table written on an Icelandic DOS machine arrives as
        // code page 437, which is what DOS 861 mode repairs. The DOS code page word in the
        // header only records the machine the table was made on.
        number = driverCp;
        source = "language driver '" + h_.sortOrderName + "'";
    } else if (h_.hasExtension() && h_.dosCodePage != 0 && CodePage::isSupported(h_.dosCodePage)) {
        number = h_.dosCodePage;
        source = "table header (language driver '" + h_.sortOrderName + "' unknown)";
    } else {
        number = s.defaultCodePage;
        source = h_.hasExtension() ? "default: the code page in the header is not supported"
                                   : "default: tables of this level record no code page";
    }
    cp_ = &CodePage::get(number);
    info_.codePage = number;
    info_.codePageSource = source;
}

void ParadoxTable::describe(const std::string& blobFile, const std::vector<std::string>& indexes,
                            const std::vector<std::string>& others, bool hasPrimaryIndex,
                            const OpenOptions& opts) {
    info_.format = "Paradox";
    info_.version = pxVersionName(h_.version);
    info_.physicalRecords = chain_.count();
    info_.keyFields = h_.keyFields;
    info_.indexes = indexes;
    info_.companions = others;
    info_.memoFile = blobFile.empty() ? std::string() : fileName(blobFile);
    info_.encrypted = h_.key != 0;
    if (h_.writeProtected) reasons_.add("the table is marked write-protected");
    if (h_.keyed() && !hasPrimaryIndex)
        info_.notes.push_back("keyed table without its primary index (.PX)");
    // Headers of level 4 and later fill whole 2-KiB units. Some writers make them larger
    // than their contents need (every field name counted at its longest), and the blocks
    // follow such a header as usual; a header size made larger afterwards puts the blocks
    // elsewhere than where they were written. The first block and the file's size tell
    // which it is.
    const size_t needed = (h_.contentEnd + 0x7FF) / 0x800 * 0x800;
    if (h_.hasExtension() && h_.headerSize > needed && !dataFollowsHeader(needed)) {
        info_.notes.push_back("the header size " + std::to_string(h_.headerSize) +
                              " is larger than its contents need (" + std::to_string(needed) +
                              "); the records may not be read from where they are");
        reasons_.addNoted("the header size is wrong");
    }
    reasons_.applyTo(info_);
    if (h_.hasExtension() && h_.dosCodePage != 0 && h_.dosCodePage != info_.codePage)
        info_.details.push_back("the header names code page " + std::to_string(h_.dosCodePage));
    info_.details.push_back("block size " + std::to_string(h_.blockKiB) + " KiB, " +
                            std::to_string(h_.fileBlocks) + " blocks in the file");
    if (!chain_.countMismatch().empty()) noteCountMismatch();
}

bool ParadoxTable::dataFollowsHeader(size_t needed) const {
    const uint64_t size = chain_.fileSize();
    const uint64_t blockBytes = chain_.blockSize();
    // The file holds the header and whole blocks, at least as many as the header counts.
    auto fits = [&](uint64_t start) {
        return size >= start && (size - start) % blockBytes == 0 &&
               (size - start) / blockBytes >= h_.fileBlocks;
    };
    if (!fits(h_.headerSize) && fits(needed)) return false;
    // A first block read from the middle of the data names some block before it.
    return chain_.blocks().empty() || chain_.firstBlockLinksBack();
}

void ParadoxTable::noteCountMismatch() {
    const std::string& mismatch = chain_.countMismatch();
    info_.physicalRecords = chain_.count();
    if (std::find(info_.notes.begin(), info_.notes.end(), mismatch) == info_.notes.end())
        info_.notes.push_back(mismatch);
    reasons_.addNoted("the record count in the header is wrong (" + mismatch + ")");
    reasons_.applyTo(info_);
}

void ParadoxTable::settleRecordCount() {
    checkUsable();
    chain_.walkAll();
}

void ParadoxTable::readRecord(uint32_t pos, uint8_t* buf) {
    checkUsable();
    chain_.readRecord(pos, buf);
}

void ParadoxTable::scan(uint32_t from, uint32_t to,
                        const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) {
    checkUsable();
    chain_.scan(from, to, fn);
}

Value ParadoxTable::value(const uint8_t* rec, int field) {
    checkUsable();
    const PxField& f = h_.fields.at(static_cast<size_t>(field));
    if (pxIsBlobType(f.type)) return blobValue(field, rec);
    return pxFixedValue(f, rec, *cp_);
}

Value ParadoxTable::blobValue(int field, const uint8_t* rec) {
    const PxField& f = h_.fields[static_cast<size_t>(field)];
    const uint8_t* p = rec + f.offset;
    const size_t leader = static_cast<size_t>(f.width) - kBlobDescriptorSize;
    const uint8_t* desc = p + leader;
    const uint32_t length = le32(desc + 4);
    if (length == 0) return Value::null();
    std::string data;
    if (length <= leader) {
        data.assign(reinterpret_cast<const char*>(p), length);
        // A picture small enough for the leader is stored with its header too (this program
        // writes it so); without that exact header the bytes are taken as they are.
        if (f.type == pxGraphic && length >= kGraphicPrefix && le32(p) == 0x00010000u &&
            le32(p + 4) == length - kGraphicPrefix)
            data.erase(0, kGraphicPrefix);
    } else {
        const uint32_t where = le32(desc);
        try {
            data = blobs_.file().read(where & 0xFFFFFF00u, static_cast<uint8_t>(where), length);
        } catch (const CorruptTable& e) {
            // The damage may be in either file: name the field and let the blob file's
            // message say where.
            corrupt("field '" + toUtf8(defs_[static_cast<size_t>(field)].name) + "': " + e.what());
        }
        // Pictures from the blob file carry a small header before the image itself.
        if (f.type == pxGraphic && data.size() >= kGraphicPrefix) data.erase(0, kGraphicPrefix);
    }
    if (f.type == pxMemo) return Value::ofText(cp_->decode(data));
    return Value::ofBytes(std::move(data));
}

bool ParadoxTable::isBlank(const uint8_t* rec, int field) const {
    return pxIsBlank(h_.fields.at(static_cast<size_t>(field)), rec);
}

std::string_view ParadoxTable::rawText(const uint8_t* rec, int field) const {
    const PxField& f = h_.fields.at(static_cast<size_t>(field));
    if (f.type != pxAlpha) return {};
    return pxAlphaBytes(f, rec);
}

}  // namespace torvek::paradox

namespace torvek::paradox {

const std::vector<SecondaryIndex>& ParadoxTable::secondaryIndexes() {
    if (!secondaryRead_) {
        secondary_ = readSecondaryIndexes(*fs_, path_, indexFiles_, h_);
        secondaryRead_ = true;
    }
    return secondary_;
}

std::vector<std::string> ParadoxTable::indexNames() {
    std::vector<std::string> out;
    for (const auto& ix : secondaryIndexes())
        if (ix.problem.empty() && ix.maintained && !ix.label.empty())
            out.push_back(toUtf8(cp_->decode(ix.label)));
    return out;
}

std::vector<uint32_t> ParadoxTable::indexOrder(const std::string& name) {
    checkUsable();
    const std::string want = toUtf8(foldCase(fromUtf8(name)));
    for (const auto& ix : secondaryIndexes()) {
        const bool byName = !ix.label.empty() && toUtf8(foldCase(cp_->decode(ix.label))) == want;
        if (byName || io::upperAscii(ix.name) == io::upperAscii(name))
            return secondaryOrder(*fs_, io::besidePath(path_, ix.name), ix, h_, chain_);
    }
    return TableFile::indexOrder(name);
}

}  // namespace torvek::paradox
