#pragma once
// The cursor the program talks to: open/close a table by path, fields, navigation with
// beginning/end-of-view flags, record numbers and counts, locate, find next/prior,
// filters, bookmarks, controls disabling, and notifications through data sources.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/RecordSet.h"
#include "engine/cursor/TField.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"

class TDataSource;
namespace torvek {
class CompiledFilter;
}

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = std::set<TLocateOption>;
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = std::set<TFilterOption>;

struct TBookmark {
    std::optional<uint64_t> id;  // empty: no bookmark
    bool empty() const { return !id.has_value(); }
};

class TTable {
  public:
    explicit TTable(std::string name = "Table");
    ~TTable();
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    const std::string& Name() const { return name_; }

    // --- opening -------------------------------------------------------------------
    void SetTableName(const std::string& path);
    const std::string& TableName() const { return tableName_; }
    // How the next Open opens the files (read-only, or another file system in tests).
    void SetOpenOptions(const torvek::OpenOptions& o) { openOptions_ = o; }
    void Open();
    void Close();  // drops an unposted change; closing a closed cursor does nothing
    bool Active() const { return file_ != nullptr; }
    void SetActive(bool on) { on ? Open() : Close(); }

    // --- fields --------------------------------------------------------------------
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField* Fields(int i) const { return fields_.at(i).get(); }
    TField* FindField(const std::u16string& name) const;    // ignores case; nullptr if absent
    TField* FieldByName(const std::u16string& name) const;  // raises "Field '%s' not found"

    // --- navigation ----------------------------------------------------------------
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);  // returns how far it moved
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const;
    // Record number: view position from 1 (dBASE: physical record number); -1 on an
    // unposted new record or when there is no current record.
    int64_t RecNo() const;
    // The record number of the record at a view position (as RecNo gives it there).
    int64_t RecNoAt(int64_t index) const;
    // Records in the view (passing the filter). Exact: a dBASE table's deletion flags are
    // all read first, which ViewCount() and moving about do not need.
    int64_t RecordCount() const;
    // Whether ViewCount() is exact yet; until then it is the most records there can be,
    // and the cursor reads only as far as it goes.
    bool RecordCountFinal() const;
    // One bounded step of reading towards the exact count, for a program to take while it
    // is idle; tells the data sources when the count became exact. Returns RecordCountFinal().
    bool SettleRecordCountStep();

    // --- search --------------------------------------------------------------------
    bool Locate(const std::u16string& field, const std::u16string& value,
                const TLocateOptions& opts);
    bool FindFirst();
    bool FindLast();
    bool FindNext();
    bool FindPrior();
    // Moves to the nearest record after (forward) or before the current one in the view
    // whose field text (as AsString gives it) satisfies `match`; when none does, the cursor
    // stays where it was and false is returned. Reads the records in large runs, and tells
    // the data sources once, at the end.
    bool FindText(int field, bool forward, const std::function<bool(std::u16string_view)>& match);

    // --- filter --------------------------------------------------------------------
    const std::u16string& Filter() const { return filterText_; }
    void SetFilter(const std::u16string& text);
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool on);
    const TFilterOptions& FilterOptions() const { return filterOptions_; }
    void SetFilterOptions(const TFilterOptions& opts);
    // Text, options and on/off in one step: either all three take effect or, when the
    // text cannot be read or compiled against the table, none does.
    void SetFilterState(const std::u16string& text, const TFilterOptions& opts, bool on);

    // --- index order ---------------------------------------------------------------
    // The order of the view: empty for the table's own order (a keyed table's key
    // order), else the name of an index of the table (IndexNames(), or its file's name).
    // May be set before Open(). Setting one that cannot give its order raises and leaves
    // the order as it was; the cursor stays on its record.
    const std::string& IndexName() const { return indexName_; }
    void SetIndexName(const std::string& name);
    std::vector<std::string> IndexNames() const;

    // --- records marked deleted -------------------------------------------------------
    // With ShowDeleted on, a dBASE table's records marked deleted are in the view too, in
    // table order among the live ones (and in an index order where the index has them);
    // IsDeleted tells the current record's mark. May be set before Open(); the cursor
    // stays on its record. Formats without deleted records (CanShowDeleted() false: a
    // Paradox table) keep the option and show what they always do.
    bool ShowDeleted() const { return showDeleted_; }
    void SetShowDeleted(bool on);
    bool CanShowDeleted() const;
    // Whether the current record (or, inside WithRecordAt, the record read) is shown
    // marked deleted.
    bool IsDeleted() const;
    // Whether Recall() would be taken now: a shown deleted record is current, the table
    // can be changed and the format can keep its indexes right.
    bool CanRecall() const;
    // Clears the current record's deletion mark through the table's write path; the
    // record stays where it is, live. Raises with the reason where it cannot.
    void Recall();

    // --- bookmarks -----------------------------------------------------------------
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& b);
    void GotoCurrent(TTable& other);  // go to the record that `other` is on

    // --- controls ------------------------------------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }
    void Refresh();  // re-reads the records from the table

    // --- editing -------------------------------------------------------------------
    TDataSetState State() const { return state_; }
    bool Modified() const { return modified_; }
    bool CanModify() const;
    // Whether a change of this kind at the current record would be taken now (the table
    // writable and the format able to keep its indexes right).
    bool CanChange(torvek::ChangeKind kind) const;
    const std::string& ReadOnlyReason() const;
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();

    std::function<void(TTable&)> BeforeEdit;
    std::function<void(TTable&)> BeforeInsert;
    std::function<void(TTable&)> BeforeDelete;
    // Called as an edit is about to end by a post or a move (Post, a move, a refresh),
    // before the record is checked for changes: the owner may put values into the record
    // that it held back. What it throws stops the post and the move; the record stays.
    std::function<void(TTable&)> BeforePost;

    // --- random access for the grid ------------------------------------------------
    // Records in the view (with a record being inserted, one more), the current record's
    // place in it (0-based, -1 if none). The count is the most there can be until
    // RecordCountFinal().
    int64_t ViewCount() const { return viewCount() + (state_ == dsInsert ? 1 : 0); }
    int64_t ViewIndex() const { return cur_; }
    void MoveToViewIndex(int64_t index);
    // Reads the record at a view position without moving the cursor or raising events;
    // fields read that record while `fn` runs (as when a grid draws a row).
    void WithRecordAt(int64_t index, const std::function<void()>& fn);
    // Visits the records of the view in order, with large reads, without moving the cursor
    // or raising events; fields read each record while `fn` runs. Stops when `fn` returns
    // false. Only while browsing: an edit in progress is not among the records.
    void ForEachInView(const std::function<bool()>& fn);

    // --- format details --------------------------------------------------------------
    const torvek::TableInfo& Info() const;
    // Reads as far as it takes to know the true record count (a Paradox table's whole block
    // chain), so that RecordCount(), Info() and the read-only state are final.
    void SettleRecordCount();
    torvek::TableFile* File() const { return file_.get(); }

    // Used by TField and TDataSource.
    const uint8_t* ActiveBuffer() const { return active_; }
    // The record being edited or inserted, when fields read it; else nullptr.
    const torvek::RecordEdit* ActiveEdit() const;
    void SetFieldText(int field, const std::u16string& text);
    bool HasActiveRecord() const { return active_ != nullptr; }
    void AttachDataSource(TDataSource* ds);
    void DetachDataSource(TDataSource* ds);
    std::string ErrorPrefix() const { return name_ + ": "; }
    // Runs `fn`, a call into the table's format: what the format throws (an io::Error of any
    // kind, EDatabaseError included) reaches the caller as this cursor's EDatabaseError, its
    // name before the message and the kind, file and offset kept.
    template <class Fn>
    decltype(auto) CallFormat(Fn&& fn) const {
        try {
            return fn();
        } catch (const torvek::io::Error& e) {
            throw EDatabaseError(ErrorPrefix() + e.what(), e);
        }
    }

  private:
    int64_t viewCount() const;
    // Whether the view holds a record at `index`; reads the table only as far as that.
    bool viewHas(int64_t index) const;
    // `index`, or the last record of the view when that is before it (-1: none).
    int64_t nearestInView(int64_t index) const;
    uint32_t viewToPos(int64_t index) const;
    void setCurrent(int64_t index);
    void rebuildView();
    // Follows one change in a filtered view: the record at `removedPos` went (-1: none),
    // a record now stands at `addedPos` (-1: none).
    void patchView(int64_t removedPos, int64_t addedPos);
    // Visits the records at view positions [lo, hi) in order; stops when fn returns false.
    void scanView(int64_t lo, int64_t hi,
                  const std::function<bool(int64_t index, const uint8_t* rec)>& fn);
    // The format's scan of table positions [from, to) through CallFormat. What `fn` throws
    // reaches the caller as it is: it is the caller's own, or already this cursor's (fn
    // calls the format through CallFormat too).
    void scanFile(uint32_t from, uint32_t to,
                  const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn);
    // The format's readRecord through CallFormat.
    void readRecord(uint32_t pos, uint8_t* buf) {
        CallFormat([&] { file_->readRecord(pos, buf); });
    }
    void applyFilter(const std::u16string& text, const TFilterOptions& opts, bool on);
    void notify(int event);
    void checkActive() const;
    void checkBrowseMove();
    // Post after the owner's hook: the record as it stands is written (an unchanged edit is
    // simply ended).
    void postRecord();
    void checkCanModify(torvek::ChangeKind kind, uint32_t pos);
    std::string readOnlyMessage() const;
    void beginInsert(bool append);
    int64_t indexOfPosition(uint32_t pos) const;

    std::string name_;
    std::string tableName_;
    torvek::OpenOptions openOptions_;
    std::unique_ptr<torvek::TableFile> file_;
    std::vector<std::unique_ptr<TField>> fields_;

    std::u16string filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_;
    std::unique_ptr<torvek::CompiledFilter> filter_;
    bool viewFiltered_ = false;
    torvek::RecordSet view_;  // table positions passing the filter, when filtered
    std::string indexName_;
    bool showDeleted_ = false;
    // With an index order: the table positions of the view (those passing the filter) in
    // the index's order; view_ is then not used.
    bool ordered_ = false;
    std::vector<uint32_t> order_;
    int64_t orderIndexOf(uint32_t pos) const;  // -1: not in the view
    int64_t indexOf(uint32_t pos) const;       // the view index of a position; -1: none

    int64_t cur_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    std::vector<uint8_t> curBuf_;
    std::vector<uint8_t> tmpBuf_;
    const uint8_t* active_ = nullptr;

    torvek::RecordEdit edit_;
    int64_t insertIndex_ = -1;  // where the new record shows in the view
    int64_t savedIndex_ = -1;   // the current record before an insert, for Cancel
    bool appending_ = false;

    TDataSetState state_ = dsInactive;
    bool modified_ = false;
    // Damage found while reading (a Paradox record count the block chain disagrees with)
    // can make a table read-only after it opened: kept in step when asked.
    mutable std::string readOnlyReason_;
    void syncReadOnly() const;
    int disableCount_ = 0;
    bool finalCountTold_ = false;  // SettleRecordCountStep() told the sources
    std::vector<TDataSource*> sources_;
};
