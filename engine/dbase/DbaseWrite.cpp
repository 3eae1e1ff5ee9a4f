// Changing a .DBF table in place: records are rewritten where they are, new ones are
// added at the end of the file (dBASE and its indexes number records by their place in
// the file, so there is no inserting between two), and a deletion only marks the record.
// Every change goes through the table's rollback journal together with its memo file.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseAutoFields.h"
#include "engine/dbase/DbaseBytes.h"
#include "engine/dbase/DbaseEncode.h"
#include "engine/dbase/DbaseTable.h"
#include "engine/dbase/DbaseValues.h"
#include "engine/io/File.h"
#include "engine/table/Errors.h"

namespace torvek::dbase {

namespace {

constexpr uint8_t kLive = ' ';
constexpr uint8_t kDeleted = '*';
constexpr uint8_t kEndOfFile = 0x1A;

std::array<uint8_t, 3> today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // The year counts from 1900 (2024 is 124), as dBASE IV and later write it.
    return {static_cast<uint8_t>(std::clamp(local.tm_year, 0, 255)),
            static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday)};
}

}  // namespace

std::string DbaseTable::writeRefusal() const { return refusalOf(*session_, info_); }

// Tags of the production index that cannot be kept up to date (a key expression this
// program cannot evaluate, a layout it does not know) let through only the changes that
// leave their keys and FOR conditions exactly as they were.
std::string DbaseTable::changeRefusal(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const {
    std::string why = writeRefusal();
    if (!why.empty() || !index_ || index_->tags.empty()) return why;
    const IndexTag& first = index_->tags.front();
    const std::string tag = "tag " + first.name + " of the production index " + index_->fileName +
                            " (" + first.why + ")";
    switch (kind) {
        case ChangeKind::Append:
        case ChangeKind::Insert:
            return "New records cannot be added: " + tag + " would not be kept up to date";
        case ChangeKind::Delete:
            if (index_->usesDeleted)
                return "Records cannot be deleted: a tag of the production index " +
                       index_->fileName + " depends on deletion and would not be kept up to date";
            return {};
        case ChangeKind::Update: break;
    }
    if (!edit || !records_->reach(pos)) return {};
    std::vector<uint8_t> before(layout_.recordLength);
    records_->read(pos, before.data());
    for (size_t v = 0; v < visible_.size(); ++v) {
        const size_t k = visible_[v];
        if (!index_->fieldUsed[k]) continue;
        const DbaseField& f = layout_.fields[k];
        const bool changed =
            std::memcmp(before.data() + f.offset, edit->rec.data() + f.offset, f.width) != 0 ||
            edit->blobs.count(static_cast<int>(v)) > 0;
        if (changed)
            return "Field " + toUtf8(f.def.name) + " cannot be changed: the production index " +
                   index_->fileName + " uses it in a tag that would not be kept up to date (" +
                   first.why + ")";
    }
    return {};
}

void DbaseTable::blankRecord(RecordEdit& e) const {
    blankRecordBytes(layout_, e.rec);
    e.blobs.clear();
}

void DbaseTable::setValue(RecordEdit& e, int index, const Value& v) {
    const std::string why = writeRefusal();
    if (!why.empty()) throw EDatabaseError(why);
    if (e.rec.size() != layout_.recordLength)
        throw EDatabaseError("The record being edited has the wrong size");
    const DbaseField& f = field(index);
    if (!isMemoField(layout_, f)) {
        encodeValue(layout_, f, v, *cp_, e.rec.data());
        return;
    }
    // The memo itself is written when the record is posted; its bytes are checked now,
    // so that a character the table cannot hold is refused while the user types.
    const std::string bytes = memoBytes(f, v, *cp_);
    if (bytes.size() > kMaxMemoBytes)
        throw EDatabaseError("The memo is too large for field " + toUtf8(f.def.name));
    if (layout_.memoKind == MemoKind::Dbt3 && bytes.find('\x1A') != std::string::npos)
        throw EDatabaseError(
            "A memo of this table cannot contain the character with code 26 (0x1A), "
            "which marks the end of a memo in its file");
    setNullFlag(layout_, f, v.isNull(), e.rec.data());
    e.blobs[index] = bytes.empty() ? Value::null() : v;
}

void DbaseTable::checkCanWrite(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const {
    const std::string why = changeRefusal(kind, pos, edit);
    if (!why.empty()) throw EDatabaseError(why);
    if (edit && edit->rec.size() != layout_.recordLength)
        throw EDatabaseError("The record being written has the wrong size");
    if ((kind == ChangeKind::Update || kind == ChangeKind::Delete) && !records_->reach(pos))
        throw EDatabaseError(path_ + ": record position " + std::to_string(pos) +
                             " is past the last record");
}

// No lock keeps a program that ignores locks out; its work shows in the header (count,
// date) or the file's size. Writing over it would lose it, so the session refuses the
// change after the header is read again.
io::Journal::Change DbaseTable::beginChange() {
    return session_->begin([this] {
        Header now;
        uint64_t size;
        readHeaderNow(now, size);
        reload(now, size);
    });
}

void DbaseTable::writeMemos(io::Journal::Change& change, const RecordEdit& e,
                            std::vector<uint8_t>& rec) {
    for (const auto& [index, v] : e.blobs) {
        const DbaseField& f = field(index);
        const std::string bytes = memoBytes(f, v, *cp_);
        if (!bytes.empty() && !memo_)
            throw EDatabaseError("The table has no memo file to write memos to");
        const uint64_t block = bytes.empty() ? 0 : memo_->append(change, bytes, f.type);
        memoPointer(f, block, rec.data());
    }
}

void DbaseTable::stampDate(io::Journal::Change& change, Header& next) {
    const auto date = today();
    if (std::equal(date.begin(), date.end(), next.begin() + 1)) return;
    std::copy(date.begin(), date.end(), next.begin() + 1);
    change.Write(file(), 1, date.data(), date.size());
}

void DbaseTable::scanPhysical(const std::function<bool(uint32_t, const uint8_t*)>& fn) {
    constexpr uint32_t kBatch = 256;
    std::vector<uint8_t> buf(size_t(kBatch) * layout_.recordLength);
    for (uint32_t first = 0; first < layout_.records; first += kBatch) {
        const uint32_t n = std::min(kBatch, layout_.records - first);
        file().ReadExact(layout_.headerLength + uint64_t(first) * layout_.recordLength,
                         size_t(n) * layout_.recordLength, buf.data());
        for (uint32_t i = 0; i < n; ++i)
            if (!fn(first + i + 1, buf.data() + size_t(i) * layout_.recordLength)) return;
    }
}

void DbaseTable::updateIndexes(io::Journal::Change& change, uint32_t record, const uint8_t* before,
                               const uint8_t* after) {
    if (upkeep_->tags().empty()) return;
    upkeep_->checkCandidates(change, record, before, after);
    upkeep_->recordChanged(change, record, before, after,
                           [this](const auto& fn) { scanPhysical(fn); });
    upkeep_->finish(change);
}

void DbaseTable::commit(io::Journal::Change& change, const Header& next, bool deletion) {
    const uint64_t size = change.Size(file());
    session_->commit(change, deletion);
    header_ = next;
    fileSize_ = size;
}

uint32_t DbaseTable::update(uint32_t pos, const RecordEdit& e) {
    checkCanWrite(ChangeKind::Update, pos, &e);
    io::Journal::Change change = beginChange();
    const uint32_t physical = records_->physicalOf(pos);
    std::vector<uint8_t> rec = e.rec;
    std::vector<uint8_t> before(layout_.recordLength);
    records_->read(pos, before.data());
    rec[0] = before[0];
    writeMemos(change, e, rec);
    keepAutoFields(layout_, file(), change, rec.data(), false);
    updateIndexes(change, physical + 1, before.data(), rec.data());
    change.Write(file(), layout_.headerLength + uint64_t(physical) * layout_.recordLength,
                 rec.data(), rec.size());
    Header next = header_;
    stampDate(change, next);
    commit(change, next);
    records_->recordWritten(physical, rec.data());
    return pos;
}

uint32_t DbaseTable::insert(uint32_t pos, const RecordEdit& e) {
    checkCanWrite(ChangeKind::Insert, pos, &e);
    return appendRecord(e);
}

uint32_t DbaseTable::append(const RecordEdit& e) {
    checkCanWrite(ChangeKind::Append, 0, &e);
    return appendRecord(e);
}

// The record goes after the last one, the end-of-file mark after it (anything a previous
// writer left beyond is cut off), then the count in the header.
uint32_t DbaseTable::appendRecord(const RecordEdit& e) {
    io::Journal::Change change = beginChange();
    // The new record's position is the live count, which every deletion flag decides.
    records_->learnAll();
    const uint32_t physical = layout_.records;
    if (physical == UINT32_MAX) throw EDatabaseError("The table cannot hold more records");
    std::vector<uint8_t> rec = e.rec;
    rec[0] = kLive;
    writeMemos(change, e, rec);
    keepAutoFields(layout_, file(), change, rec.data(), true);
    updateIndexes(change, physical + 1, nullptr, rec.data());
    const uint64_t at = layout_.headerLength + uint64_t(physical) * layout_.recordLength;
    change.Write(file(), at, rec.data(), rec.size());
    change.Write(file(), at + rec.size(), &kEndOfFile, 1);
    if (change.Size(file()) > at + rec.size() + 1) change.Truncate(file(), at + rec.size() + 1);
    Header next = header_;
    putLe32(next.data() + 4, physical + 1);
    change.Write(file(), 4, next.data() + 4, 4);
    stampDate(change, next);
    commit(change, next);
    records_->recordAppended();
    ++layout_.records;
    layout_.headerCount = layout_.records;
    info_.physicalRecords = layout_.records;
    return records_->liveCount() - 1;
}

void DbaseTable::remove(uint32_t pos) {
    checkCanWrite(ChangeKind::Delete, pos, nullptr);
    io::Journal::Change change = beginChange();
    const uint32_t physical = records_->physicalOf(pos);
    std::vector<uint8_t> before(layout_.recordLength);
    records_->read(pos, before.data());
    // Only a view that shows deleted records can offer one to delete again.
    if (before[0] == kDeleted) throw EDatabaseError("The record is already marked deleted");
    const uint64_t at = layout_.headerLength + uint64_t(physical) * layout_.recordLength;
    stampDeletion(layout_, file(), change, at);
    change.Write(file(), at, &kDeleted, 1);
    // The record as the deletion leaves it, stamps included, for the tags that read them.
    std::vector<uint8_t> after(layout_.recordLength);
    change.Read(file(), at, after.size(), after.data());
    updateIndexes(change, physical + 1, before.data(), after.data());
    Header next = header_;
    stampDate(change, next);
    commit(change, next, true);
    records_->recordDeleted(physical);
}

}  // namespace torvek::dbase

namespace torvek::dbase {

// A recall changes the deletion flag alone, as a deletion does: the tags whose key or FOR
// condition asks DELETED() are the only ones it moves, so it is refused where a deletion
// is, and for the same reason.
std::string DbaseTable::recallRefusal(uint32_t pos) const {
    std::string why = writeRefusal();
    if (!why.empty()) return why;
    if (!showDeleted_) return "Deleted records are not shown; only a shown one can be recalled";
    if (!records_->reach(pos))
        return path_ + ": record position " + std::to_string(pos) + " is past the last record";
    if (index_ && index_->usesDeleted)
        return "Records cannot be recalled: a tag of the production index " + index_->fileName +
               " depends on deletion and would not be kept up to date";
    return {};
}

// The mark goes back to a space; every kept tag whose FOR condition left the deleted
// record out (FOR !DELETED()) takes its entry again, through the same upkeep as any
// change; a tag that keeps deleted records (the dBASE way) already holds it.
void DbaseTable::recall(uint32_t pos) {
    if (std::string why = recallRefusal(pos); !why.empty()) throw EDatabaseError(why);
    std::vector<uint8_t> before(layout_.recordLength);
    records_->read(pos, before.data());
    if (before[0] != kDeleted) throw EDatabaseError("The record is not marked deleted");
    io::Journal::Change change = beginChange();
    const uint32_t physical = records_->physicalOf(pos);
    const uint64_t at = layout_.headerLength + uint64_t(physical) * layout_.recordLength;
    stampDeletion(layout_, file(), change, at);
    change.Write(file(), at, &kLive, 1);
    std::vector<uint8_t> after(layout_.recordLength);
    change.Read(file(), at, after.size(), after.data());
    updateIndexes(change, physical + 1, before.data(), after.data());
    Header next = header_;
    stampDate(change, next);
    // Counted as a removal: another cursor over the table learns its live records again.
    commit(change, next, true);
    records_->recordWritten(physical, after.data());
    records_->recordRecalled(physical);
}

}  // namespace torvek::dbase
