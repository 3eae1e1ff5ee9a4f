// Searching the selected column: the first search through the Find dialog and the
// engine's locate, find next and find previous by the program's own comparison
// (app/search/FindMatch); and the filter command.
#include <QAction>
#include <QApplication>
#include <QTimer>

#include "app/Dos861.h"
#include "app/ErrorReport.h"
#include "app/Unit1.h"
#include "app/Unit10.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBGrid.h"
#include "app/search/FindMatch.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

using namespace torvek::app;

namespace {
QString qstr(const std::u16string& s) { return QString::fromStdU16String(s); }

// The busy cursor for as long as a search runs, whichever way it ends.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The grid and the navigator do not follow the cursor record by record during a scan;
// they are told once, at the end, whichever way the scan ends.
struct ControlsDisabled {
    TTable& t;
    explicit ControlsDisabled(TTable& table) : t(table) { t.DisableControls(); }
    ~ControlsDisabled() { t.EnableControls(); }
    ControlsDisabled(const ControlsDisabled&) = delete;
    ControlsDisabled& operator=(const ControlsDisabled&) = delete;
};
}  // namespace

bool TForm1::Dos861Mode() const { return Mdos861->isChecked(); }

bool TForm1::Dos861ForTable() const {
    return Dos861Mode() && Table1->Active() && Table1->Info().codePage == 437;
}

QString TForm1::Find_string(const QString& s) const {
    return Dos861ForTable() ? ToStoredFormChecked(s) : s;
}

void TForm1::MfindClick() {
    dialogs_.showFind(this, [this] {
        guarded(dialogs_, this, [this] { FindDialogFind(); });
        // Still up after a refused text: the keyboard goes back to it, to mend the text
        // (once this press is over: showing it again replaces this very callback).
        if (dialogs_.findShown())
            QTimer::singleShot(0, this, [this] {
                if (dialogs_.findShown()) MfindClick();
            });
    });
}

void TForm1::FindDialogFind() {
    const FindState& fs = dialogs_.findState();
    // A letter the table cannot hold is refused before the search, and the dialog stays up
    // with the text, so that it can be mended rather than typed again.
    const QString wanted = Table1->Active() ? Find_string(fs.text) : fs.text;
    // Otherwise the dialog closes after its search, found or not, and also when the engine
    // fails.
    struct CloseFind {
        Dialogs& d;
        ~CloseFind() { d.closeFind(); }
    } closeFind{dialogs_};
    if (!Table1->Active()) return;
    TField* field = DBGrid->SelectedField();
    if (!field) return;
    TLocateOptions opts;
    if (!fs.matchCase) opts.insert(loCaseInsensitive);
    if (!fs.wholeWord) opts.insert(loPartialKey);
    const QString stored = qstr(field->FieldName());
    const QString column = Dos861ForTable() ? ToDisplayForm(stored) : stored;
    bool found = false;
    {
        BusyCursor busy;
        // The engine knows the field by its stored name, also in DOS 861 mode.
        found = Table1->Locate(field->FieldName(), wanted.toStdU16String(), opts);
    }
    if (!found)
        dialogs_.error(this,
                       QStringLiteral("Þessi leitarstrengur finnst ekki í dálkinum ") + column);
}

void TForm1::MfnextClick() { findStep(true); }
void TForm1::MfprevClick() { findStep(false); }

void TForm1::findStep(bool forward) {
    const FindState& fs = dialogs_.findState();
    if (fs.text.isEmpty()) {
        MfindClick();
        return;
    }
    if (!Table1->Active()) return;
    TField* field = DBGrid->SelectedField();
    if (!field) return;
    const bool dos = Dos861ForTable();
    const QString stored = qstr(field->FieldName());
    const QString column = dos ? ToDisplayForm(stored) : stored;
    // A letter that no stored text can show would never be found; say so instead.
    if (dos) ToStoredFormChecked(fs.text);

    const FindMatch matches(fs.text.toStdU16String(), {fs.matchCase, fs.wholeWord, dos});

    bool found = false;
    {
        BusyCursor busy;
        ControlsDisabled quiet(*Table1);
        // A pending edit ends first (posted when changed). The cursor does not move
        // unless a match is found.
        found = Table1->FindText(field->Index(), forward, matches);
    }
    if (!found)
        dialogs_.error(
            this, QStringLiteral("Þessi leitarstrengur finnst ekki oftar í dálkinum ") + column);
}

void TForm1::MfilterClick() {
    FilterForm->exec();
    Update_user_interface();
}
