#include "app/StatusPanel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace torvek::app {

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// The box opens once the click is over, from the event loop: a modal box opened inside
// the mouse handler would take the rest of that click as its own.
void StatusPanel::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void StatusPanel::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) QTimer::singleShot(0, this, &StatusPanel::activated);
}

void StatusPanel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            event->accept();
            QTimer::singleShot(0, this, &StatusPanel::activated);
            return;
        case Qt::Key_Escape:
            event->accept();
            emit dismissed();
            return;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (event->modifiers() & Qt::ControlModifier) {
                focusNextPrevChild(event->key() == Qt::Key_Tab &&
                                   !(event->modifiers() & Qt::ShiftModifier));
                event->accept();
                return;
            }
            QLabel::keyPressEvent(event);
            return;
        default: QLabel::keyPressEvent(event);
    }
}

void StatusPanel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    // The panel holding the keyboard is outlined in the highlight colour.
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    p.drawRect(contentsRect().adjusted(1, 1, -2, -2));
}

}  // namespace torvek::app
