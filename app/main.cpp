// Start-up: the application object, the dialogs, the main window; then the event loop.
#include <QElapsedTimer>

#include "app/Application.h"
#include "app/DebugAids.h"
#include "app/Unit1.h"
#include "app/dialogs/QtDialogs.h"

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    torvek::app::TApplication app(argc, argv);
    torvek::app::QtDialogs dialogs;
    app.setDialogs(&dialogs);

    TForm1 form(app.arguments().mid(1), dialogs);
    torvek::app::installDebugAids(form, sinceStart);
    form.show();
    const int rc = app.exec();
    app.setDialogs(nullptr);
    return rc;
}
