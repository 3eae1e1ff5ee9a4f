#include "engine/dbase/DbaseTable.h"

#include <algorithm>
#include <optional>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseAutoFields.h"
#include "engine/dbase/DbaseBytes.h"
#include "engine/dbase/DbaseCodePages.h"
#include "engine/dbase/DbaseValues.h"
#include "engine/dbase/IndexExpression.h"
#include "engine/io/File.h"
#include "engine/io/Path.h"
#include "engine/table/Errors.h"

namespace torvek::dbase {

namespace {

// How much of the file one step of settling the count in the background reads: a few
// milliseconds' work.
constexpr size_t kSettleStepBytes = 8 << 20;

struct Sibling {
    std::string path;
    std::string ext;  // upper case, with the dot
};

// Files beside the table with its base name, in any letter case: memo, indexes and the
// rest. One pass over the folder, through the table's file system.
std::vector<Sibling> siblingsOf(io::FileSystem& fs, const std::string& tablePath) {
    std::vector<Sibling> out;
    const std::string stem = io::upperAscii(io::stemOf(tablePath));
    const std::string self = io::upperAscii(io::fileNameOf(tablePath));
    for (const std::string& name : fs.List(io::dirOf(tablePath))) {
        if (io::upperAscii(io::stemOf(name)) != stem || io::upperAscii(name) == self) continue;
        out.push_back({io::besidePath(tablePath, name), io::upperAscii(io::extensionOf(name))});
    }
    std::sort(out.begin(), out.end(),
              [](const Sibling& a, const Sibling& b) { return a.path < b.path; });
    return out;
}

std::string baseName(const std::string& path) { return io::fileNameOf(path); }

using io::stemOf;

bool isIndexExtension(const std::string& ext) {
    return ext == ".MDX" || ext == ".CDX" || ext == ".NDX" || ext == ".NTX" || ext == ".IDX";
}

}  // namespace

DbaseTable::DbaseTable(const std::string& path, const OpenOptions& opts)
    : path_(path), fs_(opts.fs ? opts.fs : &io::systemFileSystem()) {
    session_ = std::make_unique<io::WriteSession>(*fs_, path_, !opts.readOnly);
    // Every file of the table is read as the session shows it.
    fs_ = &session_->fs();
    reasons_.takeSession(*session_, opts.readOnly, info_);
    readStructure(opts);
    describeCompanions();
    decideReadOnly(opts);
    if (info_.readOnly && session_->writable()) dropWriteAccess();
    loadRecords();
}

DbaseTable::~DbaseTable() = default;

void DbaseTable::readStructure(const OpenOptions& opts) {
    layout_ = readLayout(file(), path_);

    std::optional<CpgFile> cpg;
    for (const auto& sib : siblingsOf(*fs_, path_)) {
        if (sib.ext != ".CPG") continue;
        auto f = fs_->Open(sib.path, false);
        std::string text(static_cast<size_t>(std::min<uint64_t>(f->Size(), 256)), '\0');
        text.resize(f->Read(0, text.size(), text.data()));
        cpg = CpgFile{baseName(sib.path), text};
        break;
    }
    const CodePageChoice choice =
        chooseCodePage(opts.overrideCodePage, opts.defaultCodePage, layout_.languageDriver,
                       layout_.driverName, cpg ? &*cpg : nullptr);
    cp_ = &CodePage::get(choice.codePage);
    info_.format = "dBASE";
    info_.version = layout_.versionText;
    info_.codePage = choice.codePage;
    info_.codePageSource = choice.source;
    if (!choice.note.empty()) info_.notes.push_back(choice.note);

    for (size_t i = 0; i < layout_.fields.size(); ++i) {
        DbaseField& f = layout_.fields[i];
        f.def.name = cp_->decode(f.rawName);
        if (f.hidden) continue;
        visible_.push_back(i);
        defs_.push_back(f.def);
    }
    for (size_t a = 0; a < defs_.size(); ++a) {
        for (size_t b = a + 1; b < defs_.size(); ++b) {
            if (foldCase(defs_[a].name) == foldCase(defs_[b].name)) {
                info_.notes.push_back("Two fields are named " + toUtf8(defs_[b].name) +
                                      "; only the first can be found by name");
                break;
            }
        }
    }
    for (const auto& n : layout_.notes) info_.notes.push_back(n);
}

void DbaseTable::loadRecords() {
    records_ = std::make_unique<RecordFile>(file(), layout_.headerLength, layout_.recordLength,
                                            layout_.records);
    records_->setShowAll(showDeleted_);
    info_.physicalRecords = layout_.records;
    file().ReadExact(0, header_.size(), header_.data());
    fileSize_ = file().Size();
    session_->watch(file(), header_.size());
}

void DbaseTable::describeCompanions() {
    const auto siblings = siblingsOf(*fs_, path_);
    const bool foxFlags =
        layout_.family == Family::VisualFoxPro || layout_.family == Family::FoxPro;
    const std::string production = (layout_.tableFlags & 0x01) ? (foxFlags ? ".CDX" : ".MDX") : "";
    // FoxPro 2 writes tables without memos as 0x03, like dBASE: its structural index is
    // then a .CDX where dBASE would have an .MDX.
    const std::string otherProduction = production == ".MDX" ? ".CDX" : "";
    const std::string memoExt = layout_.memoKind == MemoKind::Fpt ? ".FPT" : ".DBT";

    std::string productionPath, otherPath;
    for (const auto& s : siblings) {
        if (isIndexExtension(s.ext)) {
            info_.indexes.push_back(s.path);
            if (s.ext == production && productionPath.empty()) productionPath = s.path;
            if (s.ext == otherProduction && otherPath.empty()) otherPath = s.path;
        } else if (layout_.memoKind != MemoKind::None && s.ext == memoExt &&
                   info_.memoFile.empty()) {
            info_.memoFile = s.path;
        } else {
            info_.companions.push_back(s.path);
        }
    }
    if (productionPath.empty()) productionPath = otherPath;
    upkeep_ = std::make_unique<IndexUpkeep>(layout_, *cp_);

    if (!production.empty()) {
        if (!productionPath.empty()) {
            readProductionIndex(productionPath, baseName(productionPath));
        } else {
            const std::string name = stemOf(path_) + production;
            info_.notes.push_back("The header names a production index " + name +
                                  ", which is missing");
            reasons_.addNoted("the production index " + name + " is missing");
            info_.missingIndex = name;
        }
    }
    // The single-tag files of the table's own name are kept up to date where their layout
    // and key are understood; the rest are told of when the table can be changed.
    for (const auto& s : siblings) {
        if (!isIndexExtension(s.ext) || s.path == productionPath) continue;
        std::string why;
        if ((s.ext == ".NDX" || s.ext == ".NTX") && openIndex(s.path, false, why)) {
            const size_t file = upkeep_->files().size() - 1;
            for (const auto& t : upkeep_->tags())
                if (t.file == file && !t.refusal.empty()) why = t.refusal;
            if (why.empty()) continue;
            upkeep_->dropLast();
        }
        unkeptIndexes_.push_back({baseName(s.path), why});
    }
    lookAtLooseIndexes();

    if (layout_.memoKind == MemoKind::None) return;
    if (layout_.memoKind == MemoKind::Unsupported) {
        info_.notes.push_back("This kind of memo file cannot be read; memo fields are shown blank");
        reasons_.addNoted("its kind of memo file cannot be read");
        return;
    }
    if (info_.memoFile.empty()) {
        info_.notes.push_back("The memo file " + stemOf(path_) + memoExt +
                              " is missing; memo fields are shown blank");
        reasons_.addNoted("the memo file " + stemOf(path_) + memoExt + " is missing");
        return;
    }
    using Refused = io::WriteSession::Refused;
    Refused refused;
    std::unique_ptr<io::RandomRWFile> memoFile = session_->openCompanion(info_.memoFile, refused);
    // A memo file that is not writable is told of with the table's own (decideReadOnly).
    if (refused == Refused::CannotOpen)
        reasons_.addCircumstance("the memo file cannot be opened for writing");
    if (refused == Refused::InUse) reasons_.addCircumstance(io::WriteSession::kInUse);
    memo_ = std::make_unique<MemoFile>(layout_.memoKind, std::move(memoFile));
    if (memo_->blockSize() == 0) {
        // As with a missing memo file, the memos are shown blank and the rest of the
        // table reads.
        info_.notes.push_back("The memo file " + baseName(info_.memoFile) +
                              " gives no block size; its memos cannot be read and memo fields "
                              "are shown blank");
        reasons_.addNoted("the memo file " + baseName(info_.memoFile) + " is damaged");
        memo_.reset();
    } else if (memo_->blockSizeFromOffset4()) {
        info_.notes.push_back("The memo file " + baseName(info_.memoFile) +
                              " gives no block size at offset 20; the size at offset 4 (" +
                              std::to_string(memo_->blockSize()) + ") is used");
        reasons_.addNoted("the memo file " + baseName(info_.memoFile) + " is damaged");
    } else if (session_->writable()) {
        const std::string problem = memo_->writeProblem();
        if (!problem.empty()) reasons_.add(problem);
    }
}

bool DbaseTable::openIndex(const std::string& indexPath, bool production, std::string& why) {
    const std::string name = baseName(indexPath);
    const std::string ext = io::upperAscii(io::extensionOf(name));
    using Refused = io::WriteSession::Refused;
    Refused refused = Refused::No;
    std::unique_ptr<io::RandomRWFile> f;
    try {
        f = session_->openCompanion(indexPath, refused);
    } catch (const io::Error& e) {
        why = e.what();
        return false;
    }
    if (refused != Refused::No && refused != Refused::NotWritable) {
        const std::string because = "the index " + name + " " + io::WriteSession::describe(refused);
        if (production) reasons_.addCircumstance(because);
        why = because;
    }
    if (refused == Refused::NotWritable && session_->writable()) {
        why = "the index " + name + " is not writable";
        if (production) reasons_.addCircumstance(why);
    }
    try {
        std::unique_ptr<IndexFile> index;
        if (ext == ".MDX")
            index = openMdx(std::move(f), name);
        else if (ext == ".NTX")
            index = openNtx(std::move(f), name);
        else if (ext == ".NDX")
            index = openNdx(std::move(f), name);
        else
            index = openCdx(std::move(f), name);
        upkeep_->add(name, production, std::move(index));
    } catch (const io::Error& e) {
        why = e.what();
        return false;
    }
    return true;
}

// Every tag that can be kept is kept; a change that would alter a tag that cannot be is
// refused (see changeRefusal), so those tags' expressions have to be followed at least
// that far. An index that cannot be read leaves the whole table read-only.
void DbaseTable::readProductionIndex(const std::string& indexPath, const std::string& name) {
    std::string why;
    if (!openIndex(indexPath, true, why)) {
        reasons_.add("the production index " + name + " cannot be read (" + why + ")");
        return;
    }
    ProductionIndex refused;
    refused.fileName = name;
    const size_t file = upkeep_->files().size() - 1;
    for (const auto& t : upkeep_->tags()) {
        if (t.file != file || t.refusal.empty()) continue;
        const TagInfo& info = upkeep_->files()[file].index->tags()[t.tag];
        refused.tags.push_back({info.name, info.expression, info.filter, t.refusal});
    }
    if (refused.tags.empty()) return;
    try {
        analyseTags(refused, layout_);
        index_ = std::move(refused);
    } catch (const io::Error& e) {
        reasons_.add("the production index " + name + " cannot be kept up to date (" + e.what() +
                     ")");
    }
}

// Index files of other names that read this table's fields may belong to it: nothing
// ties them to the table, so they are only told of.
void DbaseTable::lookAtLooseIndexes() {
    // Only a table that can change makes them stale: a read-only open reads none of them.
    if (!session_->writable()) return;
    const std::string stem = io::upperAscii(stemOf(path_));
    for (const std::string& name : fs_->List(io::dirOf(path_))) {
        const std::string ext = io::upperAscii(io::extensionOf(name));
        if ((ext != ".NDX" && ext != ".NTX") || io::upperAscii(stemOf(name)) == stem) continue;
        try {
            auto f = fs_->Open(io::besidePath(path_, name), false);
            auto index = ext == ".NTX" ? openNtx(std::move(f), name) : openNdx(std::move(f), name);
            const std::string& e = index->tags().at(0).expression;
            const size_t arrow = e.find("->");
            if (arrow != std::string::npos &&
                io::upperAscii(e.substr(0, arrow)).find(stem) == std::string::npos)
                continue;
            IndexExpression compiled(e, layout_, *cp_);
            unkeptIndexes_.push_back({name, "its key \"" + e + "\" reads this table's fields"});
        } catch (const io::Error&) {
            // Not an index of this table, or not one this program reads.
        }
    }
}

void DbaseTable::decideReadOnly(const OpenOptions& opts) {
    if (!fs_->IsWritable(path_) || (!info_.memoFile.empty() && !fs_->IsWritable(info_.memoFile)))
        reasons_.addCircumstance("the file is not writable");
    for (const auto& why : formatRefusals(layout_)) reasons_.add(why);
    if (layout_.damaged) reasons_.addNoted("the file is damaged (see the notes)");
    for (const auto& why : layout_.readOnlyReasons) reasons_.addNoted(why);
    if (!reasons_.any()) {
        // Nothing in such a file or in the table tells other programs that it went stale.
        for (const auto& [name, why] : unkeptIndexes_)
            info_.notes.push_back("The index " + name +
                                  " beside the table is not kept up to date by this program" +
                                  (why.empty() ? "" : " (" + why + ")") +
                                  ": records added, deleted or changed here are not in it "
                                  "until the program that uses it rebuilds it");
        return;
    }
    reasons_.applyTo(info_);
}

// A table that cannot be changed anyway does not keep others from changing it.
void DbaseTable::dropWriteAccess() {
    session_->dropWriteAccess();
    if (memo_)
        memo_ = std::make_unique<MemoFile>(layout_.memoKind, fs_->Open(info_.memoFile, false));
}

const DbaseField& DbaseTable::field(int visibleIndex) const {
    return layout_.fields[visible_.at(static_cast<size_t>(visibleIndex))];
}

// A number with other bytes after its digits is read as dBASE reads it; the first such
// value of each field is told of.
void DbaseTable::noteValRead(const DbaseField& f, const uint8_t* rec) {
    const std::string name = printable(f.rawName);
    if (std::find(valReadFields_.begin(), valReadFields_.end(), name) != valReadFields_.end())
        return;
    valReadFields_.push_back(name);
    const std::string stored(reinterpret_cast<const char*>(rec + f.offset), f.width);
    info_.notes.push_back("Field " + name +
                          " holds numbers with other bytes after their digits "
                          "(such as '" +
                          printable(stored) +
                          "'); they are read as dBASE reads them, up to the first byte that "
                          "is not part of the number");
}

// A memo pointer to a freed block shows blank; each one is told of.
void DbaseTable::noteFreedMemo(const DbaseField& f, uint64_t block) {
    const std::string note = "Field " + printable(f.rawName) + " points to memo block " +
                             std::to_string(block) + " of " + baseName(info_.memoFile) +
                             ", which is marked free; it is shown blank";
    if (std::find(info_.notes.begin(), info_.notes.end(), note) == info_.notes.end())
        info_.notes.push_back(note);
}

std::string DbaseTable::memoLabel(const DbaseField& f) const {
    return path_ + ": field " + printable(f.rawName);
}

void DbaseTable::checkBroken() const { session_->checkUsable(); }

// --- reading ---------------------------------------------------------------------------

const TableInfo& DbaseTable::info() const {
    // Damaged deletion marks are found as the records are read; the note counts those
    // found so far, all of them once the count is final.
    const uint64_t odd = records_ ? records_->oddFlags() : 0;
    if (odd > 0) {
        std::string note =
            std::to_string(odd) + " records have a damaged deletion mark; they are shown";
        if (oddNote_ == SIZE_MAX) {
            oddNote_ = info_.notes.size();
            info_.notes.push_back(std::move(note));
        } else {
            info_.notes[oddNote_] = std::move(note);
        }
    }
    return info_;
}

uint32_t DbaseTable::recordCount() const {
    checkBroken();
    records_->learnAll();
    return records_->liveCount();
}

uint32_t DbaseTable::recordCountBound() const {
    checkBroken();
    return records_->liveCount();
}

bool DbaseTable::recordCountFinal() const { return records_->countFinal(); }

void DbaseTable::settleRecordCount() {
    checkBroken();
    records_->learnAll();
}

bool DbaseTable::settleRecordCountStep() {
    checkBroken();
    return records_->learnSome(kSettleStepBytes);
}

bool DbaseTable::reach(uint32_t pos) const {
    checkBroken();
    return records_->reach(pos);
}

void DbaseTable::readRecord(uint32_t pos, uint8_t* buf) {
    checkBroken();
    records_->read(pos, buf);
}

void DbaseTable::scan(uint32_t from, uint32_t to,
                      const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) {
    checkBroken();
    records_->scan(from, to, fn);
}

void DbaseTable::setShowDeleted(bool on) {
    checkBroken();
    showDeleted_ = on;
    records_->setShowAll(on);
}

int64_t DbaseTable::recNo(uint32_t pos) const { return int64_t(records_->physicalOf(pos)) + 1; }

uint64_t DbaseTable::recordId(uint32_t pos) const { return records_->physicalOf(pos); }

int64_t DbaseTable::positionOf(uint64_t id) const { return records_->positionOf(id); }

Value DbaseTable::value(const uint8_t* rec, int index) {
    checkBroken();
    const DbaseField& f = field(index);
    if (!isMemoField(layout_, f)) {
        bool valRead = false;
        Value v = decodeField(layout_, f, rec, *cp_, &valRead);
        if (valRead) noteValRead(f, rec);
        return v;
    }
    if (nullFlagSet(layout_, f, rec)) return Value::null();
    const uint64_t block = memoBlock(f, rec, path_);
    if (block == 0 || !memo_) return Value::null();
    bool freed = false;
    std::string bytes = memo_->read(block, memoLabel(f), &freed);
    if (freed) {
        noteFreedMemo(f, block);
        return Value::null();
    }
    if (f.def.type != ftMemo) return Value::ofBytes(std::move(bytes));
    // Memos are written only when changed, so an untouched memo keeps its soft returns.
    softReturnsToSpaces(bytes);
    return Value::ofText(cp_->decode(bytes));
}

bool DbaseTable::isBlank(const uint8_t* rec, int index) const {
    const DbaseField& f = field(index);
    if (nullFlagSet(layout_, f, rec)) return true;
    if (isMemoField(layout_, f)) {
        try {
            return memoBlock(f, rec, path_) == 0;
        } catch (const CorruptTable&) {
            return false;  // damaged, not blank: reading it says what is wrong
        }
    }
    switch (f.type) {
        case 'C':
        case 'V':
        case 'Q': return storedText(layout_, f, rec).empty();
        case 'N':
        case 'F': {
            double ignored;
            return !numberFromText(storedText(layout_, f, rec), ignored);
        }
        default: return decodeField(layout_, f, rec, *cp_).isNull();
    }
}

std::string_view DbaseTable::rawText(const uint8_t* rec, int index) const {
    return storedText(layout_, field(index), rec);
}

bool DbaseTable::fixedText(int index, uint32_t& offset, uint32_t& width) const {
    const DbaseField& f = field(index);
    if (f.type != 'C') return false;
    offset = f.offset;
    width = f.width;
    return true;
}

// Numbers stored as text are parsed in place: a filter over a million records then
// allocates nothing per record.
bool DbaseTable::fastNumber(const uint8_t* rec, int index, double& out, bool& isNull) const {
    const DbaseField& f = field(index);
    if (f.type != 'N' && f.type != 'F') return false;
    isNull = nullFlagSet(layout_, f, rec) || !numberFromText(storedText(layout_, f, rec), out);
    return true;
}

// --- what others changed -----------------------------------------------------------------

void DbaseTable::readHeaderNow(Header& now, uint64_t& size) const {
    file().ReadExact(0, now.size(), now.data());
    size = file().Size();
}

// The header as another writer left it: the record count may have grown, and records may
// have been marked deleted, so the live map is built again.
void DbaseTable::reload(const Header& now, uint64_t size) {
    if (now[0] != header_[0] || le16(now.data() + 8) != le16(header_.data() + 8) ||
        le16(now.data() + 10) != le16(header_.data() + 10)) {
        session_->markBroken(
            "Another program changed the structure of the table; close it and open it again");
        session_->checkUsable();
    }
    const uint32_t count = le32(now.data() + 4);
    const uint64_t room = size > layout_.headerLength ? size - layout_.headerLength : 0;
    const uint64_t whole = room / layout_.recordLength;
    layout_.headerCount = count;
    layout_.records = static_cast<uint32_t>(std::min<uint64_t>(count, whole));
    records_ = std::make_unique<RecordFile>(file(), layout_.headerLength, layout_.recordLength,
                                            layout_.records);
    records_->setShowAll(showDeleted_);
    info_.physicalRecords = layout_.records;
    header_ = now;
    fileSize_ = size;
    session_->rememberFiles();
    const std::string shortened =
        "the file is damaged (the header counts more records than it holds)";
    if (whole < count && std::find(reasons_.all().begin(), reasons_.all().end(), shortened) ==
                             reasons_.all().end()) {
        reasons_.addNoted(shortened);
        reasons_.applyTo(info_);
        info_.notes.push_back(
            "Another program left the table with fewer records than its header counts");
    }
}

// Cheap unless records were added or deleted: the cached blocks are dropped, and the live
// map is built again only when the count, the size or the deletion marks may differ.
bool DbaseTable::refresh() {
    checkBroken();
    records_->dropCache();
    if (!session_->changedOnDisk()) return false;
    Header now;
    uint64_t size;
    readHeaderNow(now, size);
    const io::WriteSession::Stamp seen = session_->stamp();
    const io::WriteSession::Stamp g = session_->stampNow();
    const bool countDiffers = size != fileSize_ || le32(now.data() + 4) != le32(header_.data() + 4);
    // A change no copy of this table in the program made may hide deletions too.
    const bool foreign = g.changes == seen.changes;
    if (countDiffers || foreign || g.removals != seen.removals) {
        reload(now, size);
    } else {
        header_ = now;
        session_->rememberFiles();
    }
    return true;
}

}  // namespace torvek::dbase

// --- a production index that is missing ------------------------------------------------

namespace torvek::dbase {

void DbaseTable::detachMissingIndex(io::FileSystem& fs, const std::string& path) {
    OpenOptions opts;
    opts.fs = &fs;
    std::string missing;
    {
        DbaseTable table(path, opts);
        missing = table.info_.missingIndex;
        if (missing.empty())
            throw EDatabaseError(path + ": the table has no missing production index to detach");
    }
    io::WriteSession session(fs, path, true);
    if (!session.writable())
        throw EDatabaseError(path + ": " +
                             (session.lockReason().empty() ? std::string("the table is read-only")
                                                           : session.lockReason()));
    // The header is read again under the lock: only the mark changes.
    uint8_t flags = 0;
    session.file().ReadExact(28, 1, &flags);
    if (!(flags & 0x01)) return;
    flags = static_cast<uint8_t>(flags & ~0x01);
    io::Journal::Change change = session.begin([] {});
    change.Write(session.file(), 28, &flags, 1);
    session.commit(change);
}

}  // namespace torvek::dbase

// --- orders of the indexes -------------------------------------------------------------

namespace torvek::dbase {

namespace {

// A tag is named by its own name; a single-tag file (.NDX, .NTX) by the file's name
// without its extension.
std::string orderName(const IndexUpkeep::File& f, const TagInfo& t) {
    return f.index->tags().size() == 1 && (f.index->format() == IndexFormat::Ndx ||
                                           f.index->format() == IndexFormat::Ntx || t.name.empty())
               ? io::upperAscii(stemOf(f.name))
               : t.name;
}

}  // namespace

std::vector<std::string> DbaseTable::indexNames() {
    std::vector<std::string> names;
    if (!upkeep_) return names;
    for (const auto& t : upkeep_->tags()) {
        const auto& f = upkeep_->files()[t.file];
        names.push_back(orderName(f, f.index->tags()[t.tag]));
    }
    return names;
}

// The records in a tag's order. Records marked deleted are left out, as the view leaves
// them out (unless it shows them: then they are where the tag has them); a tag with a FOR
// condition gives the records that pass it.
std::vector<uint32_t> DbaseTable::indexOrder(const std::string& name) {
    checkBroken();
    const std::string wanted = io::upperAscii(name);
    const IndexUpkeep::Tag* found = nullptr;
    if (upkeep_)
        for (const auto& t : upkeep_->tags()) {
            const auto& f = upkeep_->files()[t.file];
            if (io::upperAscii(orderName(f, f.index->tags()[t.tag])) == wanted ||
                io::upperAscii(f.name) == wanted)
                found = &t;
            if (found) break;
        }
    if (!found) return TableFile::indexOrder(name);
    const auto& f = upkeep_->files()[found->file];
    const TagInfo& info = f.index->tags()[found->tag];
    records_->learnAll();
    std::vector<IndexEntry> entries;
    try {
        entries = upkeep_->entries(*found);
    } catch (const io::Error& e) {
        throw EDatabaseError("The index " + name + " cannot be read: " + e.what());
    }
    std::vector<uint32_t> order;
    order.reserve(entries.size());
    std::vector<bool> seen(records_->liveCount(), false);
    for (const auto& e : entries) {
        if (e.record == 0 || e.record > layout_.records)
            throw EDatabaseError("The index " + name + " names record " + std::to_string(e.record) +
                                 ", which the table does not have");
        const int64_t pos = records_->positionOf(e.record - 1);
        if (pos < 0) continue;
        if (seen[static_cast<size_t>(pos)])
            throw EDatabaseError("The index " + name + " holds record " + std::to_string(e.record) +
                                 " twice");
        seen[static_cast<size_t>(pos)] = true;
        order.push_back(static_cast<uint32_t>(pos));
    }
    if (info.filter.empty() && !info.unique && order.size() != seen.size())
        throw EDatabaseError("The index " + name + " does not hold every record of the table");
    return order;
}

}  // namespace torvek::dbase
