#include "app/Dos861.h"

#include "engine/table/Errors.h"

namespace torvek::app {

namespace {
QString translate(const Char_Xlat& x, const QString& s) {
    const std::u16string out = x.xlate_str(s.toStdU16String());
    return QString::fromStdU16String(out);
}
}  // namespace

QString ToDisplayForm(const QString& stored) { return translate(Dos861DisplayTable(), stored); }

QString ToStoredForm(const QString& display) { return translate(Dos861StoreTable(), display); }

std::optional<QChar> UnstorableLetter(const QString& display) {
    for (QChar c : display) {
        const char16_t u = c.unicode();
        if (u > 0xFF) continue;
        // A letter the display table changes is one of the engine's stand-ins; the user's
        // own letters (þ, Þ, ...) are never among them.
        if (Dos861DisplayTable().xlate(uint8_t(u)) != u &&
            Dos861StoreTable().xlate(uint8_t(u)) == u)
            return c;
    }
    return std::nullopt;
}

QString UnstorableLetterMessage(QChar letter) {
    return QStringLiteral("Stafurinn „%1“ er ekki til í DOS 861 töflum.").arg(letter);
}

QString ToStoredFormChecked(const QString& display) {
    if (auto bad = UnstorableLetter(display))
        throw EDatabaseError(UnstorableLetterMessage(*bad).toStdString());
    return ToStoredForm(display);
}

}  // namespace torvek::app
