#pragma once
// DOS 861 mode: tables whose text was typed under DOS code page 861 reach the program as
// if it were code page 437, so ten Icelandic letters arrive as the letters code page 437
// keeps in their places (Þórður as ìórîur). Two translation tables repair them: the display
// table from the engine's (stored) form to the form the user reads and types, the store
// table back (xlat/dos861.h).
#include <QString>
#include <optional>

#include "xlat/dos861.h"

namespace torvek::app {

// The two tables of the ten letters (xlat/dos861.h), shared with torvek-cli's export.
using torvek::Dos861DisplayTable;
using torvek::Dos861StoreTable;

QString ToDisplayForm(const QString& stored);
QString ToStoredForm(const QString& display);

// The first letter of `display` that has no stored form: one of the ten letters the engine
// delivers in place of an Icelandic one (ò for þ, ì for Þ, ...). Stored unchanged it would
// read back as the Icelandic letter, so such a letter is refused rather than stored.
std::optional<QChar> UnstorableLetter(const QString& display);

// The text refusing such a letter.
QString UnstorableLetterMessage(QChar letter);

// ToStoredForm, refusing (EDatabaseError with UnstorableLetterMessage) a letter that has no
// stored form.
QString ToStoredFormChecked(const QString& display);

}  // namespace torvek::app
