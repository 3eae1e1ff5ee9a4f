#include "engine/dbase/DbaseTable.h"

#include <algorithm>
#include <filesystem>

#include "engine/Errors.h"
#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseCodePages.h"
#include "engine/dbase/DbaseValues.h"
#include "engine/io/File.h"

namespace torvek::dbase {

namespace {

std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

struct Sibling {
    std::string path;
    std::string ext;  // upper case, with the dot
};

// Files beside the table with its base name, in any letter case: memo, indexes and the
// rest. One pass over the folder.
std::vector<Sibling> siblingsOf(const std::string& tablePath) {
    namespace fs = std::filesystem;
    std::vector<Sibling> out;
    const fs::path p(tablePath);
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string stem = upper(p.stem().string());
    const std::string self = upper(p.filename().string());
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (upper(name.stem().string()) != stem || upper(name.string()) == self) continue;
        std::error_code ec2;
        if (!it->is_regular_file(ec2)) continue;
        out.push_back({it->path().string(), upper(name.extension().string())});
    }
    std::sort(out.begin(), out.end(),
              [](const Sibling& a, const Sibling& b) { return a.path < b.path; });
    return out;
}

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string stemOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

bool isIndexExtension(const std::string& ext) {
    return ext == ".MDX" || ext == ".CDX" || ext == ".NDX" || ext == ".NTX";
}

}  // namespace

DbaseTable::DbaseTable(const std::string& path, const OpenOptions& opts)
    : path_(path), file_(io::posixFileSystem().Open(path, false)) {
    layout_ = readLayout(*file_, path_);

    const CodePageChoice choice = chooseCodePage(layout_.languageDriver, layout_.driverName);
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

    records_ = std::make_unique<RecordFile>(*file_, layout_.headerLength, layout_.recordLength,
                                            layout_.records);
    if (const uint64_t odd = records_->scanDeletionFlags())
        info_.notes.push_back(std::to_string(odd) +
                              " records have a damaged deletion mark; they are shown");
    info_.physicalRecords = layout_.records;

    for (const auto& n : layout_.notes) info_.notes.push_back(n);
    describeCompanions();
    decideReadOnly(opts);
}

DbaseTable::~DbaseTable() = default;

void DbaseTable::describeCompanions() {
    const auto siblings = siblingsOf(path_);
    const bool foxFlags =
        layout_.family == Family::VisualFoxPro || layout_.family == Family::FoxPro;
    const std::string production = (layout_.tableFlags & 0x01) ? (foxFlags ? ".CDX" : ".MDX") : "";
    const std::string memoExt = layout_.memoKind == MemoKind::Fpt ? ".FPT" : ".DBT";

    bool productionFound = false;
    for (const auto& s : siblings) {
        if (isIndexExtension(s.ext)) {
            info_.indexes.push_back(s.path);
            if (s.ext == production) productionFound = true;
        } else if (layout_.memoKind != MemoKind::None && s.ext == memoExt &&
                   info_.memoFile.empty()) {
            info_.memoFile = s.path;
        } else {
            info_.companions.push_back(s.path);
        }
    }

    if (!production.empty()) {
        const std::string name = stemOf(path_) + production;
        if (productionFound) {
            readOnlyReasons_.push_back("the production index " + name +
                                       " cannot be kept up to date");
        } else {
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
    memo_ = std::make_unique<MemoFile>(layout_.memoKind,
                                       io::posixFileSystem().Open(info_.memoFile, false));
    if (memo_->blockSize() == 0) {
        info_.notes.push_back("The memo file " + baseName(info_.memoFile) +
                              " gives no block size; its memos cannot be read");
        readOnlyReasons_.push_back("the memo file " + baseName(info_.memoFile) + " is damaged");
    }
}

void DbaseTable::decideReadOnly(const OpenOptions& opts) {
    auto& fs = io::posixFileSystem();
    if (opts.readOnly) readOnlyReasons_.insert(readOnlyReasons_.begin(), "opened read-only");
    if (!fs.IsWritable(path_) || (!info_.memoFile.empty() && !fs.IsWritable(info_.memoFile)))
        readOnlyReasons_.push_back("the file is not writable");
    if (layout_.family == Family::VisualFoxPro)
        readOnlyReasons_.push_back("Visual FoxPro tables are read-only");
    if (layout_.family == Family::Level7)
        readOnlyReasons_.push_back("dBASE level 7 tables are read-only");
    if (layout_.damaged) readOnlyReasons_.push_back("the file is damaged (see the notes)");
    if (readOnlyReasons_.empty()) return;
    info_.readOnly = true;
    for (size_t i = 0; i < readOnlyReasons_.size(); ++i)
        info_.readOnlyReason += (i ? "; " : "") + readOnlyReasons_[i];
}

const DbaseField& DbaseTable::field(int visibleIndex) const {
    return layout_.fields[visible_.at(static_cast<size_t>(visibleIndex))];
}

std::string DbaseTable::memoLabel(const DbaseField& f) const {
    return path_ + ": field " + printable(f.rawName);
}

int64_t DbaseTable::recNo(uint32_t pos) const {
    return int64_t(records_->live().physicalOf(pos)) + 1;
}

uint64_t DbaseTable::recordId(uint32_t pos) const { return records_->live().physicalOf(pos); }

int64_t DbaseTable::positionOf(uint64_t id) const { return records_->live().positionOf(id); }

Value DbaseTable::value(const uint8_t* rec, int index) {
    const DbaseField& f = field(index);
    if (!isMemoField(layout_, f)) return decodeField(layout_, f, rec, *cp_);
    if (nullFlagSet(layout_, f, rec)) return Value::null();
    const uint64_t block = memoBlock(f, rec, path_);
    if (block == 0 || !memo_) return Value::null();
    std::string bytes = memo_->read(block, memoLabel(f));
    if (f.def.type == ftMemo) return Value::ofText(cp_->decode(bytes));
    return Value::ofBytes(std::move(bytes));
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
        case 'Q':
            return storedText(layout_, f, rec).empty();
        case 'N':
        case 'F': {
            double ignored;
            return !numberFromText(storedText(layout_, f, rec), ignored);
        }
        default:
            return decodeField(layout_, f, rec, *cp_).isNull();
    }
}

std::string_view DbaseTable::rawText(const uint8_t* rec, int index) const {
    return storedText(layout_, field(index), rec);
}

// Numbers stored as text are parsed in place: a filter over a million records then
// allocates nothing per record.
bool DbaseTable::fastNumber(const uint8_t* rec, int index, double& out, bool& isNull) const {
    const DbaseField& f = field(index);
    if (f.type != 'N' && f.type != 'F') return false;
    isNull = nullFlagSet(layout_, f, rec) || !numberFromText(storedText(layout_, f, rec), out);
    return true;
}

}  // namespace torvek::dbase

namespace torvek {

std::unique_ptr<TableFile> openDbaseTable(const std::string& path, const OpenOptions& opts) {
    return std::make_unique<dbase::DbaseTable>(path, opts);
}

}  // namespace torvek
