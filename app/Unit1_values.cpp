// Memos, pictures and binary values, which a grid cell can only name: opened from the cell
// into a window of their own. A memo is read whole and, while changes are allowed, changed
// there; the change goes into the record like a typed value, with the memo's own line
// breaks, and is posted the same way. Text the table refuses is kept, as a refused cell's is.
#include <QFile>
#include <QFileInfo>

#include "app/Unit1.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBGrid.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

using namespace torvek::app;

namespace {
// Memos of tables written under DOS and Windows break their lines with CR LF; the memo
// window breaks them with LF alone. A memo keeps its own form: CR LF, unless it held bare
// LF breaks only.
bool bareLineFeeds(const QString& memo) {
    return memo.contains(QLatin1Char('\n')) && !memo.contains(QStringLiteral("\r\n"));
}

// The memo as the window shows it: one LF for each line break.
QString windowText(const QString& memo) {
    QString s = memo;
    return s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The window's text as the memo's value, with the memo's own line breaks.
QString memoText(const QString& window, bool bareLf) {
    QString s = windowText(window);
    if (!bareLf) s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return s;
}
}  // namespace

void TForm1::applyMemoDrafts() {
    for (auto it = memoDrafts_.begin(); it != memoDrafts_.end();) {
        TField* field = Table1->Fields(it.key());
        const QString stored = QString::fromStdU16String(field->AsString());
        field->SetAsString(memoText(it.value(), bareLineFeeds(stored)).toStdU16String());
        it = memoDrafts_.erase(it);
    }
}

void TForm1::DBGridValueCellOpened(int column, const std::optional<QString>& replacement) {
    if (!Table1->Active() || column < 0 || column >= DBGrid->ColumnCount()) return;
    TField* field = DBGrid->ColumnField(column);
    const QString title = DBGrid->ColumnTitle(column);
    const torvek::Value v = field->AsValue();
    switch (field->DataType()) {
        case ftMemo: {
            const QString stored = QString::fromStdU16String(field->AsString());
            const bool bareLf = bareLineFeeds(stored);
            const int index = field->Index();
            const bool editing = Table1->State() == dsEdit || Table1->State() == dsInsert;
            const QString shown = replacement ? windowText(*replacement)
                                  : editing && memoDrafts_.contains(index)
                                      ? memoDrafts_.value(index)
                                      : windowText(stored);
            const bool editable = !DBGrid->ReadOnly() && editing_permitted && Table1->CanModify();
            const auto changed = dialogs_.editMemo(this, title, shown, editable);
            if (!changed) return;
            const QString text = memoText(*changed, bareLf);
            if (text == stored && !memoDrafts_.contains(index)) return;
            if (Table1->State() == dsBrowse) Table1->Edit();
            try {
                field->SetAsString(text.toStdU16String());
            } catch (...) {
                // Refused like a typed cell: the text stays for the user to mend.
                memoDrafts_.insert(index, *changed);
                throw;
            }
            memoDrafts_.remove(index);
            return;
        }
        case ftGraphic: {
            if (v.isNull()) return;
            const QByteArray bytes(v.bytes.data(), qsizetype(v.bytes.size()));
            const QImage image = QImage::fromData(bytes);
            if (!image.isNull()) {
                dialogs_.showPicture(this, title, image);
                return;
            }
            // A picture in a form Qt cannot read can still be saved and opened elsewhere.
            dialogs_.error(this, QStringLiteral("Ekki tókst að sýna myndina (%1 bæti); hún er "
                                                "vistuð í skrá í staðinn.")
                                     .arg(bytes.size()));
            saveValue(title, bytes);
            return;
        }
        default: {
            if (v.isNull()) return;
            const std::string& raw = v.kind == torvek::ValueKind::Bytes ? v.bytes : std::string();
            QByteArray bytes(raw.data(), qsizetype(raw.size()));
            if (v.kind == torvek::ValueKind::Text)
                bytes = QString::fromStdU16String(v.text).toUtf8();
            saveValue(title, bytes);
            return;
        }
    }
}

void TForm1::saveValue(const QString& title, const QByteArray& bytes) {
    const auto path = dialogs_.saveFile(
        this, QStringLiteral("Vista %1 (%2 bæti) í skrá").arg(title).arg(bytes.size()), title);
    if (!path) return;
    QFile f(*path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
        dialogs_.error(this, QStringLiteral("Ekki tókst að vista í skrána ") + *path +
                                 QStringLiteral("\n\rOrsök: ") + f.errorString());
        return;
    }
    f.close();
}
