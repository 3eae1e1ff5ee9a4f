#pragma once
// The filter dialog: one condition, or two joined by "og" or "eða", turned into a filter
// expression for the main cursor. The table engine evaluates the expression; the dialog
// finds the fields and writes the expression with app/filter/FilterExpression.
#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TTable;

namespace torvek::app {
class Dialogs;
}

class TFilterForm : public QDialog {
    Q_OBJECT
  public:
    // `dos861` tells whether DOS 861 mode is on at the moment it is asked.
    TFilterForm(TTable* table, torvek::app::Dialogs& dialogs, std::function<bool()> dos861,
                QWidget* parent = nullptr);

    // Empties the conditions and offers the open table's field names in both field lists.
    // The option check boxes keep their state.
    void ResetFields();

    // The filter expression the two rows describe now (empty when neither row names a
    // field of the table). Values pass to the table's stored form in DOS 861 mode.
    QString BuildExpression() const;

    void B_activateClick();
    void B_noneClick();
    void B_closeClick();

    QComboBox* CB_field1;
    QComboBox* CB_cond1;
    QLineEdit* Fvalue1;
    QComboBox* CB_relation;
    QComboBox* CB_field2;
    QComboBox* CB_cond2;
    QLineEdit* Fvalue2;
    QGroupBox* GroupBox1;
    QCheckBox* CB_case;
    QCheckBox* CB_part;
    QPushButton* B_activate;
    QPushButton* B_none;
    QPushButton* B_close;

  private:
    QString condition(const QComboBox* field, const QComboBox* cond, const QLineEdit* value) const;
    void buildLayout();

    TTable* table_;
    torvek::app::Dialogs& dialogs_;
    std::function<bool()> dos861_;
};
