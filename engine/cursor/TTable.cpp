/*
 * Keeps a cursor over one open table file. Rows are numbered by view index, and the view takes one
 * of three forms: the whole table, the set of positions a filter passes, or a list in an index's
 * order; a few small helpers translate between view index and file position. Moving, searching and
 * editing first settle a pending edit, then load the target record into the current buffer, set
 * the begin and end flags and tell the data sources. Fields read through one shared pointer to the
 * active buffer, which is switched for a moment to show another row. Changes collect in an edit
 * record and reach the file only on posting, after which the view is brought in line.
 */
#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"

#include <algorithm>
#include <exception>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/Display.h"
#include "engine/cursor/TDataSource.h"
#include "engine/cursor/filter/Filter.h"

using torvek::toUtf8;

TTable::TTable(std::string name) : name_(std::move(name)) {}

TTable::~TTable() {
    // Data sources outlive nothing here: tell them the table is going away.
    for (TDataSource* ds : std::vector<TDataSource*>(sources_)) ds->SetDataSet(nullptr);
}

void TTable::checkActive() const {
    if (!Active())
        throw EDatabaseError(ErrorPrefix() + "Cannot perform this operation on a closed dataset");
}

// Refused while open, so that the name keeps matching the file in use. The path is not looked at
// here; a bad or empty one shows up in Open.
void TTable::SetTableName(const std::string& path) {
    if (Active())
        throw EDatabaseError(ErrorPrefix() + "Cannot perform this operation on an open dataset");
    tableName_ = path;
}

// --- opening ------------------------------------------------------------------------

void TTable::Open() {
    if (Active()) return;
    if (tableName_.empty()) throw EDatabaseError(ErrorPrefix() + "Missing TableName property");
    // The file, the fields and the filter are built in locals first, so a failure in any of them
    // leaves the members of the closed table as they were.
    std::unique_ptr<torvek::TableFile> file =
        CallFormat([&] { return torvek::openTableFile(tableName_, openOptions_); });
    std::vector<std::unique_ptr<TField>> fields;
    const auto& defs = file->fields();
    // A field's index is its place in the file's field list; the same number goes to the file when
    // a value is read or set, so the two lists must stay in step.
    for (size_t i = 0; i < defs.size(); ++i)
        fields.push_back(std::make_unique<TField>(this, static_cast<int>(i), defs[i]));

    // A filter set while closed applies now; if it does not fit this table the open fails.
    std::unique_ptr<torvek::CompiledFilter> compiled;
    if (filtered_) {
        // The filter's parser and compiler fail the same way as the format.
        compiled = CallFormat([&]() -> std::unique_ptr<torvek::CompiledFilter> {
            auto node = torvek::parseFilter(filterText_);
            // Filter text that parses to no node gives no filter: the view is then built
            // unfiltered although filtered_ is on.
            if (!node) return nullptr;
            torvek::FilterFlags flags{filterOptions_.count(foCaseInsensitive) > 0,
                                      filterOptions_.count(foNoPartialCompare) > 0};
            return torvek::CompiledFilter::compile(*node, *file, flags);
        });
    }

    if (showDeleted_ && file->canShowDeleted()) CallFormat([&] { file->setShowDeleted(true); });
    file_ = std::move(file);
    fields_ = std::move(fields);
    filter_ = std::move(compiled);
    // curBuf_ holds the current record and tmpBuf_ any other row that is read in passing, so
    // drawing or scanning does not overwrite the current one.
    curBuf_.assign(file_->recordSize(), 0);
    tmpBuf_.assign(file_->recordSize(), 0);
    const auto& info = file_->info();
    // An empty readOnlyReason_ is what CanModify takes as writable, so a read-only table without a
    // reason of its own must get a default text here.
    if (info.readOnly)
        readOnlyReason_ =
            info.readOnlyReason.empty() ? "the table is read-only" : info.readOnlyReason;
    else
        readOnlyReason_ = CallFormat([&] { return file_->writeRefusal(); });
    state_ = dsBrowse;
    modified_ = false;
    finalCountTold_ = false;
    // A view that cannot be built, for example because the file cannot give the index in
    // indexName_, undoes the whole open before the error goes on to the caller.
    try {
        rebuildView();
    } catch (...) {
        Close();
        throw;
    }
    cur_ = -1;
    setCurrent(viewHas(0) ? 0 : -1);
    bof_ = true;
    eof_ = cur_ < 0;
    notify(deLayoutChange);
    notify(deDataSetChange);
}

// Frees the fields, so TField pointers taken earlier are invalid afterwards. The table name,
// filter text, index name and the wish to show deleted records are kept and apply again at the
// next Open. Sources are told last, when the table is already fully reset.
void TTable::Close() {
    if (!Active()) return;
    // Closing drops an unposted change.
    state_ = dsInactive;
    modified_ = false;
    active_ = nullptr;
    edit_ = {};
    insertIndex_ = savedIndex_ = -1;
    fields_.clear();
    filter_.reset();
    view_ = {};
    viewFiltered_ = false;
    order_.clear();
    ordered_ = false;
    file_.reset();
    cur_ = -1;
    bof_ = eof_ = true;
    readOnlyReason_.clear();
    notify(deLayoutChange);
    notify(deDataSetChange);
}

// --- fields -------------------------------------------------------------------------

TField* TTable::FindField(const std::u16string& name) const {
    // Both names are case-folded before comparing. If two fields fold to the same name, the first
    // in file order wins; with no match the result is null, which FieldByName turns into an error.
    std::u16string want = torvek::foldCase(name);
    for (const auto& f : fields_)
        if (torvek::foldCase(f->FieldName()) == want) return f.get();
    return nullptr;
}

TField* TTable::FieldByName(const std::u16string& name) const {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError(ErrorPrefix() + "Field '" + toUtf8(name) + "' not found");
    return f;
}

// --- the view -----------------------------------------------------------------------

int64_t TTable::viewCount() const {
    // ordered_ is tested before viewFiltered_ here and in the other view helpers. For the whole
    // table the result is a bound, which may exceed the real number of records until the table has
    // been read to its end.
    if (!file_) return 0;
    if (ordered_) return static_cast<int64_t>(order_.size());
    return viewFiltered_
               ? static_cast<int64_t>(view_.size())
               : static_cast<int64_t>(CallFormat([&] { return file_->recordCountBound(); }));
}

// Tells whether a row exists without needing the full count: the file is asked only whether it
// reaches that far. viewHas(0) therefore serves as a cheap test for a view with records.
bool TTable::viewHas(int64_t index) const {
    if (!file_ || index < 0) return false;
    if (ordered_) return index < static_cast<int64_t>(order_.size());
    if (viewFiltered_) return index < static_cast<int64_t>(view_.size());
    // The limit protects the cast to 32 bits: index 4294967296 would otherwise become 0 and be
    // found.
    return index <= INT64_C(0xFFFFFFFF) &&
           CallFormat([&] { return file_->reach(static_cast<uint32_t>(index)); });
}

// Clamps an index into the view: with 10 records, 50 gives 9 and -3 gives 0. An empty view gives
// -1.
int64_t TTable::nearestInView(int64_t index) const {
    index = std::max<int64_t>(index, 0);
    if (viewHas(index)) return index;
    return viewCount() - 1;  // the table was read to its end: the count is exact
}

// The index must lie in the view. For the whole table it is passed through unchecked, so -1 would
// come out as 4294967295.
uint32_t TTable::viewToPos(int64_t index) const {
    if (ordered_) return order_.at(static_cast<size_t>(index));
    return viewFiltered_ ? view_.at(static_cast<size_t>(index)) : static_cast<uint32_t>(index);
}

// Builds the view from filter_ and indexName_. It leaves cur_ and the current buffer alone, so a
// caller must place the cursor again afterwards, as old indexes may now mean other records.
void TTable::rebuildView() {
    // An index order is read before anything changes: one the index cannot give leaves
    // the view as it was.
    std::vector<uint32_t> order;
    if (!indexName_.empty()) order = CallFormat([&] { return file_->indexOrder(indexName_); });
    view_ = {};
    viewFiltered_ = false;
    order_.clear();
    ordered_ = false;
    if (filter_) {
        // Reading every record makes the count final on the way.
        const uint32_t count = CallFormat([&] { return file_->recordCountBound(); });
        // The set is sized by the bound, since the exact count is known only once the scan has
        // run; finish then gets the exact one.
        torvek::RecordSet::Builder passing(count);
        const torvek::CompiledFilter& f = *filter_;
        scanFile(0, count, [&](uint32_t pos, const uint8_t* rec) {
            if (CallFormat([&] { return f.matches(rec); })) passing.add(pos);
            return true;
        });
        view_ = passing.finish(CallFormat([&] { return file_->recordCount(); }));
        viewFiltered_ = true;
    }
    // With an index, the filter's set only serves to strike positions from the order: {4, 0, 2, 1}
    // with 0, 1 and 4 passing becomes {4, 0, 1}. The set is then dropped and viewFiltered_ goes
    // back to false, so that flag alone does not tell whether a filter is in force.
    if (indexName_.empty()) return;
    if (viewFiltered_)
        order.erase(std::remove_if(order.begin(), order.end(),
                                   [&](uint32_t pos) { return !view_.contains(pos); }),
                    order.end());
    view_ = {};
    viewFiltered_ = false;
    order_ = std::move(order);
    ordered_ = true;
}

// A linear search, as the order is not sorted by position. -1 means the record is not in the
// ordered view.
int64_t TTable::orderIndexOf(uint32_t pos) const {
    auto it = std::find(order_.begin(), order_.end(), pos);
    return it == order_.end() ? -1 : static_cast<int64_t>(it - order_.begin());
}

void TTable::SetIndexName(const std::string& name) {
    if (name == indexName_) return;
    if (!Active()) {
        indexName_ = name;
        return;
    }
    // A pending edit is settled before the bookmark is taken: a record being inserted has no
    // bookmark yet, and posting can move the cursor.
    checkBrowseMove();
    const TBookmark here = GetBookmark();
    const std::string old = indexName_;
    indexName_ = name;
    try {
        rebuildView();
    } catch (...) {
        indexName_ = old;
        throw;
    }
    // The cursor stays on its record, now at its place in the new order.
    int64_t index = viewHas(0) ? 0 : -1;
    // indexOf gives -1 for a record outside the new view, and the maximum then falls back to the
    // first row: max(-1, 0) is 0, while a record found at 7 gives 7.
    if (!here.empty()) {
        const int64_t pos = file_->positionOf(*here.id);
        if (pos >= 0) index = std::max<int64_t>(indexOf(static_cast<uint32_t>(pos)), index);
    }
    setCurrent(index);
    bof_ = index <= 0;
    eof_ = index < 0;
    notify(deDataSetChange);
}

// --- records marked deleted -----------------------------------------------------------

bool TTable::CanShowDeleted() const { return Active() && file_->canShowDeleted(); }

void TTable::SetShowDeleted(bool on) {
    if (on == showDeleted_) return;
    // On a closed table, or one that cannot show deleted records, the wish is only remembered;
    // Open hands it to the file if the file supports it.
    if (!Active() || !file_->canShowDeleted()) {
        showDeleted_ = on;
        return;
    }
    checkBrowseMove();
    const TBookmark here = GetBookmark();
    const int64_t was = cur_;
    CallFormat([&] { file_->setShowDeleted(on); });
    showDeleted_ = on;
    // If the new view cannot be built, the flag and the file's setting are put back and the old
    // view is built again, so the three agree when the error reaches the caller.
    try {
        rebuildView();
    } catch (...) {
        showDeleted_ = !on;
        CallFormat([&] { file_->setShowDeleted(!on); });
        rebuildView();
        throw;
    }
    // The cursor stays on its record; a deleted one that is hidden now leaves it near
    // where it was.
    int64_t index = -1;
    if (!here.empty()) {
        const int64_t pos = file_->positionOf(*here.id);
        if (pos >= 0) index = indexOf(static_cast<uint32_t>(pos));
    }
    // Uses the old index when the record has left the view: from row 6 of 7, with 6 rows
    // remaining, the cursor goes to row 5.
    if (index < 0) index = viewHas(0) ? nearestInView(std::max<int64_t>(was, 0)) : -1;
    setCurrent(index);
    bof_ = index <= 0;
    eof_ = index < 0;
    notify(deDataSetChange);
}

// Looks at the active buffer and not at cur_, so inside WithRecordAt it answers for the row being
// shown.
bool TTable::IsDeleted() const {
    if (!Active() || !showDeleted_ || !active_) return false;
    return file_->isDeleted(active_);
}

// Makes the same checks as Recall but answers false where Recall would throw. Unlike Recall it
// does not settle a pending edit, so it is false while one is open.
bool TTable::CanRecall() const {
    if (!Active() || state_ != dsBrowse || !IsDeleted() || !CanModify()) return false;
    const uint32_t pos = viewToPos(cur_);
    return CallFormat([&] { return file_->recallRefusal(pos); }).empty();
}

void TTable::Recall() {
    checkActive();
    checkBrowseMove();
    if (IsEmpty())
        throw EDatabaseError(ErrorPrefix() + "Cannot perform this operation on an empty dataset");
    if (!IsDeleted())
        throw EDatabaseError(ErrorPrefix() + "The current record is not shown marked deleted");
    if (!CanModify()) throw EDatabaseError(ErrorPrefix() + readOnlyMessage());
    const uint32_t pos = viewToPos(cur_);
    std::string why = CallFormat([&] { return file_->recallRefusal(pos); });
    if (!why.empty()) throw EDatabaseError(ErrorPrefix() + why);
    CallFormat([&] { file_->recall(pos); });
    // Passing the same position twice takes the record out of the view and offers it to the filter
    // again, since its recalled state may change the filter's answer.
    patchView(pos, pos);
    setCurrent(indexOfPosition(pos));
    bof_ = eof_ = cur_ < 0;
    notify(deDataSetChange);
}

std::vector<std::string> TTable::IndexNames() const {
    checkActive();
    return CallFormat([&] { return file_->indexNames(); });
}

// The counterpart of viewToPos, with -1 for a record outside the view. In a filtered view {2, 5,
// 9}, position 5 gives index 1 and position 6 gives -1. For the whole table the position is
// returned unchecked.
int64_t TTable::indexOf(uint32_t pos) const {
    if (ordered_) return orderIndexOf(pos);
    if (viewFiltered_)
        return view_.contains(pos) ? static_cast<int64_t>(view_.countBefore(pos)) : -1;
    return pos;
}

// -1 stands for no record on that side: a delete passes only removedPos, an insert only addedPos,
// an update both. The file must already hold the change, because the record is read back from it
// for the filter.
void TTable::patchView(int64_t removedPos, int64_t addedPos) {
    // A change moves the records after it by one place at most: the table's order is
    // otherwise kept. So a filtered view follows it without reading the table again: the
    // changed record leaves its old place, the others close up or make room, and the
    // record is placed anew if the filter passes it now. An index order is read again: the
    // changed record may have any place in it.
    if (ordered_) {
        rebuildView();
        return;
    }
    if (!viewFiltered_) return;
    // Removal comes first, as addedPos counts in the file after the change. In view {1, 3, 4},
    // deleting record 3 gives {1, 3}; inserting a passing record at 1 then gives {1, 2, 4}.
    if (removedPos >= 0) view_.removeRecord(static_cast<uint32_t>(removedPos));
    if (addedPos >= 0) {
        const auto a = static_cast<uint32_t>(addedPos);
        readRecord(a, tmpBuf_.data());
        view_.insertRecord(a, CallFormat([&] { return filter_->matches(tmpBuf_.data()); }));
    }
}

// Loads the record and points the fields at it, which also turns them away from the edit buffer.
// The index must exist or be negative for no record. The begin and end flags and the notification
// are left to the caller.
void TTable::setCurrent(int64_t index) {
    cur_ = index;
    if (index < 0) {
        active_ = nullptr;
        return;
    }
    readRecord(viewToPos(index), curBuf_.data());
    active_ = curBuf_.data();
}

void TTable::notify(int event) {
    // While controls are disabled nothing is told; the last enable tells once.
    if (disableCount_ > 0) return;
    // The loop runs over a copy, so a source that attaches or detaches while being told does not
    // upset the iteration.
    for (TDataSource* ds : std::vector<TDataSource*>(sources_))
        ds->Notify(static_cast<TDataEvent>(event));
}

// Must run before a caller works out its target, because posting or cancelling can change cur_ and
// the view. If the post is refused the error stops the caller's move and the edit stays open.
void TTable::checkBrowseMove() {
    // With editing, a changed record is posted and an untouched one dropped here. What the
    // owner held back goes into the record first, and counts as a change.
    if (state_ == dsEdit || state_ == dsInsert) {
        if (BeforePost) BeforePost(*this);
        if (modified_)
            postRecord();
        else
            Cancel();
    }
}

// --- navigation ---------------------------------------------------------------------

void TTable::First() {
    checkActive();
    checkBrowseMove();
    setCurrent(viewHas(0) ? 0 : -1);
    bof_ = true;
    eof_ = cur_ < 0;
    notify(deDataSetScroll);
}

void TTable::Last() {
    checkActive();
    checkBrowseMove();
    // For an unfiltered table viewCount is only a bound until the count is settled, and n - 1
    // could otherwise name a row that does not exist.
    if (!viewFiltered_) CallFormat([&] { file_->settleRecordCount(); });
    int64_t n = viewCount();
    setCurrent(n - 1);
    eof_ = true;
    bof_ = n == 0;
    notify(deDataSetScroll);
}

// Returns the signed number of rows really moved. With 10 records and the cursor on row 7, moving
// by 5 stops on row 9, sets eof_ and returns 2. Landing exactly on the last row does not set eof_;
// the next move forward sets it and returns 0, and later ones return 0 at once.
int TTable::MoveBy(int distance) {
    checkActive();
    checkBrowseMove();
    if (distance == 0) return 0;
    if ((distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
    bof_ = eof_ = false;
    int64_t target = cur_ + distance;
    if (distance > 0) {
        // Past the last record: the table is read as far as the target, no further.
        const int64_t last = nearestInView(target);
        if (last < target) {
            target = last;
            eof_ = true;
        }
    } else if (target < 0) {
        target = viewHas(0) ? 0 : -1;
        bof_ = true;
    }
    const int moved = static_cast<int>(target - cur_);
    if (!viewHas(0)) bof_ = eof_ = true;
    // Without a change of row nothing is read again, but the sources are still told, as the begin
    // and end flags may have changed.
    if (target != cur_) setCurrent(target);
    notify(deDataSetScroll);
    return moved;
}

void TTable::Next() { MoveBy(1); }
void TTable::Prior() { MoveBy(-1); }

// -1 stands for no stored record: closed, inserting or empty. Otherwise the file's own number is
// used if it numbers records, else the place in the view counted from 1.
int64_t TTable::RecNo() const {
    if (!Active() || state_ == dsInsert || cur_ < 0) return -1;
    if (file_->numbersRecordsInFile()) return file_->recNo(viewToPos(cur_));
    return cur_ + 1;
}

int64_t TTable::RecNoAt(int64_t index) const {
    if (!Active() || !viewHas(index)) return -1;
    if (file_->numbersRecordsInFile()) return file_->recNo(viewToPos(index));
    return index + 1;
}

int64_t TTable::RecordCount() const {
    checkActive();
    if (!viewFiltered_) return CallFormat([&] { return file_->recordCount(); });
    return viewCount();
}

bool TTable::IsEmpty() const { return !viewHas(0); }

// Filtered and ordered views are complete lists once built, so only the whole-table view can still
// have an open count.
bool TTable::RecordCountFinal() const {
    return !file_ || viewFiltered_ || ordered_ || file_->recordCountFinal();
}

// Does one step of counting and returns false while there is more to do, so a caller repeats it
// until it returns true.
bool TTable::SettleRecordCountStep() {
    if (!file_) return true;
    if (!RecordCountFinal() && !CallFormat([&] { return file_->settleRecordCountStep(); }))
        return false;
    // The count may have become exact by other reading (a move to the end) since the last
    // step: the sources hear of it once either way.
    if (!finalCountTold_) {
        finalCountTold_ = true;
        // Comes before the notification, so that controls asking CanModify in response see a table
        // that has turned read-only during the reading.
        syncReadOnly();
        notify(deDataSetChange);
    }
    return true;
}

void TTable::MoveToViewIndex(int64_t index) {
    checkActive();
    checkBrowseMove();
    if (!viewHas(0)) return;
    index = nearestInView(index);
    // On the same row the call still goes on if either flag is set, because both have to be
    // cleared.
    if (index == cur_ && !bof_ && !eof_) return;
    setCurrent(index);
    bof_ = eof_ = false;
    notify(deDataSetScroll);
}

// Lets fn read another row through the ordinary fields without moving the cursor. The row lies in
// the shared tmpBuf_, so it holds only until that buffer is used again.
void TTable::WithRecordAt(int64_t index, const std::function<void()>& fn) {
    checkActive();
    const bool onEdit =
        (state_ == dsInsert && index == insertIndex_) || (state_ == dsEdit && index == cur_);
    // While inserting, the new record takes up a row of its own and the stored ones after it shift
    // by one: with insertIndex_ 3, row 2 is stored row 2, row 3 is the edit buffer and row 5 is
    // stored row 4.
    const int64_t stored = state_ == dsInsert && index > insertIndex_ ? index - 1 : index;
    if (index < 0 || (!onEdit && !viewHas(stored)))
        throw EDatabaseError(ErrorPrefix() + "Record " + std::to_string(index) +
                             " is outside the view");
    const uint8_t* saved = active_;
    if (state_ == dsInsert && index == insertIndex_) {
        active_ = edit_.rec.data();
    } else if (state_ == dsEdit && index == cur_) {
        active_ = edit_.rec.data();
    } else {
        if (state_ == dsInsert && index > insertIndex_) --index;
        readRecord(viewToPos(index), tmpBuf_.data());
        active_ = tmpBuf_.data();
    }
    // Restoring in a destructor puts the active buffer back even when fn throws.
    struct Restore {
        TTable* t;
        const uint8_t* saved;
        ~Restore() { t->active_ = saved; }
    } restore{this, saved};
    fn();
}

void TTable::ForEachInView(const std::function<bool()>& fn) {
    checkActive();
    // A pending edit is refused here and not posted: the loop runs over stored records only, and
    // the edited values would not be among them.
    if (state_ != dsBrowse) throw EDatabaseError(ErrorPrefix() + "Dataset not in browse mode");
    struct Restore {
        TTable* t;
        const uint8_t* saved;
        ~Restore() { t->active_ = saved; }
    } restore{this, active_};
    // Points the fields at each scanned record in turn, so fn reads them as usual; cur_ does not
    // move. fn returns false to stop early.
    scanView(0, viewCount(), [&](int64_t, const uint8_t* rec) {
        active_ = rec;
        return fn();
    });
}

// --- search -------------------------------------------------------------------------

bool TTable::Locate(const std::u16string& fieldName, const std::u16string& value,
                    const TLocateOptions& opts) {
    checkActive();
    checkBrowseMove();
    TField* field = FieldByName(fieldName);
    const int fi = field->Index();
    const auto& def = field->Def();
    const bool ci = opts.count(loCaseInsensitive) > 0;
    const bool partial = opts.count(loPartialKey) > 0;
    const torvek::CodePage& cp = file_->codePage();

    // Text fields compare stored bytes; other types compare the engine's text of the value.
    std::u16string want = value;
    // Trailing blanks are dropped from the sought text, and further down from memo values too, so
    // padding does not decide a match.
    if (def.type == ftString || def.type == ftMemo || def.type == ftFmtMemo)
        while (!want.empty() && want.back() == u' ') want.pop_back();
    if (ci) want = torvek::foldCase(want);
    std::string wantBytes;
    const bool rawCompare = def.type == ftString && !cp.isMultiByte();
    // Text that the table's code page cannot express cannot be stored in the field, so the search
    // ends without reading a record.
    if (rawCompare && !ci && !cp.encode(want, wantBytes)) return false;
    // A prefix of a text kept at a fixed place is compared where it stands in the record.
    const std::optional<uint32_t> at =
        rawCompare && partial ? torvek::prefixInPlace(*file_, fi, want) : std::nullopt;

    auto compare = [&](const uint8_t* rec) -> bool {
        if (rawCompare) {
            const std::string_view got =
                torvek::textToMatch(*file_, rec, fi, at, ci ? want.size() : wantBytes.size());
            return ci ? torvek::bytesMatchFolded(cp, got, want, partial)
                      : torvek::bytesMatch(got, wantBytes, partial);
        }
        std::u16string got = torvek::valueText(def, file_->value(rec, fi));
        if (def.type == ftMemo || def.type == ftFmtMemo)
            while (!got.empty() && got.back() == u' ') got.pop_back();
        if (ci) got = torvek::foldCase(got);
        // With partial set, a value matches if it starts with the sought text: "Sm" finds "Smith",
        // but "Smith" does not find "Sm". An empty sought text matches every value on this path.
        return partial ? got.compare(0, want.size(), want) == 0 && got.size() >= want.size()
                       : got == want;
    };
    // The value is read from the record by the format.
    auto matches = [&](const uint8_t* rec) { return CallFormat([&] { return compare(rec); }); };

    int64_t found = -1;
    if (ordered_) {
        scanView(0, viewCount(), [&](int64_t index, const uint8_t* rec) {
            if (!matches(rec)) return true;
            found = index;
            return false;
        });
    } else if (!viewFiltered_) {
        // Without filter or index, the file position is also the view index and can be kept as it
        // is.
        scanFile(0, CallFormat([&] { return file_->recordCountBound(); }),
                 [&](uint32_t pos, const uint8_t* rec) {
                     if (matches(rec)) {
                         found = pos;
                         return false;
                     }
                     return true;
                 });
    } else if (!view_.empty()) {
        // The file is scanned once from the first to the last passing position, with the walker
        // kept in step to skip the others and supply the view index. For {2, 5, 9} positions 2 to
        // 9 are scanned, and a hit at 5 gives index 1.
        torvek::RecordSet::Walker w(view_, 0);
        scanFile(view_.at(0), view_.at(view_.size() - 1) + 1,
                 [&](uint32_t pos, const uint8_t* rec) {
                     while (!w.done() && w.pos() < pos) w.next();
                     if (!w.done() && w.pos() == pos && matches(rec)) {
                         found = static_cast<int64_t>(w.index());
                         return false;
                     }
                     return true;
                 });
    }
    // A failed search leaves the cursor and its flags where they were after the pending edit was
    // settled.
    if (found < 0) return false;
    setCurrent(found);
    bof_ = eof_ = false;
    notify(deDataSetScroll);
    return true;
}

bool TTable::FindFirst() {
    First();
    return !IsEmpty();
}

bool TTable::FindLast() {
    Last();
    return !IsEmpty();
}

// Unlike Next, a failure at the last row leaves the cursor and eof_ untouched and tells nobody. In
// an empty view cur_ is -1, so row 0 is asked for and not found.
bool TTable::FindNext() {
    checkActive();
    checkBrowseMove();
    if (!viewHas(cur_ + 1)) return false;
    setCurrent(cur_ + 1);
    bof_ = eof_ = false;
    notify(deDataSetScroll);
    return true;
}

bool TTable::FindPrior() {
    checkActive();
    checkBrowseMove();
    if (cur_ <= 0) return false;
    setCurrent(cur_ - 1);
    bof_ = eof_ = false;
    notify(deDataSetScroll);
    return true;
}

// Visits rows lo up to but not including hi until fn returns false. hi must not exceed the view's
// count, as both lists are indexed directly.
void TTable::scanView(int64_t lo, int64_t hi,
                      const std::function<bool(int64_t, const uint8_t*)>& fn) {
    if (lo >= hi) return;
    if (ordered_) {
        // Records in an index's order lie anywhere in the table: one read each.
        for (int64_t k = lo; k < hi; ++k) {
            readRecord(order_[static_cast<size_t>(k)], tmpBuf_.data());
            if (!fn(k, tmpBuf_.data())) return;
        }
        return;
    }
    if (!viewFiltered_) {
        scanFile(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi),
                 [&](uint32_t pos, const uint8_t* rec) { return fn(pos, rec); });
        return;
    }
    // One pass in file order replaces single reads, at the price of reading records the filter
    // dropped. For view {2, 5, 9} with lo 1 and hi 3, positions 5 to 9 are scanned; 5 is handed on
    // as row 1, 6 to 8 are skipped, and 9 is row 2 and ends the scan.
    torvek::RecordSet::Walker w(view_, static_cast<size_t>(lo));
    scanFile(w.pos(), view_.at(static_cast<size_t>(hi - 1)) + 1,
             [&](uint32_t pos, const uint8_t* rec) {
                 if (w.pos() != pos) return true;  // filtered out
                 const auto k = static_cast<int64_t>(w.index());
                 w.next();
                 return fn(k, rec) && k + 1 < hi;
             });
}

void TTable::scanFile(uint32_t from, uint32_t to,
                      const std::function<bool(uint32_t, const uint8_t*)>& fn) {
    // An exception from fn must not pass through CallFormat, which is there for the format's
    // failures. It is caught, the scan is stopped by returning false, and it is thrown again
    // unchanged outside.
    std::exception_ptr fromFn;
    CallFormat([&] {
        file_->scan(from, to, [&](uint32_t pos, const uint8_t* rec) {
            try {
                return fn(pos, rec);
            } catch (...) {
                fromFn = std::current_exception();
                return false;
            }
        });
    });
    if (fromFn) std::rethrow_exception(fromFn);
}

bool TTable::FindText(int field, bool forward,
                      const std::function<bool(std::u16string_view)>& match) {
    checkActive();
    checkBrowseMove();
    const auto& def = fields_.at(field)->Def();
    const torvek::CodePage& cp = file_->codePage();
    const bool rawDecode = def.type == ftString && !cp.isMultiByte();
    // Overwritten for each record, so match must not keep the view of the text it is given.
    std::u16string text;
    auto matches = [&](const uint8_t* rec) {
        CallFormat([&] {
            if (rawDecode) {
                // Single-byte text decodes byte by byte into one reused buffer.
                const std::string_view raw = file_->rawText(rec, field);
                text.resize(raw.size());
                for (size_t i = 0; i < raw.size(); ++i)
                    text[i] = cp.toUnicode(static_cast<uint8_t>(raw[i]));
            } else {
                text = torvek::valueText(def, file_->value(rec, field));
            }
        });
        // The caller's own test: what it throws is its own.
        return match(text);
    };

    const int64_t n = viewCount();
    int64_t found = -1;
    if (forward) {
        // Starts after the current record, so repeating the search goes on to the next hit. The
        // search does not wrap round at the end.
        scanView(std::max<int64_t>(cur_ + 1, 0), n, [&](int64_t index, const uint8_t* rec) {
            if (!matches(rec)) return true;
            found = index;
            return false;
        });
    } else {
        // Backwards in runs: the last match of the nearest run that has one.
        constexpr int64_t kRun = 4096;
        // Scans only run forward, so each run keeps its last match. From row 10000 the runs are
        // 5904 to 9999, 1808 to 5903 and 0 to 1807, and the first run with a match ends the loop.
        for (int64_t hi = std::min(cur_, n); hi > 0 && found < 0;) {
            const int64_t lo = std::max<int64_t>(0, hi - kRun);
            scanView(lo, hi, [&](int64_t index, const uint8_t* rec) {
                if (matches(rec)) found = index;
                return true;
            });
            hi = lo;
        }
    }
    if (found < 0) return false;
    setCurrent(found);
    bof_ = eof_ = false;
    notify(deDataSetScroll);
    return true;
}

// --- filter -------------------------------------------------------------------------

void TTable::applyFilter(const std::u16string& text, const TFilterOptions& opts, bool on) {
    // Everything that can fail happens before any state changes, so a bad filter leaves
    // the old one in force.
    // The filter's parser and compiler fail the same way as the format.
    std::unique_ptr<torvek::FilterNode> node =
        CallFormat([&] { return torvek::parseFilter(text); });
    std::unique_ptr<torvek::CompiledFilter> compiled;
    // The filter is compiled only when it takes effect on an open table. On a closed one the text
    // is merely parsed, and whether it fits the fields comes out in Open.
    if (Active() && on && node) {
        checkBrowseMove();
        compiled = CallFormat([&] {
            torvek::FilterFlags flags{opts.count(foCaseInsensitive) > 0,
                                      opts.count(foNoPartialCompare) > 0};
            return torvek::CompiledFilter::compile(*node, *file_, flags);
        });
    }
    filterText_ = text;
    filterOptions_ = opts;
    const bool wasFiltered = filtered_;
    filtered_ = on;
    if (!Active()) return;
    if (!on && !wasFiltered) return;  // a text set while not filtering changes no view
    // With filtering off or a filter text without content this is null, and rebuildView then makes
    // a view without a filter. The cursor goes to the first row and does not follow its old
    // record.
    filter_ = std::move(compiled);
    rebuildView();
    setCurrent(viewHas(0) ? 0 : -1);
    bof_ = true;
    eof_ = cur_ < 0;
    notify(deDataSetChange);
}

void TTable::SetFilter(const std::u16string& text) { applyFilter(text, filterOptions_, filtered_); }
void TTable::SetFiltered(bool on) {
    if (on == filtered_) return;
    applyFilter(filterText_, filterOptions_, on);
}
void TTable::SetFilterOptions(const TFilterOptions& opts) {
    applyFilter(filterText_, opts, filtered_);
}
// Sets text, options and switch together, so the view is rebuilt once and no half-changed
// combination is applied in between.
void TTable::SetFilterState(const std::u16string& text, const TFilterOptions& opts, bool on) {
    applyFilter(text, opts, on);
}

// --- bookmarks ----------------------------------------------------------------------

TBookmark TTable::GetBookmark() const {
    // Holds the record's id and not its row, so it survives a change of filter or index. It is
    // empty when there is no stored current record, including during an insert.
    TBookmark b;
    if (Active() && cur_ >= 0 && state_ != dsInsert) b.id = file_->recordId(viewToPos(cur_));
    return b;
}

void TTable::GotoBookmark(const TBookmark& b) {
    if (b.empty()) return;
    checkActive();
    checkBrowseMove();
    // Looked up only after the pending edit is settled, since posting may shift positions. A
    // record that is gone or outside the view raises an error before the cursor moves.
    int64_t pos = file_->positionOf(*b.id);
    const int64_t index = pos >= 0 ? indexOf(static_cast<uint32_t>(pos)) : -1;
    if (index < 0) throw EDatabaseError(ErrorPrefix() + "Record not found");
    setCurrent(index);
    bof_ = eof_ = false;
    notify(deDataSetScroll);
}

void TTable::GotoCurrent(TTable& other) {
    checkActive();
    other.checkActive();
    // The other cursor may have changed the table since this one read it.
    if (state_ == dsBrowse && CallFormat([&] { return file_->refresh(); })) rebuildView();
    // The record is carried over by its id, so the two cursors may differ in filter and order. If
    // the other has no current record, this one does not move to any.
    TBookmark b = other.GetBookmark();
    if (b.empty()) return;
    GotoBookmark(b);
}

// --- controls -----------------------------------------------------------------------

void TTable::DisableControls() { ++disableCount_; }

void TTable::EnableControls() {
    // Calls nest: after two DisableControls the first EnableControls does nothing visible and the
    // second sends the one notification. Surplus calls are ignored, so the count cannot go below
    // zero.
    if (disableCount_ == 0) return;
    if (--disableCount_ == 0) notify(deDataSetChange);
}

void TTable::Refresh() {
    checkActive();
    checkBrowseMove();
    TBookmark here = GetBookmark();
    CallFormat([&] { file_->refresh(); });
    rebuildView();
    int64_t n = viewCount();
    int64_t index = viewHas(0) ? 0 : -1;
    if (!here.empty()) {
        int64_t pos = file_->positionOf(*here.id);
        if (pos >= 0 && ordered_) {
            const int64_t at = orderIndexOf(static_cast<uint32_t>(pos));
            if (at >= 0) index = at;
        } else if (pos >= 0) {
            if (!viewFiltered_) {
                index = nearestInView(pos);
            } else {
                // If the record no longer passes the filter, the cursor takes the next one that
                // does: in {2, 5, 9} position 6 gives row 2, and position 12 gives 3, which is cut
                // to 2. An empty view gives -1.
                const auto before = view_.countBefore(static_cast<uint32_t>(pos));
                index = std::min<int64_t>(static_cast<int64_t>(before), n - 1);
            }
        }
    }
    setCurrent(index);
    notify(deDataSetChange);
}

// --- editing ------------------------------------------------------------------------

void TTable::syncReadOnly() const {
    // Works in one direction: once a reason is recorded it stays until Close, and only a table so
    // far taken as writable is asked again.
    if (!file_ || !readOnlyReason_.empty()) return;
    const auto& info = file_->info();
    if (info.readOnly)
        readOnlyReason_ =
            info.readOnlyReason.empty() ? "the table is read-only" : info.readOnlyReason;
}

bool TTable::CanModify() const {
    syncReadOnly();
    return Active() && readOnlyReason_.empty();
}

const std::string& TTable::ReadOnlyReason() const {
    syncReadOnly();
    return readOnlyReason_;
}

const torvek::RecordEdit* TTable::ActiveEdit() const {
    // The buffer is compared as well as the state, because during an edit WithRecordAt may be
    // showing another row, to which the pending edit does not belong.
    if ((state_ == dsEdit || state_ == dsInsert) && active_ == edit_.rec.data()) return &edit_;
    return nullptr;
}

void TTable::checkCanModify(torvek::ChangeKind kind, uint32_t pos) {
    if (!CanModify()) throw EDatabaseError(ErrorPrefix() + readOnlyMessage());
    // Asked before any edit exists, hence the null; postRecord asks again with the finished
    // record.
    std::string why = CallFormat([&] { return file_->changeRefusal(kind, pos, nullptr); });
    if (!why.empty()) throw EDatabaseError(ErrorPrefix() + why);
}

// With a recorded reason the text reads, for example, "Cannot modify a read-only dataset (the
// table is read-only)".
std::string TTable::readOnlyMessage() const {
    std::string m = "Cannot modify a read-only dataset";
    if (!readOnlyReason_.empty()) m += " (" + readOnlyReason_ + ")";
    return m;
}

bool TTable::CanChange(torvek::ChangeKind kind) const {
    if (!Active() || !CanModify()) return false;
    const bool onRecord = state_ != dsInsert && cur_ >= 0 && cur_ < viewCount();
    if ((kind == torvek::ChangeKind::Update || kind == torvek::ChangeKind::Delete) && !onRecord)
        return false;
    // The bound will do for a question that changes nothing and spares reading the table to its
    // end; beginInsert takes the exact count.
    uint32_t pos = CallFormat([&] { return file_->recordCountBound(); });
    if (kind != torvek::ChangeKind::Append && onRecord) pos = viewToPos(cur_);
    return CallFormat([&] { return file_->changeRefusal(kind, pos, nullptr); }).empty();
}

// Finds the row for the cursor after a change, so patchView must have run and cur_ must still hold
// the old row. It gives -1 only for an empty view.
int64_t TTable::indexOfPosition(uint32_t pos) const {
    if (ordered_) {
        const int64_t n = viewCount();
        if (n == 0) return -1;
        const int64_t at = orderIndexOf(pos);
        // A record missing from the order leaves the cursor on its old row, cut to the last one:
        // row 4 in a view now 4 long gives row 3.
        return at >= 0 ? at : std::min<int64_t>(std::max<int64_t>(cur_, 0), n - 1);
    }
    if (!viewFiltered_) return viewHas(0) ? nearestInView(pos) : -1;
    const int64_t n = viewCount();
    if (n == 0) return -1;
    // A record the filter no longer passes: the cursor stays where it was in the view.
    return std::min<int64_t>(static_cast<int64_t>(view_.countBefore(pos)), n - 1);
}

void TTable::Edit() {
    checkActive();
    if (state_ == dsEdit || state_ == dsInsert) return;
    if (IsEmpty()) {
        Insert();
        return;
    }
    // Permission is checked before BeforeEdit is called and before any state changes, so a refusal
    // leaves the table browsing.
    checkCanModify(torvek::ChangeKind::Update, viewToPos(cur_));
    if (BeforeEdit) BeforeEdit(*this);
    setCurrent(cur_);  // the record as it is on disk now
    // Editing works on a copy; curBuf_ keeps the stored record, and Cancel has nothing to undo in
    // the file.
    edit_.rec = curBuf_;
    edit_.blobs.clear();
    state_ = dsEdit;
    modified_ = false;
    active_ = edit_.rec.data();
    notify(deUpdateState);
}

void TTable::beginInsert(bool append) {
    checkActive();
    checkBrowseMove();
    const uint32_t pos =
        append || cur_ < 0 ? CallFormat([&] { return file_->recordCount(); }) : viewToPos(cur_);
    checkCanModify(append ? torvek::ChangeKind::Append : torvek::ChangeKind::Insert, pos);
    if (BeforeInsert) BeforeInsert(*this);
    CallFormat([&] { file_->blankRecord(edit_); });
    edit_.blobs.clear();
    // cur_ is about to become the new record's row, so the old row is kept for Cancel.
    savedIndex_ = cur_;
    appending_ = append;
    insertIndex_ = append || cur_ < 0 ? viewCount() : cur_;
    state_ = dsInsert;
    modified_ = false;
    // This row may equal viewCount(), where no stored record exists. Code that turns cur_ into a
    // file position must therefore rule out dsInsert first, as GetBookmark and RecNo do.
    cur_ = insertIndex_;
    active_ = edit_.rec.data();
    bof_ = eof_ = false;
    notify(deUpdateState);
    notify(deDataSetChange);
}

void TTable::Insert() { beginInsert(false); }
void TTable::Append() { beginInsert(true); }

void TTable::SetFieldText(int field, const std::u16string& text) {
    checkActive();
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(ErrorPrefix() + "Dataset not in edit or insert mode");
    const torvek::FieldDef& def = fields_.at(field)->Def();
    torvek::Value v;
    // The cut comes before the trimming: with size 3, "ab cd" becomes "ab " and then "ab". A size
    // of 0 means no cut, and text that is empty after trimming is stored as null.
    if (def.type == ftString) {
        // The engine's text is cut to the field's size.
        std::u16string cut = def.size > 0 && text.size() > static_cast<size_t>(def.size)
                                 ? text.substr(0, def.size)
                                 : text;
        while (!cut.empty() && cut.back() == u' ') cut.pop_back();
        v = cut.empty() ? torvek::Value::null() : torvek::Value::ofText(cut);
    } else if (text.find_first_not_of(u' ') == std::u16string::npos) {
        v = torvek::Value::null();
    } else {
        // Text that does not parse throws before the edit record is touched, so the field keeps
        // its former value.
        auto parsed = torvek::parseValue(def, text);
        if (!parsed)
            throw EDatabaseError(ErrorPrefix() + "'" + toUtf8(text) +
                                 "' is not a valid value for field '" + toUtf8(def.name) + "'");
        v = *parsed;
    }
    // Only the edit record changes here; the file is written in postRecord.
    CallFormat([&] { file_->setValue(edit_, field, v); });
    modified_ = true;
    for (TDataSource* ds : std::vector<TDataSource*>(sources_))
        if (disableCount_ == 0) ds->Notify(deRecordChange, fields_[field].get());
}

void TTable::Post() {
    checkActive();
    if (state_ != dsEdit && state_ != dsInsert) return;
    // Runs before postRecord tests modified_, so a value the handler sets still counts as a
    // change.
    if (BeforePost) BeforePost(*this);
    postRecord();
}

void TTable::postRecord() {
    // An untouched edit is dropped without writing. An untouched insert is written when Post is
    // called outright, whereas checkBrowseMove cancels it.
    if (!modified_ && state_ == dsEdit) {
        Cancel();
        return;
    }
    using torvek::ChangeKind;
    const ChangeKind kind = state_ == dsEdit
                                ? ChangeKind::Update
                                : (appending_ ? ChangeKind::Append : ChangeKind::Insert);
    uint32_t pos = 0;
    // Append leaves pos at 0. An insert that began past the last row, as in an empty view, goes to
    // the end of the file.
    if (kind == ChangeKind::Update)
        pos = viewToPos(cur_);
    else if (kind == ChangeKind::Insert)
        pos = insertIndex_ < viewCount() ? viewToPos(insertIndex_)
                                         : CallFormat([&] { return file_->recordCount(); });
    std::string why = CallFormat([&] { return file_->changeRefusal(kind, pos, &edit_); });
    if (!why.empty()) throw EDatabaseError(ErrorPrefix() + why);
    const uint32_t newPos = CallFormat([&] {
        if (kind == ChangeKind::Update) return file_->update(pos, edit_);
        if (kind == ChangeKind::Insert) return file_->insert(pos, edit_);
        return file_->append(edit_);
    });
    // The state changes only once the file has taken the record, so a refused or failed post
    // leaves the edit open with its values.
    state_ = dsBrowse;
    modified_ = false;
    edit_.blobs.clear();
    patchView(kind == ChangeKind::Update ? int64_t{pos} : -1, newPos);
    // Uses the position the file returned, which need not be the one asked for.
    setCurrent(indexOfPosition(newPos));
    bof_ = eof_ = false;
    notify(deUpdateState);
    notify(deDataSetChange);
}

void TTable::Cancel() {
    checkActive();
    if (state_ != dsEdit && state_ != dsInsert) return;
    const bool wasInsert = state_ == dsInsert;
    state_ = dsBrowse;
    modified_ = false;
    edit_.blobs.clear();
    if (wasInsert) {
        // Returns to the row held before the insert began. Coming from an empty view that is -1,
        // which leads to no record again unless the view has rows by now.
        setCurrent(viewHas(0) ? nearestInView(savedIndex_) : -1);
        bof_ = eof_ = cur_ < 0;
    } else {
        // Reads the stored record again and points the fields back at it, away from the dropped
        // edit.
        setCurrent(cur_);
    }
    notify(deUpdateState);
    notify(deDataSetChange);
}

void TTable::Delete() {
    checkActive();
    // A record being inserted is not in the file yet, so deleting it just means cancelling it.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (IsEmpty())
        throw EDatabaseError(ErrorPrefix() + "Cannot perform this operation on an empty dataset");
    checkBrowseMove();
    // Taken after the pending edit is settled, because posting may give the record another
    // position.
    const uint32_t pos = viewToPos(cur_);
    checkCanModify(torvek::ChangeKind::Delete, pos);
    if (BeforeDelete) BeforeDelete(*this);
    CallFormat([&] { file_->remove(pos); });
    const int64_t at = cur_;
    if (showDeleted_ && file_->showsDeleted()) {
        // The record stays in view, marked.
        patchView(pos, pos);
        setCurrent(indexOfPosition(pos));
        bof_ = eof_ = cur_ < 0;
        notify(deDataSetChange);
        return;
    }
    patchView(pos, -1);
    // The row number stays and the following record moves up into it. Deleting row 3 of 10 shows
    // the former row 4; deleting row 9 goes to row 8.
    setCurrent(viewHas(0) ? nearestInView(at) : -1);
    bof_ = eof_ = cur_ < 0;
    notify(deDataSetChange);
}

// --- misc ---------------------------------------------------------------------------

const torvek::TableInfo& TTable::Info() const {
    checkActive();
    return file_->info();
}

void TTable::SettleRecordCount() {
    checkActive();
    // Sends no notification itself; if the sources have not been told yet, the next
    // SettleRecordCountStep does it.
    CallFormat([&] { file_->settleRecordCount(); });
    syncReadOnly();
}

// A source attached twice is listed once and so told once. The pointers are not owned: a source
// has to detach before it is destroyed.
void TTable::AttachDataSource(TDataSource* ds) {
    if (std::find(sources_.begin(), sources_.end(), ds) == sources_.end()) sources_.push_back(ds);
}

void TTable::DetachDataSource(TDataSource* ds) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), ds), sources_.end());
}
