// Record editing: the allow-changes option, the editing commands, the two cursor events
// that guard insertion and deletion, and ditto, which copies a value from the record
// before the current one through the shadow cursor Table2.
#include <QAction>

#include "app/ErrorReport.h"
#include "app/Unit1.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBGrid.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"

using namespace torvek::app;

namespace {
const QString kNotAllowed = QStringLiteral("Breytingar eru ekki leyfðar á töflunni núna!");

// The current record's place in the view, from 1; -1 on a new, unposted record. The
// guards below count places in the view rather than dBASE's physical record numbers,
// which run ahead of the view when the file holds deleted records.
int64_t viewPosition(const TTable& t) {
    if (t.State() == dsInsert || t.ViewIndex() < 0) return -1;
    return t.ViewIndex() + 1;
}
}  // namespace

bool TForm1::ChangesAllowed() const { return editing_permitted && Medit->isChecked(); }

// A dBASE table whose header names a production index that is missing cannot be changed:
// the user may let the table stop naming it, once told what the programs that use the
// index lose.
bool TForm1::offerToDetachMissingIndex() {
    const std::string missing = Table1->Info().missingIndex;
    if (missing.empty()) return false;
    const QString name = QString::fromStdString(missing);
    const QString text =
        QStringLiteral("Haus töflunnar nefnir vísinn ") + name +
        QStringLiteral(
            ", en hann vantar, og því er ekki hægt að breyta töflunni.\n\n"
            "Á taflan að hætta að nefna ") +
        name +
        QStringLiteral(
            "?\nÖnnur forrit sem nota töfluna leita þá ekki lengur að vísinum: röðun og "
            "hraðleit eftir honum í þeim forritum glatast þar til hann er búinn til að nýju.");
    if (!dialogs_.warningYesNo(this, text)) return false;
    const QString path = QString::fromUtf8(Table1->TableName().c_str());
    Table1->Close();
    Table2->Close();
    const bool done =
        guarded(dialogs_, this, [&] { torvek::detachMissingIndex(Table1->TableName()); });
    OpenTable(path);
    return done && Table1->Active() && Table1->CanModify();
}

void TForm1::BeditallowedClick() {
    // Declined, the table stays read-only and the option is taken as for any such table.
    if (DBGrid->ReadOnly() && Table1->Active() && !Table1->CanModify() &&
        !Table1->Info().missingIndex.empty())
        offerToDetachMissingIndex();
    const bool r = DBGrid->ReadOnly();
    DBGrid->SetReadOnly(!r);
    TB_edit->setChecked(r);
    Medit->setChecked(r);
    Update_user_interface();
}

void TForm1::MinsertClick() {
    if (!ChangesAllowed()) {
        dialogs_.error(this, kNotAllowed);
        return;
    }
    Table1->Insert();
}

void TForm1::MappendClick() {
    if (!ChangesAllowed()) {
        dialogs_.error(this, kNotAllowed);
        return;
    }
    Table1->Last();
    Table1->Append();
}

void TForm1::MdeleteClick() {
    if (!ChangesAllowed()) {
        dialogs_.error(this, kNotAllowed);
        return;
    }
    Table1->Delete();
}

// Valkostir > Sýna eyddar færslur: a dBASE table's records marked deleted are shown in
// their places, greyed and marked in the row indicator; the shadow cursor follows, so that
// ditto's "record before" is the one above in the grid.
void TForm1::MshowdeletedClick() {
    const bool on = Mshowdeleted->isChecked();
    if (!Table1->Active() || !Table1->CanShowDeleted()) {
        Mshowdeleted->setChecked(false);
        return;
    }
    try {
        Table1->SetShowDeleted(on);
    } catch (...) {
        Mshowdeleted->setChecked(Table1->ShowDeleted());
        throw;
    }
    guarded(dialogs_, this, [&] {
        if (Table2->Active()) Table2->SetShowDeleted(on);
    });
    Update_user_interface();
}

// Breyta > Endurheimta færslu (and the pop-up's): the deletion mark of the current record
// is cleared, guarded as every other change is.
void TForm1::MrecallClick() {
    if (!ChangesAllowed()) {
        dialogs_.error(this, kNotAllowed);
        return;
    }
    Table1->Recall();
    updateDeletedCommands();
}

void TForm1::updateDeletedCommands() {
    const bool active = Table1->Active();
    const bool can = active && Table1->CanShowDeleted();
    Mshowdeleted->setEnabled(can);
    Mshowdeleted->setChecked(can && Table1->ShowDeleted());
    bool recall = false;
    try {
        recall = active && ChangesAllowed() && Table1->CanRecall();
    } catch (const std::exception&) {
        // A table that cannot be read here says so where it is read (the grid, a command);
        // the command is simply not offered.
    }
    Mrecall->setEnabled(recall);
    PMrecall->setEnabled(recall);
}

void TForm1::MpostClick() {
    if (Table1->State() != dsEdit && Table1->State() != dsInsert) return;
    Table1->Post();
}

void TForm1::McancelClick() { Table1->Cancel(); }

void TForm1::MdittoClick() {
    if (!Medit->isChecked() || !Table1->Active()) return;
    if (viewPosition(*Table1) == 1) {
        dialogs_.error(this, QStringLiteral("Dittó er ekki leyft í fyrstu færslu!"));
        return;
    }
    TField* target = DBGrid->SelectedField();
    if (!target) return;
    if (Table1->State() != dsInsert) {
        Table2->GotoCurrent(*Table1);
        Table2->Prior();
    }
    const std::u16string value = Table2->Fields(target->Index())->AsString();
    if (Table1->State() == dsBrowse) Table1->Edit();
    target->SetAsString(value);
}

// A run started with /R changes nothing, whichever way an edit or a new record is
// started (the grid, the Insert key, the navigator), even after the Options menu allowed
// changes; the user is told so, as for a table that cannot be written.
void TForm1::refuseChangesInReadOnlyRun() const {
    if (!editing_permitted)
        throw EDatabaseError(Table1->ErrorPrefix() +
                             "Cannot modify a read-only dataset (the program was started with "
                             "/R: no table is changed in this run)");
}

void TForm1::Table1BeforeEdit() { refuseChangesInReadOnlyRun(); }

void TForm1::Table1BeforeInsert() {
    refuseChangesInReadOnlyRun();
    const int64_t pos = viewPosition(*Table1);
    if (!ChangesAllowed() || pos < 2) return;
    Table2->GotoCurrent(*Table1);
    if (pos < Table1->ViewCount()) Table2->Prior();
}

void TForm1::Table1BeforeDelete() {
    if (!ChangesAllowed()) throw EAbort();
    if (Mdelwarn->isChecked() &&
        !dialogs_.warningYesNo(this, QStringLiteral("Viltu örugglega eyða þessari færslu?")))
        throw EAbort();
}
