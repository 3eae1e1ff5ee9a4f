#pragma once
// The filter dialog. For now it holds the controls that the main window resets when it is
// first shown and after every open; applying and removing a filter come with the dialog's
// buttons.
#include <QDialog>

class QComboBox;
class QLineEdit;
class TTable;

class TFilterForm : public QDialog {
    Q_OBJECT
  public:
    TFilterForm(TTable* table, QWidget* parent = nullptr);

    // Empties the conditions and offers the open table's field names in both field lists.
    void ResetFields();

    QComboBox* CB_field1;
    QComboBox* CB_field2;
    QComboBox* CB_cond1;
    QComboBox* CB_cond2;
    QLineEdit* Fvalue1;
    QLineEdit* Fvalue2;
    QComboBox* CB_relation;

  private:
    TTable* table_;
};
