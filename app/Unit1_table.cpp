// Opening and closing a table, the recent list's part in it, and the window state that
// follows the open table: command states, status panels, caption.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolBar>

#include "app/Dos861.h"
#include "app/ErrorReport.h"
#include "app/StatusPanel.h"
#include "app/Unit1.h"
#include "app/Unit10.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBGrid.h"
#include "app/settings/RecentList.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

using namespace torvek::app;

namespace {
// Titles of number columns are right-aligned, over their right-aligned values; an
// autoincrement column's title is not.
bool rightAlignedTitle(TFieldType t) { return isNumericFieldType(t) && t != ftAutoInc; }

// The engine takes paths, like all its text, in UTF-8.
std::string enginePath(const QString& path) { return path.toUtf8().toStdString(); }
}  // namespace

void TForm1::OpenTable(const QString& tnam) {
    // Whoever asks for the table (the open dialog, the recent list, a reopen), a change
    // pending on the current record is not dropped without the user's word.
    if (!AbandonPendingChange()) return;
    shownCondition_.reset();  // another table: its own condition
    if (Table1->Active()) Table1->Close();
    if (Table2->Active()) Table2->Close();

    auto reportFailure = [&](std::exception_ptr e) {
        bool silent = false;
        const QString why = exceptionMessage(e, &silent);
        dialogs_.error(this, QStringLiteral("Ekki var unnt að opna töfluna ") + tnam +
                                 QStringLiteral("\n\rOrsök: ") + why);
    };

    try {
        // Both cursors read the table with the code page chosen for it (0: its own).
        torvek::OpenOptions options;
        options.overrideCodePage = ChosenCodePage(tnam);
        options.passwords = &passwords_;
        Table1->SetOpenOptions(options);
        Table2->SetOpenOptions(options);
        Table1->SetFiltered(false);
        Table1->SetFilter(std::u16string());
        // An order chosen for another table is not this one's, nor are its deleted records
        // shown.
        Table1->SetIndexName(std::string());
        Table2->SetIndexName(std::string());
        Table1->SetShowDeleted(false);
        Table2->SetShowDeleted(false);
        Mshowdeleted->setChecked(false);
        Table1->SetTableName(enginePath(tnam));
        Table1->Open();
        Table2->SetTableName(enginePath(tnam));
        Table2->Open();
    } catch (...) {
        reportFailure(std::current_exception());
    }

    if (!Table1->Active()) {
        // A table that could not be opened leaves the window as closed: no empty grid,
        // no table commands, and no entry in the recent list for a path that failed.
        showClosedState();
        Update_user_interface();
        return;
    }

    try {
        setWindowTitle(QStringLiteral("Torvek - ") + tnam);
        DBGrid->SetReadOnly(true);
        DBGrid->setVisible(true);
        DBGrid->setFocus();
        const bool dos = Dos861ForTable();
        for (int i = 0; i < DBGrid->ColumnCount(); ++i) {
            if (dos) setUpDos861Column(i);
            if (rightAlignedTitle(DBGrid->ColumnField(i)->DataType()))
                DBGrid->SetColumnTitleAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
        }
        // Rows drawn before the hooks were in place are drawn again through them.
        if (dos) DBGrid->RefreshRows();
        FilterForm->ResetFields();
        setTableCommandsEnabled(true);
        Medit->setChecked(false);
        setMenuEnabled(Meditmenu, editing_permitted);
        TB_edit->setChecked(false);
        TB_edit->setEnabled(editing_permitted);
        MRUlist->Add(tnam);
    } catch (...) {
        reportFailure(std::current_exception());
    }
    Update_user_interface();
    if (!settleTimer_) {
        settleTimer_ = new QTimer(this);
        settleTimer_->setInterval(0);
        connect(settleTimer_, &QTimer::timeout, this, &TForm1::settleRecordCount);
    }
    settleTimer_->start();
}

// The window shows the first records without reading the rest of the table; the exact
// record count follows in small steps between the user's own events.
void TForm1::settleRecordCount() {
    if (!Table1->Active()) {
        settleTimer_->stop();
        return;
    }
    if (Table1->State() != dsBrowse) return;  // taken up again once the edit is over
    bool done = true;
    guarded(dialogs_, this, [&] { done = Table1->SettleRecordCountStep(); });
    if (done) settleTimer_->stop();
}

void TForm1::MopenClick() {
    OpenFileRequest req;
    req.title = QStringLiteral("Veldu töflu til að skoða/breyta");
    req.filters = {QStringLiteral("Paradox töflur (*.db)"), QStringLiteral("Dbase töflur (*.dbf)"),
                   QStringLiteral("Allar skrár (*.*)")};
    req.selectedFilter = 0;
    if (auto path = dialogs_.openFile(this, req)) OpenTable(*path);
}

void TForm1::McloseClick() {
    if (!AbandonPendingChange()) return;
    Table1->Close();
    Table2->Close();
    showClosedState();
    Update_user_interface();
}

void TForm1::showClosedState() {
    // The order chosen and the deleted records shown go with the table.
    Table1->SetIndexName(std::string());
    Table2->SetIndexName(std::string());
    Table1->SetShowDeleted(false);
    Table2->SetShowDeleted(false);
    Mshowdeleted->setChecked(false);
    setTableCommandsEnabled(false);
    setMenuEnabled(Meditmenu, false);
    DBGrid->setVisible(false);
    setWindowTitle(QStringLiteral("Torvek"));
    Medit->setChecked(false);
    TB_edit->setChecked(false);
}

void TForm1::setTableCommandsEnabled(bool on) {
    for (QAction* a :
         {TB_close, TB_find, TB_findnext, TB_findprev, TB_filter, Mclose, Mcodepage, Mexport})
        a->setEnabled(on);
    setMenuEnabled(Mbrowse, on);
    setMenuEnabled(Msearch, on);
}

void TForm1::MRUlistClick(const QString& path) { OpenTable(path); }

void TForm1::MclearClick() { MRUlist->Clear(); }

void TForm1::MfileClick() { Mclear->setEnabled(MRUlist->Count() > 0); }

void TForm1::MsearchClick() {
    const bool haveText = !dialogs_.findState().text.isEmpty();
    Mfnext->setEnabled(haveText);
    Mfprev->setEnabled(haveText);
}

// --- derived state ---------------------------------------------------------------------

void TForm1::showTableCondition() {
    const bool open = Table1->Active();
    const bool readOnly = open && !Table1->CanModify();
    // Asked on every move through the records: the panels change only with the table's
    // condition (a table once read-only stays so, and notes are only ever added).
    const size_t noteCount = open ? Table1->Info().notes.size() : 0;
    const std::tuple<bool, bool, size_t> condition{open, readOnly, noteCount};
    if (shownCondition_ == condition) return;
    shownCondition_ = condition;
    readOnlyPanel_->setVisible(readOnly);
    if (readOnly) {
        readOnlyPanel_->setText(QStringLiteral(" Aðeins lestur "));
        readOnlyPanel_->setToolTip(QStringLiteral("Ekki er hægt að breyta töflunni: ") +
                                   QString::fromStdString(Table1->ReadOnlyReason()));
    }
    QStringList notes;
    if (open)
        for (const std::string& n : Table1->Info().notes) notes << QString::fromStdString(n);
    notesPanel_->setVisible(!notes.isEmpty());
    if (!notes.isEmpty()) {
        const QString first = QStringLiteral(" Athugið: ") + notes.front();
        notesPanel_->setText(notesPanel_->fontMetrics().elidedText(first, Qt::ElideRight, 320));
        notesPanel_->setToolTip(notes.join(QLatin1Char('\n')));
    }
}

void TForm1::showTableConditionDetails() {
    if (!Table1->Active()) return;
    QStringList parts;
    if (!Table1->CanModify())
        parts << QStringLiteral("Ekki er hægt að breyta töflunni: ") +
                     QString::fromStdString(Table1->ReadOnlyReason());
    QStringList notes;
    for (const std::string& n : Table1->Info().notes) notes << QString::fromStdString(n);
    if (!notes.isEmpty()) parts << QStringLiteral("Athugið:\n") + notes.join(QLatin1Char('\n'));
    if (!parts.isEmpty()) dialogs_.information(this, parts.join(QStringLiteral("\n\n")));
}

void TForm1::Update_user_interface() {
    showHint_ = Mhints->isChecked();
    showTableCondition();
    showOrder();
    showDos861Applicability();
    updateDeletedCommands();
    ToolBar1->setVisible(Mtoolbar->isChecked());
    DBGrid->ApplyTitleFont();
    setPanel(1, QString());
    if (!Table1->Active()) setPanel(0, QString());
    const std::u16string& f = Table1->Filter();
    QString filterText = QString::fromUtf16(f.data(), qsizetype(f.size()));
    if (Dos861ForTable()) filterText = ToDisplayForm(filterText);
    if (Table1->Active() && Table1->Filtered())
        setPanel(1, QStringLiteral(" Sía virk: ") + filterText);
}

void TForm1::DataSource1DataChange() {
    if (!Table1->Active() || Table1->State() == dsBrowse) memoDrafts_.clear();
    if (!Table1->Active()) return;
    // Reading on can find damage that the open could not see (a Paradox table holding
    // more records than its header counts): it shows as soon as it is found.
    showTableCondition();
    updateDeletedCommands();
    if (Table1->Filtered()) {
        setPanel(0, QStringLiteral(" Færslur valdar: ") + QString::number(Table1->RecordCount()));
        return;
    }
    // The place in the view, not a dBASE table's physical record number: with deleted
    // records in the file that would run past the count ("1000000 af 998997"). The row
    // indicator's tooltip tells the physical number.
    const int64_t place = Table1->ViewIndex() + 1;
    if (Table1->State() == dsInsert || (place <= 0 && !Table1->IsEmpty())) {
        setPanel(0, QStringLiteral(" Ný færsla"));
        return;
    }
    // An empty table has no record to number; it is reported as none of none rather than
    // as a new record that does not exist.
    const int64_t shown = Table1->IsEmpty() ? 0 : place;
    // Until the table has been read to its end, the count is not known: it is not guessed.
    const QString count =
        Table1->RecordCountFinal() ? QString::number(Table1->RecordCount()) : QStringLiteral("…");
    setPanel(0,
             QStringLiteral(" Færsla ") + QString::number(shown) + QStringLiteral(" af ") + count);
}
