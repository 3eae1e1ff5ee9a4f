#include "engine/dbase/DbaseTable.h"

#include <algorithm>
#include <optional>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseAutoFields.h"
#include "engine/dbase/DbaseBytes.h"
#include "engine/dbase/DbaseCodePages.h"
#include "engine/dbase/DbaseValues.h"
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
    for (const auto& n : session_->notes()) info_.notes.push_back(n);
    if (!session_->lockReason().empty()) addReason(session_->lockReason());
    readStructure(opts);
    describeCompanions();
    decideReadOnly(opts);
    if (info_.readOnly && session_->writable()) dropWriteAccess();
    loadRecords();
}

DbaseTable::~DbaseTable() = default;

void DbaseTable::addReason(const std::string& why) {
    if (std::find(readOnlyReasons_.begin(), readOnlyReasons_.end(), why) == readOnlyReasons_.end())
        readOnlyReasons_.push_back(why);
}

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
    for (const auto& s : siblings)
        if (isIndexExtension(s.ext) && s.path != productionPath)
            unkeptIndexes_.push_back(baseName(s.path));

    if (!production.empty()) {
        if (!productionPath.empty()) {
            readProductionIndex(productionPath, baseName(productionPath));
        } else {
            const std::string name = stemOf(path_) + production;
            info_.notes.push_back("The header names a production index " + name +
                                  ", which is missing");
            readOnlyReasons_.push_back("the production index " + name + " is missing");
        }
    }

    if (layout_.memoKind == MemoKind::None) return;
    if (layout_.memoKind == MemoKind::Unsupported) {
        info_.notes.push_back("This kind of memo file cannot be read; memo fields are shown blank");
        readOnlyReasons_.push_back("its kind of memo file cannot be read");
        return;
    }
    if (info_.memoFile.empty()) {
        info_.notes.push_back("The memo file " + stemOf(path_) + memoExt +
                              " is missing; memo fields are shown blank");
        readOnlyReasons_.push_back("the memo file " + stemOf(path_) + memoExt + " is missing");
        return;
    }
    using Refused = io::WriteSession::Refused;
    Refused refused;
    std::unique_ptr<io::RandomRWFile> memoFile = session_->openCompanion(info_.memoFile, refused);
    // A memo file that is not writable is told of with the table's own (decideReadOnly).
    if (refused == Refused::CannotOpen) addReason("the memo file cannot be opened for writing");
    if (refused == Refused::InUse) addReason(io::WriteSession::kInUse);
    memo_ = std::make_unique<MemoFile>(layout_.memoKind, std::move(memoFile));
    if (memo_->blockSize() == 0) {
        info_.notes.push_back("The memo file " + baseName(info_.memoFile) +
                              " gives no block size; its memos cannot be read");
        readOnlyReasons_.push_back("the memo file " + baseName(info_.memoFile) + " is damaged");
    } else if (session_->writable()) {
        const std::string problem = memo_->writeProblem();
        if (!problem.empty()) readOnlyReasons_.push_back(problem);
    }
}

// Changes that would leave an index stale are refused one by one (see changeRefusal), so
// the tags' expressions have to be understood; an index that cannot be read leaves the
// whole table read-only.
void DbaseTable::readProductionIndex(const std::string& indexPath, const std::string& name) {
    if (layout_.family == Family::VisualFoxPro || layout_.family == Family::Level7) {
        readOnlyReasons_.push_back("the production index " + name + " cannot be kept up to date");
        return;
    }
    try {
        auto f = fs_->Open(indexPath, false);
        ProductionIndex index;
        index.fileName = name;
        index.tags =
            io::upperAscii(io::extensionOf(name)) == ".MDX" ? readMdxTags(*f) : readCdxTags(*f);
        analyseTags(index, layout_);
        index_ = std::move(index);
    } catch (const io::Error& e) {
        readOnlyReasons_.push_back("the production index " + name + " cannot be read (" + e.what() +
                                   ")");
    }
}

void DbaseTable::decideReadOnly(const OpenOptions& opts) {
    if (opts.readOnly) readOnlyReasons_.insert(readOnlyReasons_.begin(), "opened read-only");
    if (!fs_->IsWritable(path_) || (!info_.memoFile.empty() && !fs_->IsWritable(info_.memoFile)))
        addReason("the file is not writable");
    for (const auto& why : formatRefusals(layout_)) readOnlyReasons_.push_back(why);
    if (layout_.damaged) readOnlyReasons_.push_back("the file is damaged (see the notes)");
    for (const auto& why : layout_.readOnlyReasons) readOnlyReasons_.push_back(why);
    if (readOnlyReasons_.empty()) {
        // Nothing in such a file or in the table tells other programs that it went stale.
        for (const auto& name : unkeptIndexes_)
            info_.notes.push_back("The index " + name +
                                  " beside the table is not kept up to date by this program: "
                                  "records added, deleted or changed here are not in it until "
                                  "the program that uses it rebuilds it");
        return;
    }
    info_.readOnly = true;
    for (size_t i = 0; i < readOnlyReasons_.size(); ++i)
        info_.readOnlyReason += (i ? "; " : "") + readOnlyReasons_[i];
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

int64_t DbaseTable::recNo(uint32_t pos) const { return int64_t(records_->physicalOf(pos)) + 1; }

uint64_t DbaseTable::recordId(uint32_t pos) const { return records_->physicalOf(pos); }

int64_t DbaseTable::positionOf(uint64_t id) const { return records_->positionOf(id); }

Value DbaseTable::value(const uint8_t* rec, int index) {
    checkBroken();
    const DbaseField& f = field(index);
    if (!isMemoField(layout_, f)) return decodeField(layout_, f, rec, *cp_);
    if (nullFlagSet(layout_, f, rec)) return Value::null();
    const uint64_t block = memoBlock(f, rec, path_);
    if (block == 0 || !memo_) return Value::null();
    std::string bytes = memo_->read(block, memoLabel(f));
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
    info_.physicalRecords = layout_.records;
    header_ = now;
    fileSize_ = size;
    session_->rememberFiles();
    if (whole < count && !info_.readOnly) {
        info_.readOnly = true;
        info_.readOnlyReason = "the file is damaged (the header counts more records than it holds)";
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
