#pragma once
// The application object. Its event dispatch is the last line of defence: anything a
// handler lets escape is shown in an error box and the event loop carries on, instead of
// the program ending.
#include <QApplication>

namespace torvek::app {

class Dialogs;

class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);
    void setDialogs(Dialogs* d) { dialogs_ = d; }
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    Dialogs* dialogs_ = nullptr;
};

}  // namespace torvek::app
