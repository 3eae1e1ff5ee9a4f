#pragma once
// Icelandic for the texts Qt's own dialogs show: the standard buttons of message boxes
// ("Já", "Nei", "Í lagi", "Hætta við") the font dialog and the open dialog. Qt ships no Icelandic
// translation, so the program carries the few texts it needs.
class QCoreApplication;

namespace torvek::app {

void installIcelandicTexts(QCoreApplication& app);

}  // namespace torvek::app
