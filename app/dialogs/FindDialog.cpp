/*
 * Edits the shared FindState in place: each keystroke and tick is written to it at once, so
 * pressing the find button only has to run the callback, which reads the text and options from
 * that state. load() copies the other way, from state to widgets, before the dialog is shown
 * again.
 */
#include "app/dialogs/FindDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvek::app {

FindDialog::FindDialog(FindState& state, QWidget* parent) : QDialog(parent), state_(state) {
    setObjectName("FindDialog");
    setWindowTitle(tr("Find"));
    setModal(false);

    text_ = new QLineEdit(this);
    text_->setObjectName("findText");
    wholeWord_ = new QCheckBox(tr("Match &whole word only"), this);
    wholeWord_->setObjectName("findWholeWord");
    matchCase_ = new QCheckBox(tr("Match &case"), this);
    matchCase_->setObjectName("findMatchCase");

    auto* label = new QLabel(tr("Fi&nd what:"), this);
    label->setBuddy(text_);

    findButton_ = new QPushButton(tr("&Find Next"), this);
    findButton_->setObjectName("findButton");
    findButton_->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(text_, 1);
    auto* left = new QVBoxLayout;
    left->addLayout(row);
    left->addWidget(wholeWord_);
    left->addWidget(matchCase_);
    left->addStretch();
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(findButton_);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* top = new QHBoxLayout(this);
    top->addLayout(left, 1);
    top->addLayout(buttons);

    connect(text_, &QLineEdit::textChanged, this, [this](const QString& s) {
        state_.text = s;
        findButton_->setEnabled(!s.isEmpty());
    });
    connect(wholeWord_, &QCheckBox::toggled, this, [this](bool on) { state_.wholeWord = on; });
    connect(matchCase_, &QCheckBox::toggled, this, [this](bool on) { state_.matchCase = on; });
    connect(findButton_, &QPushButton::clicked, this, &FindDialog::findPressed);
    // Closing only hides the dialog, and the text and ticks already stand in the state, so Cancel
    // stops the search but does not undo what was typed.
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    load();
}

void FindDialog::load() {
    text_->setText(state_.text);
    text_->selectAll();
    wholeWord_->setChecked(state_.wholeWord);
    matchCase_->setChecked(state_.matchCase);
    // Set here as well, because textChanged stays silent when the text is the same: at the first
    // load with nothing remembered the field is already empty, and the button would be left
    // enabled.
    findButton_->setEnabled(!state_.text.isEmpty());
}

void FindDialog::findPressed() {
    if (onFind_) onFind_();
}

}  // namespace torvek::app
