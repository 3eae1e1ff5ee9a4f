// Searching the selected column: the first search through the Find dialog and the
// engine's locate, find next and find previous by the program's own comparison; and the
// filter command.
#include <QAction>
#include <QApplication>

#include "app/Dos861.h"
#include "app/ErrorReport.h"
#include "app/Unit1.h"
#include "app/Unit10.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBGrid.h"
#include "engine/TField.h"
#include "engine/TTable.h"

using namespace torvek::app;

namespace {
QString qstr(const std::u16string& s) { return QString::fromStdU16String(s); }

// The search folds the letters A to Z and no others: Ó stays apart from ó.
void foldAsciiLower(std::u16string& s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
}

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

QString TForm1::Find_string(const QString& s) const {
    return Dos861Mode() ? ToStoredFormChecked(s) : s;
}

void TForm1::MfindClick() {
    dialogs_.showFind(this, [this] { guarded(dialogs_, this, [this] { FindDialogFind(); }); });
}

void TForm1::FindDialogFind() {
    // The dialog closes after its search, found or not, and also when the engine fails.
    struct CloseFind {
        Dialogs& d;
        ~CloseFind() { d.closeFind(); }
    } closeFind{dialogs_};
    if (!Table1->Active()) return;
    TField* field = DBGrid->SelectedField();
    if (!field) return;
    const FindState& fs = dialogs_.findState();
    TLocateOptions opts;
    if (!fs.matchCase) opts.insert(loCaseInsensitive);
    if (!fs.wholeWord) opts.insert(loPartialKey);
    const QString stored = qstr(field->FieldName());
    const QString column = Dos861Mode() ? ToDisplayForm(stored) : stored;
    bool found = false;
    {
        BusyCursor busy;
        // The engine knows the field by its stored name, also in DOS 861 mode.
        found = Table1->Locate(field->FieldName(), Find_string(fs.text).toStdU16String(), opts);
    }
    if (!found)
        dialogs_.error(this, QStringLiteral("Þessi leitarstrengur finnst ekki í dálkinum ") + column);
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
    const bool dos = Dos861Mode();
    const QString stored = qstr(field->FieldName());
    const QString column = dos ? ToDisplayForm(stored) : stored;
    // A letter that no stored text can show would never be found; say so instead.
    if (dos) ToStoredFormChecked(fs.text);

    std::u16string want = fs.text.toStdU16String();
    if (!fs.matchCase) foldAsciiLower(want);
    const size_t length = want.size();

    bool found = false;
    {
        BusyCursor busy;
        // A pending edit ends first, so that the remembered record is one on disk.
        if (Table1->State() != dsBrowse) Table1->Modified() ? Table1->Post() : Table1->Cancel();
        ControlsDisabled quiet(*Table1);
        const TBookmark here = Table1->GetBookmark();
        std::u16string value;
        while (forward ? Table1->FindNext() : Table1->FindPrior()) {
            value = field->AsString();
            if (dos) value = xl_display.xlate_str(value);
            if (!fs.matchCase) foldAsciiLower(value);
            if (!fs.wholeWord && value.size() > length) value.resize(length);
            if (value == want) {
                found = true;
                break;
            }
        }
        if (!found) Table1->GotoBookmark(here);
    }
    if (!found)
        dialogs_.error(this,
                       QStringLiteral("Þessi leitarstrengur finnst ekki oftar í dálkinum ") + column);
}

void TForm1::MfilterClick() {
    FilterForm->exec();
    Update_user_interface();
}
