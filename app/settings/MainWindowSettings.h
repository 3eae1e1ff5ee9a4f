#pragma once
// What the main window keeps between runs, and when: the recent list loads as soon as the
// window's components exist; the options, the grid font and the placement are restored
// after the window's creation handler and saved when the window closes (or, failing that,
// when it is destroyed); the recent list is saved when the window is destroyed. A failed
// save is shown in an error box and never keeps the window from closing.
//
// The window hands over what is kept by reference; nothing here knows the window's class.
#include <QObject>

#include "app/settings/GridFont.h"

class QAction;
class QWidget;

namespace torvek::app {

class ComponentState;
class Dialogs;
class FormState;
class RecentList;
class SettingsStore;

// The parts of the main window whose state is kept.
struct KeptWindowParts {
    QWidget& window;
    Dialogs& dialogs;
    QWidget& grid;  // its font
    RecentList& recent;
    // The four options of the Options menu, kept as check marks.
    QAction* hints;
    QAction* toolbar;
    QAction* dos861;
    QAction* delwarn;
    bool& centred;  // whether the window opens centred (no stored place)
};

class MainWindowSettings : public QObject {
  public:
    // Creates the store (OvcRegistryStore1), the options' and the placement's states
    // (OvcComponentState1, OvcFormState1), all children of the window, and loads the
    // recent list.
    MainWindowSettings(const KeptWindowParts& parts, QObject* parent);

    // "/CP861" on the command line wins over the stored option for the run it was given to.
    void Restore();
    void SaveAtClose();
    void SaveAtDestruction();

  private:
    template <class State>
    void save(State* state, QWidget* parent);

    KeptWindowParts parts_;
    GridFont font_;
    SettingsStore* store_ = nullptr;
    ComponentState* componentState_ = nullptr;
    FormState* formState_ = nullptr;
    // "/CP861" checked the DOS 861 option for this run only; what the store said stays.
    bool dos861Switched_ = false;
    bool dos861Stored_ = false;
};

}  // namespace torvek::app
