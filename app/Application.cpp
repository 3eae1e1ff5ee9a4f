/*
 * Names the application and installs the Icelandic texts at construction, then reports what event
 * handlers throw: in an error box once setDialogs has been called, on stderr before that.
 */
#include "app/Application.h"

#include <QWidget>
#include <cstdio>

#include "app/ErrorReport.h"
#include "app/IcelandicTexts.h"
#include "app/dialogs/Dialogs.h"

namespace torvek::app {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName(QStringLiteral("Kolvar"));
    setApplicationName(QStringLiteral("Torvek"));
    setApplicationVersion(QStringLiteral(TORVEK_VERSION));
    installIcelandicTexts(*this);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (dialogs_) {
            showException(*dialogs_, activeWindow(), std::current_exception());
        } else {
            const QString msg = exceptionMessage(std::current_exception());
            if (!msg.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(msg));
        }
        // False tells the event's sender it was not handled; a silent abort prints nothing.
        return false;
    }
}

}  // namespace torvek::app
