// DOS 861 mode in the main window: switching it, and setting up a column of a table opened
// while it is on (translated title, text hooks on plain character fields).
#include <QAction>

#include "app/Dos861.h"
#include "app/Unit1.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBGrid.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

using namespace torvek::app;

namespace {
constexpr int kTranslatedTitleExtraWidth = 8;
}

void TForm1::Mdos861Click() {
    // The menu item has already toggled its check mark.
    if (!Mdos861->isChecked() || !Table1->Active()) return;
    if (!dialogs_.warningYesNo(
            this, QStringLiteral("Viltu opna töfluna aftur til að virkja stillinguna?")))
        return;
    if (!AbandonPendingChange()) return;
    const QString path = QString::fromStdString(Table1->TableName());
    McloseClick();
    OpenTable(path);
}

void TForm1::setUpDos861Column(int column) {
    const QString title = DBGrid->ColumnTitle(column);
    const QString shown = ToDisplayForm(title);
    if (shown != title) {
        DBGrid->SetColumnTitle(column, shown);
        DBGrid->WidenColumn(column, kTranslatedTitleExtraWidth);
    }
    TField* f = DBGrid->ColumnField(column);
    if (f->DataType() != ftString) return;
    // The hooks stay with the field until the table closes, whatever the menu item says
    // later; plain reads and writes of the stored text (ditto, find next) bypass them.
    f->OnGetText = [](TField&, std::u16string& text, bool) { text = xl_display.xlate_str(text); };
    f->OnSetText = [](TField& sender, const std::u16string& text) {
        sender.SetAsString(ToStoredFormChecked(QString::fromStdU16String(text)).toStdU16String());
    };
}
