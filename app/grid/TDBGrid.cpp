#include "app/grid/TDBGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTimer>

#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

namespace torvek::app {

// Opens the cursor's record for editing at the moment a cell editor is created, before
// the first typed key reaches the editor, and keeps track of the open editor so the
// window can write it back before a command runs.
class TDBGridDelegate : public QStyledItemDelegate {
  public:
    explicit TDBGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        TTable* t = grid_->DataSet();
        if (!t || !t->Active() || grid_->ReadOnly()) return nullptr;
        if (index.row() != grid_->Model()->CurrentRow()) return nullptr;
        try {
            if (t->State() == dsBrowse) t->Edit();
        } catch (...) {
            grid_->report(std::current_exception());
            return nullptr;
        }
        QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            TField* f = grid_->Model()->Column(index.column()).field;
            if (f->DataType() == ftString && f->Size() > 0) line->setMaxLength(f->Size());
        }
        grid_->editor_ = w;
        return w;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        if (grid_->editor_ == editor) grid_->editor_ = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

  private:
    TDBGrid* grid_;
};

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
    model_ = new TDBGridModel(this);
    delegate_ = new TDBGridDelegate(this);
    setModel(model_);
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setShowGrid(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionsClickable(false);
    verticalHeader()->setFixedWidth(14);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    updateRowHeight();
    SetReadOnly(false);

    model_->onError = [this](std::exception_ptr e) { report(e); };
    connect(model_, &TDBGridModel::cursorChanged, this, &TDBGrid::followCursor);
    connect(model_, &TDBGridModel::columnsRebuilt, this, &TDBGrid::sizeColumns);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.row() == model_->CurrentRow() &&
            !model_->ColumnEditable(index.column()))
            emit valueCellOpened(index.column());
    });
}

void TDBGrid::SetDataSource(TDataSource* ds) { model_->SetDataSource(ds); }

void TDBGrid::SetReadOnly(bool on) {
    readOnly_ = on;
    if (on) {
        if (QWidget* e = editor_) closeEditor(e, QAbstractItemDelegate::RevertModelCache);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
    } else {
        setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed |
                        QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    }
}

TField* TDBGrid::SelectedField() const {
    const int i = SelectedIndex();
    return i >= 0 ? model_->Column(i).field : nullptr;
}

int TDBGrid::SelectedIndex() const {
    if (model_->ColumnCount() == 0) return -1;
    const int c = currentIndex().isValid() ? currentIndex().column() : 0;
    return std::clamp(c, 0, model_->ColumnCount() - 1);
}

void TDBGrid::SetSelectedIndex(int column) {
    if (column < 0 || column >= model_->ColumnCount()) return;
    const int row = model_->CurrentRow();
    if (row < 0) return;
    const bool wasFollowing = following_;
    following_ = true;
    setCurrentIndex(model_->index(row, column));
    following_ = wasFollowing;
}

bool TDBGrid::UpdateData() {
    QWidget* e = editor_;
    if (!e) return true;
    writeFailed_ = false;
    commitData(e);
    if (writeFailed_) return false;
    closeEditor(e, QAbstractItemDelegate::NoHint);
    return true;
}

void TDBGrid::WidenColumn(int i, int pixels) {
    model_->WidenColumn(i, pixels);
    setColumnWidth(i, columnWidth(i) + pixels);
}

void TDBGrid::ApplyTitleFont() { horizontalHeader()->setFont(font()); }

void TDBGrid::report(std::exception_ptr e) {
    writeFailed_ = true;
    if (onError) onError(e);
}

void TDBGrid::followCursor() {
    const int row = model_->CurrentRow();
    // Also called while the grid itself moves the cursor; the flag is put back as found.
    const bool wasFollowing = following_;
    following_ = true;
    if (row < 0 || model_->ColumnCount() == 0) {
        selectionModel()->clearCurrentIndex();
        selectionModel()->clearSelection();
    } else {
        int col = currentIndex().isValid() ? currentIndex().column() : 0;
        col = std::clamp(col, 0, model_->ColumnCount() - 1);
        const QModelIndex idx = model_->index(row, col);
        if (idx != currentIndex())
            selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
        else if (!selectionModel()->isSelected(idx))
            selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect);
        scrollTo(idx);
    }
    following_ = wasFollowing;
}

bool TDBGrid::moveCursorToRow(int row) {
    TTable* t = DataSet();
    if (!t || !t->Active()) return true;
    int64_t target = row;
    try {
        const int insertRow = model_->InsertRow();
        if (insertRow >= 0) {
            if (row == insertRow) return true;
            // Leaving a new record stores it (or drops it when nothing was typed), and
            // where it is stored is the table's business (in place, at the end, by key).
            // So the target is counted among the other records, and moved one down if
            // the new record landed before it.
            if (target > insertRow) --target;
            if (t->Modified()) {
                t->Post();
                const int64_t at = t->ViewIndex();
                if (at >= 0 && target >= at) ++target;
            } else {
                t->Cancel();
            }
        }
        if (target >= t->ViewCount()) target = t->ViewCount() - 1;
        if (target >= 0 && target != t->ViewIndex()) t->MoveToViewIndex(target);
    } catch (...) {
        report(std::current_exception());
        return false;
    }
    return true;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Rows coming and going move the current cell too; the cursor already is where the
    // model says, and the model puts the current cell there when it is done.
    if (following_ || model_->Updating() || !current.isValid()) return;
    if (current.row() == model_->CurrentRow()) return;
    following_ = true;
    const bool moved = moveCursorToRow(current.row());
    following_ = false;
    // Whatever happened, the current cell ends on the cursor's record; after a refusal
    // that is the record the user could not leave.
    if (!moved || current.row() != model_->CurrentRow())
        QTimer::singleShot(0, this, &TDBGrid::followCursor);
}

void TDBGrid::commitPending() {
    TTable* t = DataSet();
    if (t->State() == dsBrowse) return;
    if (t->Modified())
        t->Post();
    else
        t->Cancel();
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    TTable* t = DataSet();
    if (!t || !t->Active()) {
        QTableView::keyPressEvent(event);
        return;
    }
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    try {
        switch (event->key()) {
            case Qt::Key_Insert:
                if (mods == Qt::NoModifier && !readOnly_) {
                    t->Insert();
                    return;
                }
                break;
            case Qt::Key_Escape:
                if (mods == Qt::NoModifier && t->State() != dsBrowse) {
                    t->Cancel();
                    return;
                }
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if ((mods == Qt::NoModifier || mods == Qt::ControlModifier) &&
                    state() != EditingState && currentIndex().isValid() &&
                    !model_->ColumnEditable(currentIndex().column())) {
                    emit valueCellOpened(currentIndex().column());
                    return;
                }
                if (mods == Qt::NoModifier && !readOnly_ && state() != EditingState &&
                    currentIndex().isValid()) {
                    QAbstractItemView::edit(currentIndex());
                    return;
                }
                break;
            case Qt::Key_Down:
                // Moving down from the last row adds a record, as long as the grid may
                // change the table; an untouched new record is not followed by another.
                if (mods == Qt::NoModifier && !readOnly_ &&
                    currentIndex().row() >= model_->rowCount() - 1) {
                    if (t->State() == dsInsert && !t->Modified()) return;
                    commitPending();
                    t->Append();
                    return;
                }
                break;
            default:
                // Typing into a memo cell opens the memo's window rather than being lost.
                if ((mods & ~Qt::ShiftModifier) == Qt::NoModifier && !event->text().isEmpty() &&
                    event->text().front().isPrint() && currentIndex().isValid() &&
                    state() != EditingState &&
                    model_->Column(currentIndex().column()).field->DataType() == ftMemo) {
                    emit valueCellOpened(currentIndex().column());
                    return;
                }
                break;
        }
    } catch (...) {
        report(std::current_exception());
        return;
    }
    QTableView::keyPressEvent(event);
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (readOnly_ && state() != EditingState) return false;
    return QTableView::edit(index, trigger, event);
}

void TDBGrid::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (!firstPaintDone_ && model_->rowCount() > 0 && model_->ColumnCount() > 0) {
        firstPaintDone_ = true;
        emit firstRowsPainted();
    }
}

void TDBGrid::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateRowHeight();
        sizeColumns();
        // Rows of another height put the current record elsewhere: keep it in view, and
        // its row marker with it.
        QTimer::singleShot(0, this, [this] {
            if (currentIndex().isValid()) scrollTo(currentIndex());
            verticalHeader()->viewport()->update();
        });
    }
}

void TDBGrid::updateRowHeight() {
    // The least height first: a smaller font's rows could not be made lower than the
    // larger font's least height.
    const int h = fontMetrics().height() + 5;
    verticalHeader()->setMinimumSectionSize(std::min(h, verticalHeader()->minimumSectionSize()));
    verticalHeader()->setDefaultSectionSize(h);
    verticalHeader()->setMinimumSectionSize(h);
}

namespace {
int displayChars(const TField* f) {
    switch (f->DataType()) {
        case ftString: return std::clamp(f->Size(), 1, 60);
        case ftSmallint: return 6;
        case ftInteger:
        case ftWord:
        case ftAutoInc: return 11;
        case ftLargeint: return 20;
        case ftFloat:
        case ftCurrency: return 14;
        case ftBCD: return std::clamp(f->Size() + 2, 6, 34);
        case ftDate: return 10;
        case ftTime: return 8;
        case ftDateTime: return 19;
        case ftBoolean: return 5;
        case ftBytes:
        case ftVarBytes: return std::clamp(f->Size() * 2, 4, 40);
        default: return 8;
    }
}
}  // namespace

void TDBGrid::sizeColumns() {
    const QFontMetrics cells(font());
    const QFontMetrics titles(horizontalHeader()->font());
    const int avg = cells.horizontalAdvance(QLatin1Char('0'));
    for (int i = 0; i < model_->ColumnCount(); ++i) {
        const DBGridColumn& c = model_->Column(i);
        const int byData = displayChars(c.field) * avg + 8;
        const int byTitle = titles.horizontalAdvance(c.title) + 12;
        setColumnWidth(i, std::max(byData, byTitle) + c.extraWidth);
    }
}

}  // namespace torvek::app
