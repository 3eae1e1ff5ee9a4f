#include "app/grid/TDBGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

namespace torvek::app {

namespace {
// Sets a flag for as long as it lives and puts it back as found.
struct Raise {
    bool& flag;
    bool was;
    explicit Raise(bool& f) : flag(f), was(f) { flag = true; }
    ~Raise() { flag = was; }
    Raise(const Raise&) = delete;
    Raise& operator=(const Raise&) = delete;
};
}  // namespace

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
    // The grid's own scroll bar takes the place of the table view's, which is kept hidden
    // and at rest: the view's rows are only the window's.
    rowBar_ = new QScrollBar(Qt::Vertical);
    rowBar_->setObjectName(QStringLiteral("RowScrollBar"));
    rowBar_->setRange(0, 0);
    verticalScrollBar()->hide();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    addScrollBarWidget(rowBar_, Qt::AlignBottom);
    connect(rowBar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (!holdWindow_) SetTopRow(value);
    });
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
    connect(model_, &TDBGridModel::columnsRebuilt, this, [this] {
        // Another table starts in its first column, with no block.
        column_ = 0;
        anchorRow_ = -1;
        wholeRows_ = false;
        sizeColumns();
    });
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
    const int c = currentIndex().isValid() ? currentIndex().column() : column_;
    return std::clamp(c, 0, model_->ColumnCount() - 1);
}

void TDBGrid::SetSelectedIndex(int column) {
    if (column < 0 || column >= model_->ColumnCount()) return;
    column_ = column;
    const int row = model_->CurrentRow();
    if (row < 0) return;
    Raise following(following_);
    setCurrentIndex(model_->index(row, column));
}

// --- the window -----------------------------------------------------------------------

int TDBGrid::PageRows() const {
    const int h = std::max(1, verticalHeader()->defaultSectionSize());
    return std::max(1, viewport()->height() / h);
}

int64_t TDBGrid::CurrentRow() const {
    return currentIndex().isValid() ? model_->ViewRow(currentIndex().row()) : -1;
}

QRect TDBGrid::CellRect(int64_t row, int column) const {
    const int r = model_->WindowRow(row);
    if (r < 0 || column < 0 || column >= model_->ColumnCount()) return {};
    return visualRect(model_->index(r, column));
}

void TDBGrid::SetTopRow(int64_t row) {
    const int64_t maxTop = std::max<int64_t>(0, RowCount() - PageRows());
    if (std::clamp<int64_t>(row, 0, maxTop) == TopRow()) {
        placeWindow(TopRow());  // the scroll bar back to where the window is
        return;
    }
    placeWindow(row);
}

int64_t TDBGrid::topShowing(int64_t row) const {
    const int64_t top = TopRow();
    if (row < top) return row;
    if (row >= top + PageRows()) return row - PageRows() + 1;
    return top;
}

void TDBGrid::closeOpenEditor() {
    // As leaving the cell does: what was typed goes into the record.
    if (QWidget* e = editor_) {
        commitData(e);
        closeEditor(e, QAbstractItemDelegate::NoHint);
    }
}

void TDBGrid::placeWindow(int64_t top) {
    const int page = PageRows();
    const int64_t maxTop = std::max<int64_t>(0, RowCount() - page);
    top = std::clamp<int64_t>(top, 0, maxTop);
    // An open editor belongs to a window row, which is about to show another record.
    if (top != TopRow() && editor_) closeOpenEditor();
    {
        // Rows leaving the window take the current cell with them; that is not the user
        // moving it.
        Raise following(following_);
        Raise hold(holdWindow_);
        const int shownAt = model_->CurrentRow();
        model_->SetWindow(top, page + 1);
        if (shownAt >= 0 && model_->CurrentRow() < 0) awayRow_ = std::min(shownAt, page - 1);
        rowBar_->setRange(0, int(std::min<int64_t>(maxTop, INT_MAX)));
        rowBar_->setPageStep(page);
        rowBar_->setSingleStep(1);
        rowBar_->setValue(int(std::min<int64_t>(model_->Top(), INT_MAX)));
        const auto policy = maxTop > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
    }
    placeCurrentCell();
}

void TDBGrid::placeCurrentCell() {
    const int row = model_->CurrentRow();
    Raise following(following_);
    Raise hold(holdWindow_);
    if (row < 0 || model_->ColumnCount() == 0) {
        // No record, or the cursor's record is scrolled out of the window.
        if (currentIndex().isValid()) selectionModel()->clearCurrentIndex();
        selectionModel()->clearSelection();
        showBlock();
        return;
    }
    const int col = std::clamp(column_, 0, model_->ColumnCount() - 1);
    const QModelIndex idx = model_->index(row, col);
    if (idx != currentIndex())
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
    else if (!selectionModel()->isSelected(idx))
        selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect);
    showBlock();
}

// --- the block and the clipboard ------------------------------------------------------

std::optional<TDBGrid::Block> TDBGrid::SelectedBlock() const {
    const int64_t row = model_->CursorRow();
    const int columns = model_->ColumnCount();
    if (row < 0 || columns == 0 || row >= model_->RowCount()) return std::nullopt;
    const int col = SelectedIndex();
    Block b;
    b.top = b.bottom = row;
    b.left = b.right = col;
    if (anchorRow_ < 0) return b;
    // Records deleted since the block began may have taken its corner's row away.
    const int64_t anchor = std::min(anchorRow_, model_->RowCount() - 1);
    const int anchorColumn = std::clamp(anchorColumn_, 0, columns - 1);
    b.top = std::min(anchor, row);
    b.bottom = std::max(anchor, row);
    b.left = std::min(anchorColumn, col);
    b.right = std::max(anchorColumn, col);
    if (wholeRows_) {
        b.left = 0;
        b.right = columns - 1;
        b.wholeRows = true;
    }
    return b;
}

void TDBGrid::StartBlock() {
    if (anchorRow_ >= 0) return;
    const int64_t row = model_->CursorRow();
    if (row < 0 || model_->ColumnCount() == 0) return;
    anchorRow_ = row;
    anchorColumn_ = SelectedIndex();
    wholeRows_ = false;
}

void TDBGrid::SelectWholeRows() {
    StartBlock();
    if (anchorRow_ < 0) return;
    wholeRows_ = true;
    showBlock();
}

void TDBGrid::ClearBlock() {
    if (anchorRow_ < 0) return;
    anchorRow_ = -1;
    wholeRows_ = false;
    const QModelIndex idx = currentIndex();
    Raise following(following_);
    Raise hold(holdWindow_);
    if (idx.isValid())
        selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clearSelection();
}

void TDBGrid::showBlock() {
    if (anchorRow_ < 0) return;
    const std::optional<Block> b = SelectedBlock();
    if (!b) return;
    const int64_t top = TopRow();
    const int64_t from = std::max(b->top, top);
    const int64_t to = std::min<int64_t>(b->bottom, top + model_->rowCount() - 1);
    QItemSelection selection;
    if (from <= to)
        selection.select(model_->index(int(from - top), b->left),
                         model_->index(int(to - top), b->right));
    Raise following(following_);
    Raise hold(holdWindow_);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QString TDBGrid::SelectionText() const {
    const std::optional<Block> b = SelectedBlock();
    if (!b) return {};
    // A value keeps to its place in the text: the separators inside it become spaces, as
    // the grid shows a value on one line.
    const auto oneLine = [](QString s) {
        for (QChar& ch : s)
            if (ch == QLatin1Char('\t') || ch == QLatin1Char('\n') || ch == QLatin1Char('\r'))
                ch = QLatin1Char(' ');
        return s;
    };
    QList<int> columns;
    for (int c = b->left; c <= b->right; ++c)
        if (!isColumnHidden(c)) columns << c;
    QString out;
    QStringList values;
    for (int c : columns) values << oneLine(ColumnTitle(c));
    out += values.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int64_t r = b->top; r <= b->bottom; ++r) {
        values.clear();
        for (int c : columns) values << oneLine(CellText(r, c));
        out += values.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

bool TDBGrid::PasteText(const QString& text) {
    TTable* t = DataSet();
    if (!t || !t->Active() || editor_) return false;
    // The cursor's record scrolled out of sight comes back, as it does for any edit.
    if (model_->CursorRow() >= 0 && model_->CurrentRow() < 0) followCursor();
    const QModelIndex idx = currentIndex();
    if (!idx.isValid() || !model_->ColumnEditable(idx.column())) return false;
    // The cell editor opens as for a typed key, under the same rules: none in a read-only
    // grid, and the cursor's refusal to edit the record is reported.
    if (!edit(idx, AnyKeyPressed, nullptr)) return false;
    auto* line = qobject_cast<QLineEdit*>(editor_.data());
    if (!line) return false;
    // Typing replaces the cell's text; the editor keeps to the field's length.
    line->selectAll();
    line->insert(text);
    return true;
}

void TDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model_) return;
    int row = index.row();
    // An open editor stays on its row; so does the window while it is being placed.
    if (!holdWindow_ && !editor_) {
        const int64_t viewRow = model_->ViewRow(row);
        const int page = PageRows();
        int64_t top = TopRow();
        switch (hint) {
            case PositionAtTop: top = viewRow; break;
            case PositionAtBottom: top = viewRow - page + 1; break;
            case PositionAtCenter: top = viewRow - page / 2; break;
            case EnsureVisible: top = topShowing(viewRow); break;
        }
        if (viewRow >= 0 && top != TopRow()) {
            placeWindow(top);
            row = model_->WindowRow(viewRow);
            if (row < 0) return;
        }
    }
    // Sideways, the table view scrolls as it always does (its vertical scrolling is at rest).
    QTableView::scrollTo(model_->index(row, index.column()), hint);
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
    // Also called while the grid itself moves the cursor; the flag is put back as found.
    Raise following(following_);
    // The window moves as little as it takes to show the cursor's record whole; it also
    // takes in a change of the view's size.
    const int64_t row = model_->CursorRow();
    placeWindow(row >= 0 ? topShowing(row) : TopRow());
    if (currentIndex().isValid()) {
        Raise hold(holdWindow_);
        scrollTo(currentIndex());
    }
}

bool TDBGrid::moveCursorToRow(int64_t row) {
    TTable* t = DataSet();
    if (!t || !t->Active()) return true;
    // The grid moves the cursor: the cell follows once the move is done, not on the way.
    Raise following(following_);
    int64_t target = row;
    try {
        const int64_t insertRow = model_->InsertRow();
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
    if (current.isValid()) column_ = current.column();
    // The record the user chose, before anything can scroll the window under it.
    const int64_t target = current.isValid() ? model_->ViewRow(current.row()) : -1;
    {
        // The window follows the cursor, once it has moved, not the cell.
        Raise hold(holdWindow_);
        QTableView::currentChanged(current, previous);
    }
    // Rows coming and going move the current cell too; the cursor already is where the
    // model says, and the model puts the current cell there when it is done.
    if (following_ || model_->Updating() || target < 0) return;
    if (target == model_->CursorRow()) {
        // Another column of the same record: keep it shown whole.
        const int64_t top = TopRow();
        if (target < top || target >= top + PageRows()) followCursor();
        return;
    }
    const bool moved = moveCursorToRow(target);
    // Whatever happened, the current cell ends on the cursor's record; after a refusal
    // that is the record the user could not leave.
    if (!moved || CurrentRow() != model_->CursorRow())
        QTimer::singleShot(0, this, &TDBGrid::followCursor);
}

QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // Focus coming to a grid without a current cell (its record scrolled away) picks none.
    if (focusing_) return {};
    TTable* t = DataSet();
    const int64_t count = model_->RowCount();
    const int columns = model_->ColumnCount();
    const int64_t from = model_->CursorRow();
    if (!t || !t->Active() || count == 0 || columns == 0 || from < 0)
        return QTableView::moveCursor(action, modifiers);
    // Rows are counted in the cursor's view, not the window: the keys reach every record.
    int64_t row = from;
    int col = SelectedIndex();
    switch (action) {
        case MoveUp: row = from - 1; break;
        case MoveDown: row = from + 1; break;
        case MovePageUp: row = from - PageRows(); break;
        case MovePageDown: row = from + PageRows(); break;
        // Home and End go to the first and last column; with Ctrl, to the first and last
        // record, in the same column (the column a search looks in).
        case MoveHome:
            if (modifiers & Qt::ControlModifier)
                row = 0;
            else
                col = 0;
            break;
        case MoveEnd:
            if (modifiers & Qt::ControlModifier)
                row = count - 1;
            else
                col = columns - 1;
            break;
        case MoveLeft: col = std::max(0, col - 1); break;
        case MoveRight: col = std::min(columns - 1, col + 1); break;
        case MoveNext:
            // Past the last column to the next record's first, and from the last record
            // round to the first.
            if (col < columns - 1) {
                ++col;
            } else {
                col = 0;
                row = from + 1 < count ? from + 1 : 0;
            }
            break;
        case MovePrevious:
            if (col > 0) {
                --col;
            } else {
                col = columns - 1;
                row = from > 0 ? from - 1 : count - 1;
            }
            break;
    }
    row = std::clamp<int64_t>(row, 0, count - 1);
    if (row != from) {
        // The grid moves the cursor itself: the record's window row may stay the same
        // while the window scrolls, which the item view would take for no move at all.
        navigated_ = true;
        closeOpenEditor();
        column_ = col;
        if (!moveCursorToRow(row)) followCursor();
    } else if (model_->CurrentRow() < 0 || from >= TopRow() + PageRows()) {
        followCursor();
    }
    const int at = model_->CurrentRow();
    return at < 0 ? QModelIndex() : model_->index(at, col);
}

void TDBGrid::keyboardSearch(const QString& search) {
    // As the item view's own search, over the whole view rather than the window: typed
    // letters, quickly one after another, look for a record whose text in the current
    // column starts with them, from the next record on and round from the first.
    TTable* t = DataSet();
    const int64_t count = model_->RowCount();
    if (!t || !t->Active() || count == 0 || model_->ColumnCount() == 0) return;
    bool skipRow = false;
    const bool timed = searchTime_.isValid();
    const qint64 elapsed = timed ? searchTime_.restart() : 0;
    if (!timed) searchTime_.start();
    if (search.isEmpty() || !timed || elapsed > QApplication::keyboardInputInterval()) {
        searchText_ = search;
        skipRow = model_->CursorRow() >= 0;
    } else {
        searchText_ += search;
    }
    if (searchText_.isEmpty()) return;
    if (searchText_.size() > 1 && searchText_.count(searchText_.back()) == searchText_.size())
        skipRow = true;  // the same letter again: the next record that starts with it
    const int column = SelectedIndex();
    const int64_t from = std::max<int64_t>(model_->CursorRow(), 0);
    const int64_t start = skipRow ? (from + 1 < count ? from + 1 : 0) : from;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t row = (start + i) % count;
        if (!CellText(row, column).startsWith(searchText_, Qt::CaseInsensitive)) continue;
        if (row != model_->CursorRow()) {
            if (!moveCursorToRow(row)) followCursor();
        }
        return;
    }
}

void TDBGrid::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y()) || model_->RowCount() == 0) {
        QTableView::wheelEvent(event);
        return;
    }
    // A notch is 120; each scrolls the window by the desktop's lines per notch, or by a
    // page with Ctrl or Shift held, as a scroll bar does, without moving the cursor.
    wheelRest_ += delta.y();
    const int notches = wheelRest_ / 120;
    wheelRest_ -= notches * 120;
    const bool byPage = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    const int64_t rows = byPage ? PageRows() : QApplication::wheelScrollLines();
    if (notches != 0) SetTopRow(TopRow() - notches * rows);
    event->accept();
}

void TDBGrid::focusInEvent(QFocusEvent* event) {
    Raise focusing(focusing_);
    QTableView::focusInEvent(event);
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Room for more or fewer rows: the window is made to fit, and a record that was in it
    // stays shown.
    placeWindow(model_->CurrentRow() >= 0 ? topShowing(model_->CursorRow()) : TopRow());
}

void TDBGrid::updateGeometries() {
    QTableView::updateGeometries();
    verticalScrollBar()->setRange(0, 0);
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
    const int key = event->key();
    // Tab moves from cell to cell; Ctrl+Tab (Ctrl+Shift+Tab back) leaves the grid for the
    // window's other controls, the status bar's panels among them.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (mods & Qt::ControlModifier)) {
        QWidget::focusNextPrevChild(key == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
        event->accept();
        return;
    }
    // A key acts on a record the user sees. When the scroll bar or the wheel took the
    // cursor's record out of sight, the record now in its place in the window becomes
    // current first; a record with a change not yet posted is not left that way, it comes
    // back into sight instead.
    if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt &&
        key != Qt::Key_Meta && model_->CursorRow() >= 0 && model_->CurrentRow() < 0) {
        if (t->State() == dsBrowse && RowCount() > 0) {
            const int64_t last = std::min<int64_t>(TopRow() + PageRows(), RowCount()) - 1;
            const int64_t target = std::min<int64_t>(TopRow() + awayRow_, last);
            if (!moveCursorToRow(target)) return;
        }
        followCursor();
    }
    // Shift with a moving key widens the block from where the current cell was; the key
    // alone leaves the block behind. Shift+Space takes the block's rows whole.
    if (state() != EditingState) {
        switch (key) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
                if (mods & Qt::ShiftModifier)
                    StartBlock();
                else
                    ClearBlock();
                break;
            case Qt::Key_Tab:
            case Qt::Key_Backtab: ClearBlock(); break;
            case Qt::Key_Space:
                if (mods == Qt::ShiftModifier) {
                    SelectWholeRows();
                    event->accept();
                    return;
                }
                break;
            default: break;
        }
    }
    if (event->matches(QKeySequence::Copy)) {
        emit copyRequested();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        emit pasteRequested();
        event->accept();
        return;
    }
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
                    model_->CursorRow() >= model_->RowCount() - 1) {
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
    navigated_ = false;
    QTableView::keyPressEvent(event);
    if (navigated_) event->accept();
    showBlock();
}

void TDBGrid::mousePressEvent(QMouseEvent* event) {
    // A click picks a cell; the pop-up menu's click keeps the block it acts on, current
    // cell and all.
    if (event->button() == Qt::LeftButton) ClearBlock();
    if (event->button() == Qt::RightButton && anchorRow_ >= 0) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (readOnly_ && state() != EditingState) return false;
    const bool opened = QTableView::edit(index, trigger, event);
    // Editing a cell ends the block.
    if (opened && editor_) ClearBlock();
    return opened;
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
            followCursor();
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
// A column is never sized for more characters than this; longer text is cut.
constexpr int kMaxTextChars = 60;
// How many of the first records a column's width is measured on.
constexpr int64_t kMeasuredRows = 100;

// How many characters the widest text of a field takes, by its type.
int displayChars(const TField* f) {
    switch (f->DataType()) {
        case ftString: return std::clamp(f->Size(), 1, kMaxTextChars);
        case ftSmallint: return 6;
        case ftInteger:
        case ftWord:
        case ftAutoInc: return 11;
        case ftLargeint: return 20;
        // Fifteen significant digits, the sign and the decimal separator.
        case ftFloat:
        case ftCurrency: return 17;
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
    // A character of a value is counted as wide as the widest digit, or the font's average
    // character where that is wider: numbers, dates and codes are digits.
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, cells.horizontalAdvance(QLatin1Char(c)));
    const int perChar = std::max(digit, cells.averageCharWidth());
    // The item view draws a cell's text inside a margin on each side, and the grid line.
    const int margins =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 3;
    // The values of the first records are measured too, so that none of them is cut even in
    // a font whose letters are wider than its digits; the view is not read further for it.
    const int64_t sampled = std::min<int64_t>(model_->RowCount(), kMeasuredRows);
    for (int i = 0; i < model_->ColumnCount(); ++i) {
        const DBGridColumn& c = model_->Column(i);
        const int byType = displayChars(c.field) * perChar;
        // A memo or picture column shows the start of its value: it is not sized by it.
        int byValues = 0;
        if (!isBlobFieldType(c.field->DataType()))
            for (int64_t r = 0; r < sampled; ++r)
                byValues =
                    std::max(byValues, cells.horizontalAdvance(model_->RowData(r, i).toString()));
        const int byData = std::min(std::max(byType, byValues), kMaxTextChars * perChar) + margins;
        const int byTitle = titles.horizontalAdvance(c.title) + 12;
        setColumnWidth(i, std::max(byData, byTitle) + c.extraWidth);
    }
}

}  // namespace torvek::app
