#include "app/Dos861.h"

#include "engine/table/Errors.h"

namespace torvek::app {

namespace {
// (stored, display) in Windows-1252 codes, which are the letters' Unicode values. Each
// stored letter is what code page 437 holds where code page 861 holds the display letter.
constexpr uint8_t kPairs[10][2] = {
    {242, 254},  // ò -> þ
    {238, 240},  // î -> ð
    {255, 253},  // ÿ -> ý
    {236, 222},  // ì -> Þ
    {239, 208},  // ï -> Ð
    {241, 193},  // ñ -> Á
    {209, 205},  // Ñ -> Í
    {170, 211},  // ª -> Ó
    {186, 218},  // º -> Ú
    {249, 221},  // ù -> Ý
};

QString translate(const Char_Xlat& x, const QString& s) {
    const std::u16string out = x.xlate_str(s.toStdU16String());
    return QString::fromStdU16String(out);
}
}  // namespace

const Char_Xlat& Dos861DisplayTable() {
    static const Char_Xlat table = [] {
        Char_Xlat t;
        for (const auto& p : kPairs) t.add(p[0], p[1]);
        return t;
    }();
    return table;
}

const Char_Xlat& Dos861StoreTable() {
    static const Char_Xlat table = [] {
        Char_Xlat t;
        for (const auto& p : kPairs) t.add(p[1], p[0]);
        return t;
    }();
    return table;
}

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
