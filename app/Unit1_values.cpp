// Memos, pictures and binary values, which a grid cell can only name: opened from the cell
// into a window of their own. A memo is read whole and, while changes are allowed, changed
// there; the change goes into the record like a typed value and is posted the same way.
#include <QFile>
#include <QFileInfo>

#include "app/Unit1.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBGrid.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

using namespace torvek::app;

void TForm1::DBGridValueCellOpened(int column) {
    if (!Table1->Active() || column < 0 || column >= DBGrid->ColumnCount()) return;
    TField* field = DBGrid->ColumnField(column);
    const QString title = DBGrid->ColumnTitle(column);
    const torvek::Value v = field->AsValue();
    switch (field->DataType()) {
        case ftMemo: {
            const QString text = QString::fromStdU16String(field->AsString());
            const bool editable = !DBGrid->ReadOnly() && editing_permitted && Table1->CanModify();
            const auto changed = dialogs_.editMemo(this, title, text, editable);
            if (!changed) return;
            if (Table1->State() == dsBrowse) Table1->Edit();
            field->SetAsString(changed->toStdU16String());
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
