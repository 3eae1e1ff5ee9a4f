#pragma once
// The grid's table model over a data source. Its rows are a window on the cursor's view:
// the rows the grid has room for, from the view row the grid scrolled to, so that nothing
// in the model or its views grows with the table. It reads the rows it is asked for
// through the cursor's random access by position (TTable::WithRecordAt) and never moves
// the cursor to draw. The row of the current record shows that record's own buffer, so a
// pending edit or a new, unposted record is shown as it is being typed.
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QVector>
#include <exception>
#include <functional>

#include "engine/cursor/TDataSource.h"

class TTable;
class TField;

namespace torvek::app {

struct DBGridColumn {
    TField* field = nullptr;
    QString title;
    Qt::Alignment titleAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    int extraWidth = 0;  // pixels beyond what the content asks
};

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TDBGridModel(QObject* parent = nullptr);
    ~TDBGridModel() override;

    void SetDataSource(TDataSource* ds);
    TDataSource* DataSource() const { return dataSource_; }
    TTable* DataSet() const;
    bool Active() const;

    // Columns: one per field, in field order, titled with the field's name, built when
    // the cursor opens.
    int ColumnCount() const { return int(columns_.size()); }
    const DBGridColumn& Column(int i) const { return columns_.at(i); }
    void SetColumnTitle(int i, const QString& title);
    void SetColumnTitleAlignment(int i, Qt::Alignment a);
    void WidenColumn(int i, int pixels) { columns_.at(i).extraWidth += pixels; }
    void RefreshRows();

    // View rows are the cursor's view positions: the records of the view, and the new
    // record in its place while one is being inserted. The model's own rows ("window
    // rows") are the view rows from Top() on, at most as many as the window was given.
    int64_t RowCount() const { return viewRows_; }
    int64_t Top() const { return top_; }
    // Shows `rows` rows from view row `top` (kept within the view).
    void SetWindow(int64_t top, int rows);
    // The view row of a window row, -1 outside the window.
    int64_t ViewRow(int row) const;
    // The window row of a view row, -1 when the window does not show it.
    int WindowRow(int64_t viewRow) const;
    // The view row of the cursor's current record, -1 when there is none.
    int64_t CursorRow() const;
    // The window row that shows the cursor's current record, -1 when there is none or
    // the window does not show it.
    int CurrentRow() const { return WindowRow(CursorRow()); }
    // The new record's view row while inserting, else -1.
    int64_t InsertRow() const { return insertRow_; }
    // What a cell of any view row shows (or offers for editing, with Qt::EditRole), and
    // its row header, shown or not.
    QVariant RowData(int64_t viewRow, int column, int role = Qt::DisplayRole) const;
    QVariant RowHeaderData(int64_t viewRow, int role) const;
    // Whether the view row is a record marked deleted, shown so by the cursor's option.
    bool RowDeleted(int64_t viewRow) const;

    // Called with anything the engine throws while the grid writes a value.
    std::function<void(std::exception_ptr)> onError;

    // QAbstractItemModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // True while the model is telling its views about a change of the cursor; a view
    // must not move the cursor in answer to that.
    bool Updating() const { return updating_ > 0; }

    // Whether the field of a column can be typed into at all (memos and binary data not).
    bool ColumnEditable(int column) const;

  signals:
    // The cursor's record, its state or the set of rows changed: the view follows.
    void cursorChanged();
    // The columns were rebuilt (a table was opened or closed).
    void columnsRebuilt();

  private:
    void onEvent(TDataEvent event, TField* field);
    void rebuildColumns();
    void resetAll();
    void recountRows();
    void resizeWindow(int n);
    void windowChanged();
    int64_t computeInsertRow() const;
    int64_t computeViewRows() const;
    int computeWindowCount() const;
    const QVector<QString>& rowTexts(int64_t viewRow) const;

    TDataSource* dataSource_ = nullptr;
    int observerId_ = 0;
    std::vector<DBGridColumn> columns_;
    int64_t viewRows_ = 0;  // rows of the whole view
    int64_t top_ = 0;       // the view row of window row 0
    int windowRows_ = 1;    // how many rows the window may show
    int rowCount_ = 0;      // how many it shows: fewer at the end of the view
    int64_t insertRow_ = -1;
    int updating_ = 0;

    // Display texts of recently drawn rows, keyed by view position. A screenful of rows
    // is drawn many times over; decoding them once keeps scrolling cheap.
    mutable QHash<int64_t, QVector<QString>> cache_;
    // The rows among them that are records marked deleted (shown with the option).
    mutable QSet<int64_t> deletedRows_;
    mutable QVector<QString> scratch_;
    QIcon browseIcon_, editIcon_, insertIcon_;
};

}  // namespace torvek::app
