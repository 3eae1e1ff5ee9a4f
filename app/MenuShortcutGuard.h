#pragma once
// Makes the main menu's shortcuts belong to the menu: while an item or the menu it sits in
// is disabled, its key does nothing at all instead of reaching the focused control (so
// Ctrl+Del or F2 never act on the grid), and while it is enabled the menu gets the key
// even when the focused control would like it for itself.
#include <QKeySequence>
#include <QObject>

class QAction;
class QMenuBar;
class QWidget;

namespace torvek::app {

class MenuShortcutGuard : public QObject {
  public:
    MenuShortcutGuard(QWidget* window, QMenuBar* menuBar);
    ~MenuShortcutGuard() override;

    // The menu item whose shortcut this key press is, if any.
    QAction* actionFor(int key, Qt::KeyboardModifiers mods) const;
    // Enabled, and every menu above it enabled too.
    static bool effectivelyEnabled(const QAction* a);
    // Lets the key of an item reach the focused control while the item is disabled (copy
    // and paste: a cell editor, and the grid, have their own use for them).
    static void passKeyWhenDisabled(QAction* a);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    QMenuBar* menuBar_;
};

}  // namespace torvek::app
