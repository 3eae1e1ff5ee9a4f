// Copy and paste: the grid's selected cells or rows to the clipboard as tab-separated text
// under a line of column titles, and clipboard text into the current field as if typed.
// While a cell editor is open both are the editor's own.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

#include "app/ErrorReport.h"
#include "app/Unit1.h"
#include "app/grid/TDBGrid.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

using namespace torvek::app;

namespace {
// The text up to its first line break.
QString firstLine(const QString& text) {
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return end < 0 ? text : text.left(end);
}
}  // namespace

void TForm1::McopyClick() {
    if (auto* editor = qobject_cast<QLineEdit*>(DBGrid->CellEditor())) {
        editor->copy();
        return;
    }
    if (!Table1->Active()) return;
    const QString text = DBGrid->SelectionText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TForm1::MpasteClick() {
    if (auto* editor = qobject_cast<QLineEdit*>(DBGrid->CellEditor())) {
        editor->paste();
        return;
    }
    if (!Table1->Active()) return;
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) return;
    TField* field = DBGrid->SelectedField();
    if (!field) return;
    if (field->DataType() == ftMemo) {
        // A memo takes the text whole, in its own window, where typing into the cell would
        // have taken the user; the record is opened for editing under the same rules.
        if (DBGrid->ReadOnly()) return;
        if (Table1->State() == dsBrowse) Table1->Edit();
        DBGridValueCellOpened(DBGrid->SelectedIndex(), text);
        return;
    }
    DBGrid->PasteText(firstLine(text));
}

void TForm1::onClipboardCommand(QAction* action, void (TForm1::*handler)()) {
    // Unlike the other commands, these do not first write an open cell editor back: they
    // are the editor's own copy and paste while it is open.
    connect(action, &QAction::triggered, this, [this, handler] {
        guarded(dialogs_, this, [&] { (this->*handler)(); });
        QTimer::singleShot(0, this, [this] { returnFocusToGrid(); });
    });
}
