#pragma once
// What the program does with an exception that a command lets escape: an engine error or
// any other failure is shown in an error box with its own message; a silent abort (a veto
// from one of our event handlers) shows nothing. Control then returns to the event loop.
#include <QString>
#include <exception>

class QWidget;

namespace torvek::app {

class Dialogs;

// The message a user sees for an exception (empty for a silent abort).
QString exceptionMessage(std::exception_ptr e, bool* silent = nullptr);

void showException(Dialogs& dialogs, QWidget* parent, std::exception_ptr e);

// Runs fn and reports anything it throws; returns false when it threw.
template <class F>
bool guarded(Dialogs& dialogs, QWidget* parent, F&& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        showException(dialogs, parent, std::current_exception());
        return false;
    }
}

}  // namespace torvek::app
