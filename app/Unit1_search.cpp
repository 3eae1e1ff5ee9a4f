// Searching the selected column: the first search through the Find dialog and the
// engine's locate, find next and find previous by the program's own comparison; and the
// filter command.
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <array>

#include "app/Dos861.h"
#include "app/ErrorReport.h"
#include "app/Unit1.h"
#include "app/Unit10.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBGrid.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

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

    std::u16string want = fs.text.toStdU16String();
    if (!fs.matchCase) foldAsciiLower(want);
    const size_t length = want.size();
    // What a character of the stored text becomes before the comparison: its display form
    // in DOS 861 mode, then A to Z folded unless case matters. Both steps go character by
    // character, so they are one table for the characters the translation knows.
    std::array<char16_t, 256> mapped;
    for (char16_t c = 0; c < 256; ++c) {
        char16_t m = dos ? xl_display.xlate_str(std::u16string(1, c)).front() : c;
        if (!fs.matchCase && m >= u'A' && m <= u'Z') m = char16_t(m + 32);
        mapped[c] = m;
    }
    auto matches = [&](std::u16string_view value) {
        // Without "whole word" a value matches when it begins with the text.
        if (fs.wholeWord ? value.size() != length : value.size() < length) return false;
        for (size_t i = 0; i < length; ++i) {
            const char16_t c = value[i] < 256 ? mapped[value[i]] : value[i];
            if (c != want[i]) return false;
        }
        return true;
    };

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
