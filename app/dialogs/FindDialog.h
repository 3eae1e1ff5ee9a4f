#pragma once
// A small non-modal Find dialog: the text, "match whole word" and "match case", and no
// direction (the command chooses the direction).
#include <QDialog>
#include <functional>

#include "app/dialogs/Dialogs.h"

class QLineEdit;
class QCheckBox;
class QPushButton;

namespace torvek::app {

class FindDialog : public QDialog {
    Q_OBJECT
  public:
    FindDialog(FindState& state, QWidget* parent);
    void setOnFind(std::function<void()> fn) { onFind_ = std::move(fn); }
    // Shows the remembered text and options again.
    void load();

  private:
    void findPressed();

    FindState& state_;
    std::function<void()> onFind_;
    QLineEdit* text_;
    QCheckBox* wholeWord_;
    QCheckBox* matchCase_;
    QPushButton* findButton_;
};

}  // namespace torvek::app
