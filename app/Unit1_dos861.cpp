// DOS 861 mode in the main window: switching it, and setting up a column of a table opened
// while it is on (translated title, text hooks on plain character fields).
#include <QAction>
#include <QLabel>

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
    // The menu item has already toggled its check mark. A table read with a code page
    // other than 437 is not touched by the mode: it is not opened again, and the status
    // bar says the mode does not apply to it.
    Update_user_interface();
    if (!Mdos861->isChecked() || !Dos861ForTable()) return;
    if (!dialogs_.warningYesNo(
            this, QStringLiteral("Viltu opna töfluna aftur til að virkja stillinguna?")))
        return;
    if (!AbandonPendingChange()) return;
    const QString path = QString::fromStdString(Table1->TableName());
    McloseClick();
    OpenTable(path);
}

void TForm1::showDos861Applicability() {
    const bool notApplied = Dos861Mode() && Table1->Active() && !Dos861ForTable();
    dos861Panel_->setVisible(notApplied);
    if (!notApplied) return;
    dos861Panel_->setText(QStringLiteral(" DOS 861 á ekki við þessa töflu "));
    dos861Panel_->setToolTip(
        QStringLiteral("Textinn er lesinn með kóðasíðu %1 og birtist eins og hann er. "
                       "DOS 861 stillingin á aðeins við töflur sem lesnar eru með kóðasíðu 437.")
            .arg(Table1->Info().codePage));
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
    f->OnGetText = [](TField&, std::u16string& text, bool) {
        text = Dos861DisplayTable().xlate_str(text);
    };
    f->OnSetText = [](TField& sender, const std::u16string& text) {
        sender.SetAsString(ToStoredFormChecked(QString::fromStdU16String(text)).toStdU16String());
    };
}
