#pragma once
// The data grid: shows the records of a data source's cursor, one column per field, with
// a row indicator at the left. Moving the grid's current cell to another row moves the
// cursor there; the cursor moving by other means moves the current cell with it.
// Typing into a cell edits the current record when the grid is not read-only.
#include <QPointer>
#include <QTableView>
#include <exception>
#include <functional>

#include "app/grid/TDBGridModel.h"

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

    // The field of the current cell's column (nullptr without columns).
    TField* SelectedField() const;
    int SelectedIndex() const;
    void SetSelectedIndex(int column);

    // Writes an open cell editor's text into the record and closes the editor, so that
    // a command acting on the cursor sees what the user typed. False when the record
    // refused the text (the error has been reported and the editor stays open).
    bool UpdateData();
    bool Editing() const { return !editor_.isNull(); }

    // Anything the engine throws while the grid moves the cursor or writes a value.
    std::function<void(std::exception_ptr)> onError;

    // Makes the title row use the grid's font.
    void ApplyTitleFont();

  signals:
    // Emitted once, after the first paint that showed records (for start-up timing).
    void firstRowsPainted();
    // A memo, picture or binary cell of the current record was opened (double click,
    // Enter or Ctrl+Enter): such values are read and changed in a window of their own.
    void valueCellOpened(int column);

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    friend class TDBGridDelegate;
    void followCursor();
    void sizeColumns();
    void updateRowHeight();
    void report(std::exception_ptr e);
    bool moveCursorToRow(int row);
    void commitPending();

    TDBGridModel* model_;
    TDBGridDelegate* delegate_;
    QPointer<QWidget> editor_;
    bool readOnly_ = false;
    bool following_ = false;
    bool firstPaintDone_ = false;
    bool writeFailed_ = false;
};

}  // namespace torvek::app
