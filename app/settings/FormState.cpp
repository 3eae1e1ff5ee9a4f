/*
 * Saves the window's normal rectangle as text together with the screen's pixels per inch, and puts
 * it back at the next start if that density is unchanged. RestoreState parses the text with
 * parseNormalPos and hands the result to apply, which fits it to the minimum size and the present
 * screens. SaveState writes the same keys, plus a show command and a colour that RestoreState does
 * not read.
 */
#include "app/settings/FormState.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include "app/settings/SettingsStore.h"

namespace torvek::app {

namespace {
constexpr int kButtonFaceColor = -16777201;

enum ShowCmd { kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3 };

// Right and bottom are left plus width and top plus height, one more than QRect::right() and
// bottom() give. parseNormalPos subtracts them again, so the size survives the round trip.
QString normalPosText(const QRect& r) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(r.left())
        .arg(r.top())
        .arg(r.left() + r.width())
        .arg(r.top() + r.height());
}
}  // namespace

int screenPixelsPerInch() {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? qRound(s->logicalDotsPerInchY()) : 96;
}

FormState::FormState(SettingsStore& store, QWidget& window, bool& centred, QObject* parent)
    : QObject(parent), store_(store), window_(window), centred_(centred) {}

// "100,80,900,680" gives the corner 100,80 and the size 800 by 600. Each edge falls back on its
// own, so mixing stored and current edges can give a negative size; the callers must check.
QRect FormState::parseNormalPos(const QString& text, const QRect& current) {
    static const QRegularExpression separators(QStringLiteral("[, ]+"));
    const QStringList fields = text.split(separators, Qt::SkipEmptyParts);
    const int fallback[4] = {current.left(), current.top(), current.left() + current.width(),
                             current.top() + current.height()};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = i < fields.size() ? fields[i].toInt(&ok) : 0;
        if (!ok) v[i] = fallback[i];
    }
    return QRect(QPoint(v[0], v[1]), QSize(v[2] - v[0], v[3] - v[1]));
}

void FormState::RestoreState() {
    saved_ = false;
    StoreOpen open(store_);
    const int ppi = screenPixelsPerInch();
    // The present value is the default, so a store without this key counts as unchanged. On a
    // mismatch the function ends before centred_ is touched.
    if (store_.ReadInteger(Section, QStringLiteral("PixelsPerInch"), ppi) != ppi) {
        restored_ = true;
        return;
    }
    flags_ = store_.ReadInteger(Section, QStringLiteral("Flags"), flags_);
    const QString pos = store_.ReadString(Section, QStringLiteral("NormalPos"), QString());
    if (pos.isEmpty()) {
        restored_ = true;
        return;
    }
    centred_ = false;
    const QRect r = parseNormalPos(pos, window_.geometry());
    if (r.width() > 0) apply(r);
    restored_ = true;
}

void FormState::apply(const QRect& normal) {
    // The window takes at least its minimum size; a rectangle upside down in height
    // leaves it at its minimum height rather than at no height.
    QRect r(normal.topLeft(), QSize(normal.width(), std::max(normal.height(), 0)));
    // Enlarged before the screen test, so the test sees the size the window will really get.
    r.setSize(r.size().expandedTo(window_.minimumSize()));
    // A rectangle on a screen that is gone would put the window where nobody can reach
    // it; it then goes to the top left of the primary screen's work area.
    bool visible = false;
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(r)) visible = true;
    if (!visible)
        if (const QScreen* s = QGuiApplication::primaryScreen())
            r.moveTopLeft(s->availableGeometry().topLeft());
    window_.setGeometry(r);
}

void FormState::SaveState() {
    StoreOpen open(store_);
    int showCmd = kShowNormal;
    if (window_.isMinimized() || QGuiApplication::applicationState() == Qt::ApplicationHidden)
        showCmd = kShowMinimized;
    else if (window_.isMaximized() || window_.isFullScreen())
        showCmd = kShowMaximized;
    QRect normal = window_.normalGeometry();
    // Qt gives an invalid normal geometry when it has none to report; the present geometry then
    // stands in.
    if (!normal.isValid()) normal = window_.geometry();
    store_.WriteInteger(Section, QStringLiteral("Flags"), flags_);
    store_.WriteInteger(Section, QStringLiteral("ShowCmd"), showCmd);
    store_.WriteString(Section, QStringLiteral("NormalPos"), normalPosText(normal));
    store_.WriteInteger(Section, QStringLiteral("PixelsPerInch"), screenPixelsPerInch());
    store_.WriteInteger(Section, QStringLiteral("Color"), kButtonFaceColor);
    saved_ = true;
}

}  // namespace torvek::app
