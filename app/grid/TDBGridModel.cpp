/*
 * Turns the engine's cursor into a Qt table that holds a scrolled window of rows. Changes come in
 * from the data source through onEvent, which drops stale texts, recounts the view, resizes the
 * window and then signals the views. Reads run the other way: data and headerData add top_ to the
 * window row and call RowData or RowHeaderData, which get their texts through rowTexts and its
 * cache. Edits go back through setData for the current record alone. The counts depend on one
 * another: viewRows_ must be set before top_ is clamped, and both before the window is counted.
 */
#include "app/grid/TDBGridModel.h"

#include <QColor>
#include <algorithm>

#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

namespace torvek::app {

namespace {
QString qstr(const std::u16string& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }
// When the cache holds this many rows, rowTexts empties it whole rather than dropping single rows.
constexpr int kCacheRows = 2048;
}  // namespace

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent) {
    browseIcon_ = QIcon(QStringLiteral(":/icons/indicator-browse.svg"));
    editIcon_ = QIcon(QStringLiteral(":/icons/indicator-edit.svg"));
    insertIcon_ = QIcon(QStringLiteral(":/icons/indicator-insert.svg"));
}

// Detaching removes the observer whose lambda holds this; otherwise the data source could call
// into a destroyed model.
TDBGridModel::~TDBGridModel() { SetDataSource(nullptr); }

void TDBGridModel::SetDataSource(TDataSource* ds) {
    if (dataSource_ == ds) return;
    // The id belongs to the old source, so it is given back before dataSource_ is replaced.
    if (dataSource_) dataSource_->RemoveObserver(observerId_);
    dataSource_ = ds;
    observerId_ = 0;
    if (dataSource_) {
        observerId_ = dataSource_->AddObserver([this](TDataEvent e, TField* f) { onEvent(e, f); });
    }
    // The reset makes attached views react at once; the raised counter lets them see through
    // Updating() that they must not move the cursor in answer.
    ++updating_;
    resetAll();
    --updating_;
    emit cursorChanged();
}

// Columns and rows from scratch, the window at the top of the view.
void TDBGridModel::resetAll() {
    beginResetModel();
    rebuildColumns();
    cache_.clear();
    deletedRows_.clear();
    // Computed before the insert row, because CursorRow checks the cursor's place against
    // viewRows_.
    viewRows_ = computeViewRows();
    top_ = 0;
    rowCount_ = computeWindowCount();
    insertRow_ = computeInsertRow();
    endResetModel();
    emit columnsRebuilt();
}

TTable* TDBGridModel::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

bool TDBGridModel::Active() const {
    TTable* t = DataSet();
    return t && t->Active();
}

void TDBGridModel::SetColumnTitle(int i, const QString& title) {
    // at() throws std::out_of_range for a bad index, so no signal is sent for a column that does
    // not exist.
    columns_.at(i).title = title;
    emit headerDataChanged(Qt::Horizontal, i, i);
}

void TDBGridModel::SetColumnTitleAlignment(int i, Qt::Alignment a) {
    columns_.at(i).titleAlignment = a;
    emit headerDataChanged(Qt::Horizontal, i, i);
}

// Makes the shown rows be read again from the engine while the counts, the window and the columns
// stay as they are.
void TDBGridModel::RefreshRows() {
    cache_.clear();
    deletedRows_.clear();
    if (rowCount_ > 0 && ColumnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount_ - 1, ColumnCount() - 1));
}

bool TDBGridModel::ColumnEditable(int column) const {
    if (column < 0 || column >= ColumnCount()) return false;
    const TFieldType t = columns_[column].field->DataType();
    return !isBlobFieldType(t) && t != ftBytes && t != ftVarBytes && t != ftUnknown;
}

// --- rows -----------------------------------------------------------------------------

int64_t TDBGridModel::computeViewRows() const {
    if (!Active()) return 0;
    return DataSet()->ViewCount();
}

// The rows left from top_ on, at most windowRows_. With 100 view rows, top_ 95 and room for 20, it
// gives 5; an empty view gives 0.
int TDBGridModel::computeWindowCount() const {
    return int(std::clamp<int64_t>(viewRows_ - top_, 0, windowRows_));
}

int64_t TDBGridModel::computeInsertRow() const {
    if (!Active() || DataSet()->State() != dsInsert) return -1;
    return CursorRow();
}

int64_t TDBGridModel::CursorRow() const {
    if (!Active()) return -1;
    const int64_t i = DataSet()->ViewIndex();
    // Measured against the last counted viewRows_, not a fresh count, so the result fits the rows
    // the model has announced. An empty view has no cursor row.
    if (i < 0 || i >= viewRows_) return -1;
    return i;
}

int64_t TDBGridModel::ViewRow(int row) const {
    if (row < 0 || row >= rowCount_) return -1;
    return top_ + row;
}

// The inverse of ViewRow: with top_ at 500, window row 3 is view row 503, and view row 503 gives 3
// again.
int TDBGridModel::WindowRow(int64_t viewRow) const {
    if (viewRow < top_ || viewRow >= top_ + rowCount_) return -1;
    return int(viewRow - top_);
}

void TDBGridModel::resizeWindow(int n) {
    // The window's rows are always the first rows of the model: a change of their number
    // is rows added or taken at the end.
    if (n > rowCount_) {
        beginInsertRows(QModelIndex(), rowCount_, n - 1);
        rowCount_ = n;
        endInsertRows();
    } else if (n < rowCount_) {
        // Qt takes first and last row inclusive: going from 20 rows to 15 removes rows 15 to 19.
        // rowCount_ may change only between the begin and end calls, since views and selections
        // rely on them to adjust their indexes.
        beginRemoveRows(QModelIndex(), n, rowCount_ - 1);
        rowCount_ = n;
        endRemoveRows();
    }
}

void TDBGridModel::windowChanged() {
    if (rowCount_ == 0) return;
    if (ColumnCount() > 0) emit dataChanged(index(0, 0), index(rowCount_ - 1, ColumnCount() - 1));
    // The row headers show the record indicator and the record's number in the file.
    emit headerDataChanged(Qt::Vertical, 0, rowCount_ - 1);
}

void TDBGridModel::SetWindow(int64_t top, int rows) {
    rows = std::max(rows, 1);
    // The inner max keeps the upper bound at 0 for an empty view; std::clamp needs a range that is
    // not reversed. With 100 view rows, a top of 250 becomes 99.
    top = std::clamp<int64_t>(top, 0, std::max<int64_t>(viewRows_ - 1, 0));
    if (top == top_ && rows == windowRows_) return;
    const bool moved = top != top_;
    top_ = top;
    windowRows_ = rows;
    resizeWindow(computeWindowCount());
    // A mere change of size is fully told by the inserted or removed rows. After a move the same
    // window rows stand for other records, so their cells and headers must be announced too.
    if (moved) windowChanged();
}

void TDBGridModel::recountRows() {
    // The new count comes first: the insert row, the clamp of top_ and the window's size are all
    // worked out from it.
    viewRows_ = computeViewRows();
    insertRow_ = computeInsertRow();
    // A view that shrank below the window pulls it back; the grid then places it.
    top_ = std::clamp<int64_t>(top_, 0, std::max<int64_t>(viewRows_ - 1, 0));
    resizeWindow(computeWindowCount());
}

void TDBGridModel::onEvent(TDataEvent event, TField*) {
    // Counts up for the length of the handler and down again on each way out, the early return and
    // an exception included. A counter, unlike a flag, also stays right when events nest.
    struct Updating {
        int& n;
        explicit Updating(int& c) : n(c) { ++n; }
        ~Updating() { --n; }
    } updating(updating_);
    // The columns hold pointers to the cursor's fields, so a changed layout needs them built anew,
    // not just the rows read again.
    if (event == deLayoutChange) {
        resetAll();
        emit cursorChanged();
        return;
    }
    // A scroll leaves the records as they are and may keep the cached texts. After other events
    // values may differ, or records may have moved to other view positions, which are the cache's
    // keys.
    if (event != deDataSetScroll) {
        cache_.clear();
        deletedRows_.clear();
    }
    const int64_t oldInsertRow = insertRow_;
    const int64_t oldTop = top_;
    recountRows();
    // The engine tells us after the fact; every shown row is then drawn again from it.
    if (event != deDataSetScroll || oldInsertRow != insertRow_ || oldTop != top_) {
        if (rowCount_ > 0 && columnCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount_ - 1, columnCount() - 1));
    }
    // The indicator shows the state as well as the place; the window's few row headers
    // are drawn again.
    if (rowCount_ > 0) emit headerDataChanged(Qt::Vertical, 0, rowCount_ - 1);
    emit cursorChanged();
}

// Starts from default columns: titles, alignments and extra widths set earlier are lost, so
// whoever set them has to do so again after columnsRebuilt. The field pointers are borrowed from
// the table and are not deleted here.
void TDBGridModel::rebuildColumns() {
    columns_.clear();
    if (!Active()) return;
    TTable* t = DataSet();
    for (int i = 0; i < t->FieldCount(); ++i) {
        DBGridColumn c;
        c.field = t->Fields(i);
        c.title = qstr(c.field->FieldName());
        columns_.push_back(c);
    }
}

// Gives the display texts of one row, decoding it on the first request and caching it by view
// position. The reference points into cache_ or scratch_, so a later call can make it stale; use
// it at once or copy it.
const QVector<QString>& TDBGridModel::rowTexts(int64_t viewRow) const {
    const int64_t rec = viewRow;
    auto it = cache_.constFind(rec);
    if (it != cache_.constEnd()) return it.value();
    QVector<QString> texts(ColumnCount());
    TTable* t = DataSet();
    bool deleted = false;
    try {
        // Field texts and the deleted mark must both be taken inside this callback, while the
        // fields stand on the requested record.
        t->WithRecordAt(rec, [&] {
            for (int c = 0; c < ColumnCount(); ++c)
                texts[c] = qstr(columns_[c].field->DisplayText());
            deleted = t->IsDeleted();
        });
    } catch (const std::exception& e) {
        // A record the engine cannot read is shown with the reason instead of its values;
        // the rest of the table stays usable.
        texts.fill(QString());
        if (!texts.isEmpty()) texts[0] = QString::fromUtf8(e.what());
        // A failed row goes to scratch_ and not to the cache, so the next request tries the engine
        // again.
        scratch_ = texts;
        return scratch_;
    }
    if (cache_.size() >= kCacheRows) {
        // Both containers are emptied together: a row's deleted mark is recorded only when the row
        // is decoded, so the two must cover the same rows.
        cache_.clear();
        deletedRows_.clear();
    }
    if (deleted) deletedRows_.insert(rec);
    return *cache_.insert(rec, std::move(texts));
}

// False without asking the engine when deleted records are not shown, for the new record being
// inserted, and for rows outside the view.
bool TDBGridModel::RowDeleted(int64_t viewRow) const {
    if (!Active() || !DataSet()->ShowDeleted() || viewRow < 0 || viewRow >= viewRows_ ||
        viewRow == insertRow_ || viewRow >= DataSet()->ViewCount())
        return false;
    // Called for its side effect: decoding the row also records its mark in deletedRows_. A row
    // that cannot be read counts as not deleted.
    rowTexts(viewRow);
    return deletedRows_.contains(viewRow);
}

// --- QAbstractItemModel ---------------------------------------------------------------

int TDBGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rowCount_;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount();
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount_) return {};
    return RowData(top_ + index.row(), index.column(), role);
}

QVariant TDBGridModel::RowData(int64_t viewRow, int column, int role) const {
    if (viewRow < 0 || viewRow >= viewRows_ || column < 0 || column >= ColumnCount() || !Active())
        return {};
    const DBGridColumn& col = columns_[column];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: {
            TTable* t = DataSet();
            // Asked of the cursor again, because viewRows_ is the number at the last recount and
            // the view may have shrunk since.
            if (viewRow >= t->ViewCount()) return {};
            // The editor starts from the field's editing text, which only the current
            // record has; every other cell shows display text.
            if (role == Qt::EditRole && viewRow == CursorRow()) {
                try {
                    return qstr(col.field->Text());
                } catch (const std::exception& e) {
                    return QString::fromUtf8(e.what());
                }
            }
            return rowTexts(viewRow).value(column);
        }
        case Qt::ForegroundRole:
            // A record marked deleted, shown with the option, is greyed.
            if (RowDeleted(viewRow)) return QColor(Qt::gray);
            return {};
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(isNumericFieldType(col.field->DataType())
                                           ? (Qt::AlignRight | Qt::AlignVCenter)
                                           : (Qt::AlignLeft | Qt::AlignVCenter));
        default: return {};
    }
}

bool TDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !ColumnEditable(index.column()) || !Active())
        return false;
    // SetText writes to the cursor's current record, so a value meant for another row would land
    // in the wrong one.
    if (index.row() != CurrentRow()) return false;
    TTable* t = DataSet();
    TField* f = columns_[index.column()].field;
    const QString text = value.toString();
    try {
        // The grid writes only text that was changed, so opening and leaving a cell does
        // not mark the record as modified.
        const std::u16string now = f->Text();
        if (text == qstr(now)) return true;
        // Only browsing needs the switch to editing; a record being edited or inserted already
        // takes values.
        if (t->State() == dsBrowse) t->Edit();
        f->SetText(text.toStdU16String());
    } catch (...) {
        if (onError) onError(std::current_exception());
        return false;
    }
    return true;
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= ColumnCount()) return {};
        if (role == Qt::DisplayRole) return columns_[section].title;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(columns_[section].titleAlignment);
        return {};
    }
    if (section < 0 || section >= rowCount_) return {};
    return RowHeaderData(top_ + section, role);
}

QVariant TDBGridModel::RowHeaderData(int64_t viewRow, int role) const {
    if (viewRow < 0 || viewRow >= viewRows_ || !Active()) return {};
    if (role == Qt::ToolTipRole && viewRow != insertRow_) {
        // The record's number in the file, which for a dBASE table with deleted records
        // differs from its place in the view.
        const int64_t index = insertRow_ >= 0 && viewRow > insertRow_ ? viewRow - 1 : viewRow;
        const int64_t recNo = DataSet()->RecNoAt(index);
        if (recNo > 0)
            return QStringLiteral("Færsla nr. %1 í skránni").arg(recNo) +
                   (RowDeleted(viewRow) ? QStringLiteral(", merkt eydd") : QString());
        return {};
    }
    if (role == Qt::DecorationRole && viewRow == CursorRow()) {
        // Just the cursor's row has an icon; states other than edit and insert show the browse
        // one.
        switch (DataSet()->State()) {
            case dsEdit: return editIcon_;
            case dsInsert: return insertIcon_;
            default: return browseIcon_;
        }
    }
    // A record marked deleted is marked in the indicator as dBASE marks it.
    if (role == Qt::DisplayRole) return RowDeleted(viewRow) ? QStringLiteral("*") : QString();
    if (role == Qt::ForegroundRole && RowDeleted(viewRow)) return QColor(Qt::gray);
    return {};
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Depends on the column alone. Cells of other rows are flagged editable too, and setData turns
    // away a write unless the row is the current one.
    if (ColumnEditable(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

}  // namespace torvek::app
