/*
 * Decides, for the key events of one window, whether a menu item owns the key before the focused
 * control sees it. The filter has actionFor search the menu tree for the key, then
 * effectivelyEnabled checks the item and the menus above it. An enabled item's key is left to Qt's
 * shortcut system; a disabled item's key is swallowed unless the item is marked to let it pass.
 */
#include "app/MenuShortcutGuard.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

namespace torvek::app {

namespace {
const char* const kPassWhenDisabled = "torvekPassKeyWhenDisabled";

// Searches depth first, and the first exact match in menu order wins. An item that opens a submenu
// is only searched through, never returned itself.
QAction* findIn(const QList<QAction*>& actions, const QKeySequence& seq) {
    for (QAction* a : actions) {
        if (QMenu* m = a->menu()) {
            if (QAction* found = findIn(m->actions(), seq)) return found;
            continue;
        }
        if (a->isSeparator()) continue;
        for (const QKeySequence& s : a->shortcuts())
            if (s.matches(seq) == QKeySequence::ExactMatch) return a;
    }
    return nullptr;
}

// The menus an action sits in, and the menus those sit in, up to the menu bar.
bool menusEnabled(const QAction* a, int depth = 0) {
    // Ends the climb if menus should be linked in a ring.
    if (depth > 8) return true;
    for (QObject* o : a->associatedObjects()) {
        auto* m = qobject_cast<QMenu*>(o);
        if (!m) continue;
        const QAction* ma = m->menuAction();
        if (!ma->isEnabled()) return false;
        if (!menusEnabled(ma, depth + 1)) return false;
    }
    return true;
}
}  // namespace

MenuShortcutGuard::MenuShortcutGuard(QWidget* window, QMenuBar* menuBar)
    : QObject(window), window_(window), menuBar_(menuBar) {
    // Key events go to the focused widget, so a filter on the window alone would miss them.
    qApp->installEventFilter(this);
}

MenuShortcutGuard::~MenuShortcutGuard() {
    if (qApp) qApp->removeEventFilter(this);
}

bool MenuShortcutGuard::effectivelyEnabled(const QAction* a) {
    return a->isEnabled() && menusEnabled(a);
}

void MenuShortcutGuard::passKeyWhenDisabled(QAction* a) { a->setProperty(kPassWhenDisabled, true); }

QAction* MenuShortcutGuard::actionFor(int key, Qt::KeyboardModifiers mods) const {
    if (key == 0 || key == Qt::Key_unknown || key == Qt::Key_Control || key == Qt::Key_Shift ||
        key == Qt::Key_Alt || key == Qt::Key_Meta)
        return nullptr;
    // Without the keypad flag, a key on the numeric pad matches the same shortcut as its twin.
    const QKeySequence seq(QKeyCombination(mods & ~Qt::KeypadModifier, Qt::Key(key)));
    return findIn(menuBar_->actions(), seq);
}

bool MenuShortcutGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != window_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    QAction* a = actionFor(key->key(), key->modifiers());
    if (!a) return false;
    if (effectivelyEnabled(a)) {
        // Leave the override unanswered so the shortcut system triggers the item, even
        // when the focused control (a cell editor, say) wanted the key.
        if (type == QEvent::ShortcutOverride) return true;
        return false;
    }
    if (a->property(kPassWhenDisabled).toBool()) return false;
    // Disabled: claim the key and drop it.
    event->accept();
    // An accepted override comes back as a KeyPress, which is stopped here too.
    return true;
}

}  // namespace torvek::app
