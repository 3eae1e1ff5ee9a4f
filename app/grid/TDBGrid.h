#pragma once
// The data grid: shows the records of a data source's cursor, one column per field, with
// a row indicator at the left. Moving the grid's current cell to another row moves the
// cursor there; the cursor moving by other means moves the current cell with it.
// Typing into a cell edits the current record when the grid is not read-only.
//
// The grid shows a window of the cursor's view: its model has only the rows that fit
// (and one partly shown), from the view row at the top (TopRow). The grid scrolls that
// window itself, with a scroll bar of its own over the whole view, so that nothing it
// keeps grows with the table. The table view's own vertical scrolling is never used.
// "View rows" below are the cursor's view positions; the model's rows are window rows.
#include <QElapsedTimer>
#include <QPointer>
#include <QTableView>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "app/grid/TDBGridModel.h"

class QScrollBar;
class TDataSource;
class TField;
class TTable;

namespace torvek::app {

class TDBGridDelegate;

class TDBGrid : public QTableView {
    Q_OBJECT
  public:
    explicit TDBGrid(QWidget* parent = nullptr);

    void SetDataSource(TDataSource* ds);
    TDataSource* DataSource() const { return model_->DataSource(); }
    TTable* DataSet() const { return model_->DataSet(); }
    TDBGridModel* Model() const { return model_; }

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on);

    // Columns, as the window sets them up after an open.
    int ColumnCount() const { return model_->ColumnCount(); }
    TField* ColumnField(int i) const { return model_->Column(i).field; }
    QString ColumnTitle(int i) const { return model_->Column(i).title; }
    void SetColumnTitle(int i, const QString& s) { model_->SetColumnTitle(i, s); }
    Qt::Alignment ColumnTitleAlignment(int i) const { return model_->Column(i).titleAlignment; }
    void SetColumnTitleAlignment(int i, Qt::Alignment a) { model_->SetColumnTitleAlignment(i, a); }
    // Makes a column wider than its content asks, for as long as the columns stand.
    void WidenColumn(int i, int pixels);
    // Draws every row again from the cursor (after the fields' text hooks changed).
    void RefreshRows() { model_->RefreshRows(); }

    // Rows of the whole view (with a new record being inserted, one more).
    int64_t RowCount() const { return model_->RowCount(); }
    // The view row shown at the top, and how many rows are shown whole.
    int64_t TopRow() const { return model_->Top(); }
    int PageRows() const;
    // Scrolls the window so that a view row is at the top (kept within the view), without
    // moving the cursor, as the scroll bar does.
    void SetTopRow(int64_t row);
    // The scroll bar over the whole view.
    QScrollBar* RowScrollBar() const { return rowBar_; }
    // The view row of the current cell, -1 when there is none (no record, or the cursor's
    // record scrolled out of the window).
    int64_t CurrentRow() const;
    // The view row of a window row (a row of Model()), -1 outside the window.
    int64_t ViewRow(int windowRow) const { return model_->ViewRow(windowRow); }
    // The view row shown at a height in the viewport, -1 where no row is.
    int64_t RowAt(int y) const { return model_->ViewRow(rowAt(y)); }
    // Where a cell of a view row is drawn in the viewport; empty when it is not shown.
    QRect CellRect(int64_t row, int column) const;
    // What a cell of any view row shows (or offers for editing, with Qt::EditRole), shown
    // or not, and its row header (the record indicator, the record's number in the file).
    QString CellText(int64_t row, int column, int role = Qt::DisplayRole) const {
        return model_->RowData(row, column, role).toString();
    }
    QVariant RowHeaderData(int64_t row, int role) const { return model_->RowHeaderData(row, role); }

    // The field of the current cell's column (nullptr without columns).
    TField* SelectedField() const;
    int SelectedIndex() const;
    void SetSelectedIndex(int column);

    // Writes an open cell editor's text into the record and closes the editor, so that
    // a command acting on the cursor sees what the user typed. False when the record
    // refused the text (the error has been reported and the editor stays open).
    bool UpdateData();
    bool Editing() const { return !editor_.isNull(); }
    // The open cell editor, null when none is.
    QWidget* CellEditor() const { return editor_; }

    // The block of cells the user selected (Shift with the arrow, page, Home and End
    // keys), in view rows and columns, both ends included; whole rows after Shift+Space.
    // Without a wider selection, the current cell alone.
    struct Block {
        int64_t top = 0, bottom = 0;
        int left = 0, right = 0;
        bool wholeRows = false;
    };
    std::optional<Block> SelectedBlock() const;
    // Makes the current cell the block's fixed corner, as Shift does before a first move.
    void StartBlock();
    // Widens the block to the whole rows it covers, as Shift+Space does.
    void SelectWholeRows();
    void ClearBlock();
    // The selected block as text: the column titles, then a line per record, values as the
    // grid shows them, separated by tabs (whole rows: every column not hidden). Empty
    // without a current cell.
    QString SelectionText() const;
    // Puts text into the current cell as typing it would: the record is opened for editing
    // under the same rules (nothing in a read-only grid, the cursor's refusals reported),
    // the cell's editor opens and the text replaces its content, cut to the field's length.
    // The text stays in the editor until it is written as a typed text is.
    bool PasteText(const QString& text);

    // Anything the engine throws while the grid moves the cursor or writes a value.
    std::function<void(std::exception_ptr)> onError;

    // Makes the title row use the grid's font.
    void ApplyTitleFont();

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void keyboardSearch(const QString& search) override;

  signals:
    // Emitted once, after the first paint that showed records (for start-up timing).
    void firstRowsPainted();
    // A memo, picture or binary cell of the current record was opened (double click,
    // Enter or Ctrl+Enter): such values are read and changed in a window of their own.
    void valueCellOpened(int column);
    // Copy and paste keys that reached the grid itself (the menu items that have them are
    // disabled, or absent); the window acts on them as on its commands.
    void copyRequested();
    void pasteRequested();

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    friend class TDBGridDelegate;
    void followCursor();
    void placeCurrentCell();
    void placeWindow(int64_t top);
    // The top row nearest the window's own that shows view row `row` whole.
    int64_t topShowing(int64_t row) const;
    void closeOpenEditor();
    void sizeColumns();
    void updateRowHeight();
    void report(std::exception_ptr e);
    bool moveCursorToRow(int64_t row);
    void commitPending();
    // Shows the block's part in the window as the selection.
    void showBlock();

    TDBGridModel* model_;
    TDBGridDelegate* delegate_;
    QScrollBar* rowBar_;
    QPointer<QWidget> editor_;
    int column_ = 0;     // the current cell's column, also while no cell is current
    int wheelRest_ = 0;  // wheel turning not yet a whole row
    int awayRow_ = 0;    // the window row the cursor's record left when scrolled away
    bool readOnly_ = false;
    bool following_ = false;
    bool holdWindow_ = false;  // the window stays where it is (scrollTo only scrolls sideways)
    bool navigated_ = false;   // a key moved the cursor itself
    bool focusing_ = false;
    QString searchText_;  // typed letters looked for in the current column
    QElapsedTimer searchTime_;
    bool firstPaintDone_ = false;
    bool writeFailed_ = false;
    // The block's fixed corner (view row, column), -1 without a block.
    int64_t anchorRow_ = -1;
    int anchorColumn_ = 0;
    bool wholeRows_ = false;
};

}  // namespace torvek::app
