#pragma once
// Letters typed into an open menu choose its items by their underlined letter. When two
// items share a letter and one of them is disabled (the File menu's "Hreinsa listann" with
// no recent tables, beside "Hætta"), Qt would only move between them and never choose;
// here the one enabled item is chosen, as if it had the letter to itself.
#include <QObject>

class QMenu;

namespace torvek::app {

class MenuMnemonics : public QObject {
  public:
    explicit MenuMnemonics(QObject* parent) : QObject(parent) {}
    void watch(QMenu* menu);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace torvek::app
