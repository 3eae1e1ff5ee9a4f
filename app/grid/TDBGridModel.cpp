#include "app/grid/TDBGridModel.h"

#include <climits>

#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

namespace torvek::app {

namespace {
QString qstr(const std::u16string& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }
constexpr int kCacheRows = 2048;
}  // namespace

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent) {
    browseIcon_ = QIcon(QStringLiteral(":/icons/indicator-browse.svg"));
    editIcon_ = QIcon(QStringLiteral(":/icons/indicator-edit.svg"));
    insertIcon_ = QIcon(QStringLiteral(":/icons/indicator-insert.svg"));
}

TDBGridModel::~TDBGridModel() { SetDataSource(nullptr); }

void TDBGridModel::SetDataSource(TDataSource* ds) {
    if (dataSource_ == ds) return;
    if (dataSource_) dataSource_->RemoveObserver(observerId_);
    dataSource_ = ds;
    observerId_ = 0;
    if (dataSource_) {
        observerId_ = dataSource_->AddObserver([this](TDataEvent e, TField* f) { onEvent(e, f); });
    }
    ++updating_;
    beginResetModel();
    rebuildColumns();
    cache_.clear();
    rowCount_ = computeRowCount();
    insertRow_ = computeInsertRow();
    indicatorRow_ = CurrentRow();
    endResetModel();
    emit columnsRebuilt();
    --updating_;
    emit cursorChanged();
}

TTable* TDBGridModel::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

bool TDBGridModel::Active() const {
    TTable* t = DataSet();
    return t && t->Active();
}

void TDBGridModel::SetColumnTitle(int i, const QString& title) {
    columns_.at(i).title = title;
    emit headerDataChanged(Qt::Horizontal, i, i);
}

void TDBGridModel::SetColumnTitleAlignment(int i, Qt::Alignment a) {
    columns_.at(i).titleAlignment = a;
    emit headerDataChanged(Qt::Horizontal, i, i);
}

void TDBGridModel::RefreshRows() {
    cache_.clear();
    if (rowCount_ > 0 && ColumnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount_ - 1, ColumnCount() - 1));
}

bool TDBGridModel::ColumnEditable(int column) const {
    if (column < 0 || column >= ColumnCount()) return false;
    const TFieldType t = columns_[column].field->DataType();
    return !isBlobFieldType(t) && t != ftBytes && t != ftVarBytes && t != ftUnknown;
}

// --- rows -----------------------------------------------------------------------------

int TDBGridModel::computeRowCount() const {
    if (!Active()) return 0;
    return int(std::min<int64_t>(DataSet()->ViewCount(), INT_MAX));
}

int TDBGridModel::computeInsertRow() const {
    if (!Active() || DataSet()->State() != dsInsert) return -1;
    return CurrentRow();
}

int TDBGridModel::CurrentRow() const {
    if (!Active()) return -1;
    const int64_t i = DataSet()->ViewIndex();
    if (i < 0 || i >= rowCount_) return -1;
    return int(i);
}

void TDBGridModel::recountRows() {
    const int n = computeRowCount();
    insertRow_ = computeInsertRow();
    // The engine tells us after the fact, so the change is described as rows added or
    // taken at the end; every shown row is then drawn again from the engine.
    if (n > rowCount_) {
        beginInsertRows(QModelIndex(), rowCount_, n - 1);
        rowCount_ = n;
        endInsertRows();
    } else if (n < rowCount_) {
        beginRemoveRows(QModelIndex(), n, rowCount_ - 1);
        rowCount_ = n;
        endRemoveRows();
    }
}

void TDBGridModel::onEvent(TDataEvent event, TField*) {
    struct Updating {
        int& n;
        explicit Updating(int& c) : n(c) { ++n; }
        ~Updating() { --n; }
    } updating(updating_);
    if (event == deLayoutChange) {
        beginResetModel();
        rebuildColumns();
        cache_.clear();
        rowCount_ = computeRowCount();
        insertRow_ = computeInsertRow();
        indicatorRow_ = CurrentRow();
        endResetModel();
        emit columnsRebuilt();
        emit cursorChanged();
        return;
    }
    if (event != deDataSetScroll) cache_.clear();
    const int oldInsertRow = insertRow_;
    recountRows();
    if (event != deDataSetScroll || oldInsertRow != insertRow_) {
        if (rowCount_ > 0 && columnCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount_ - 1, columnCount() - 1));
    }
    const int now = CurrentRow();
    const int before = indicatorRow_;
    indicatorRow_ = now;
    if (rowCount_ > 0) {
        // The indicator shows the state as well as the place, so both rows are redrawn.
        const int lo = std::max(0, std::min(before < 0 ? now : before, now < 0 ? before : now));
        const int hi = std::min(rowCount_ - 1, std::max(before, now));
        if (hi >= lo) emit headerDataChanged(Qt::Vertical, lo, hi);
    }
    emit cursorChanged();
}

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

const QVector<QString>& TDBGridModel::rowTexts(int row) const {
    const int64_t rec = row;
    auto it = cache_.constFind(rec);
    if (it != cache_.constEnd()) return it.value();
    QVector<QString> texts(ColumnCount());
    TTable* t = DataSet();
    try {
        t->WithRecordAt(rec, [&] {
            for (int c = 0; c < ColumnCount(); ++c)
                texts[c] = qstr(columns_[c].field->DisplayText());
        });
    } catch (const std::exception& e) {
        // A record the engine cannot read is shown with the reason instead of its values;
        // the rest of the table stays usable.
        texts.fill(QString());
        if (!texts.isEmpty()) texts[0] = QString::fromUtf8(e.what());
        scratch_ = texts;
        return scratch_;
    }
    if (cache_.size() >= kCacheRows) cache_.clear();
    return *cache_.insert(rec, std::move(texts));
}

// --- QAbstractItemModel ---------------------------------------------------------------

int TDBGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rowCount_;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount();
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount_ || index.column() >= ColumnCount() ||
        !Active())
        return {};
    const DBGridColumn& col = columns_[index.column()];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: {
            TTable* t = DataSet();
            if (index.row() >= t->ViewCount()) return {};
            // The editor starts from the field's editing text, which only the current
            // record has; every other cell shows display text.
            if (role == Qt::EditRole && index.row() == CurrentRow()) {
                try {
                    return qstr(col.field->Text());
                } catch (const std::exception& e) {
                    return QString::fromUtf8(e.what());
                }
            }
            return rowTexts(index.row()).value(index.column());
        }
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
    if (index.row() != CurrentRow()) return false;
    TTable* t = DataSet();
    TField* f = columns_[index.column()].field;
    const QString text = value.toString();
    try {
        // The grid writes only text that was changed, so opening and leaving a cell does
        // not mark the record as modified.
        const std::u16string now = f->Text();
        if (text == qstr(now)) return true;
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
    if (role == Qt::ToolTipRole && section >= 0 && section < rowCount_ && section != insertRow_) {
        // The record's number in the file, which for a dBASE table with deleted records
        // differs from its place in the view.
        const int64_t index = insertRow_ >= 0 && section > insertRow_ ? section - 1 : section;
        const int64_t recNo = DataSet()->RecNoAt(index);
        if (recNo > 0) return QStringLiteral("Færsla nr. %1 í skránni").arg(recNo);
        return {};
    }
    if (role == Qt::DecorationRole && section >= 0 && section == CurrentRow()) {
        switch (DataSet()->State()) {
            case dsEdit: return editIcon_;
            case dsInsert: return insertIcon_;
            default: return browseIcon_;
        }
    }
    if (role == Qt::DisplayRole) return QString();
    return {};
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (ColumnEditable(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

}  // namespace torvek::app
