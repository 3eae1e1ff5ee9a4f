#include "app/MenuMnemonics.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>

namespace torvek::app {

namespace {
// The letter after the '&' of an item's text ("&&" is a plain ampersand), or none.
QChar mnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}
}  // namespace

void MenuMnemonics::watch(QMenu* menu) { menu->installEventFilter(this); }

bool MenuMnemonics::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!menu || key->text().size() != 1 ||
        (key->modifiers() & ~Qt::AltModifier & ~Qt::ShiftModifier))
        return false;
    const QChar typed = key->text().front().toLower();
    if (!typed.isLetterOrNumber()) return false;
    int matches = 0;
    QAction* enabled = nullptr;
    int enabledCount = 0;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible() || mnemonicOf(a->text()) != typed) continue;
        ++matches;
        if (a->isEnabled()) {
            enabled = a;
            ++enabledCount;
        }
    }
    if (matches < 2 || enabledCount != 1) return false;
    // Chosen the way a user chooses it, so the menus close as they would on Enter.
    menu->setActiveAction(enabled);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &enter);
    return true;
}

}  // namespace torvek::app
