#pragma once
// What the main window keeps between runs, and when: the recent list loads as soon as the
// window's components exist; the options, the grid font and the placement are restored
// after the window's creation handler and saved when the window closes (or, failing that,
// when it is destroyed); the recent list is saved when the window is destroyed. A failed
// save is shown in an error box and never keeps the window from closing.
class TForm1;

namespace torvek::app {

// Creates OvcRegistryStore1, OvcComponentState1 and OvcFormState1 and loads MRUlist.
void createSettingsComponents(TForm1& form);
// "/CP861" on the command line wins over the stored option for the run it was given to.
void restoreSettings(TForm1& form);
void saveSettingsAtClose(TForm1& form);
void saveSettingsAtDestruction(TForm1& form);

}  // namespace torvek::app
