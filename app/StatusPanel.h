#pragma once
// A panel of the status bar that tells more when asked: a click on it, or Enter or Space
// while it has the keyboard (Ctrl+Tab from the grid), says `activated`; Escape gives the
// keyboard back (`dismissed`). The read-only and
// notes panels are such panels, since their full text does not fit in the bar and their
// tooltips can be switched off.
#include <QLabel>

namespace torvek::app {

class StatusPanel : public QLabel {
    Q_OBJECT
  public:
    explicit StatusPanel(QWidget* parent);

  signals:
    void activated();
    void dismissed();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override {
        QLabel::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLabel::focusOutEvent(event);
        update();
    }

  private:
    bool pressed_ = false;
};

}  // namespace torvek::app
