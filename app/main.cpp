// Start-up: the application object, the dialogs, the main window; then the event loop.
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

#include "app/Application.h"
#include "app/Unit1.h"
#include "app/dialogs/QtDialogs.h"

namespace {
const char* const kUsage =
    "Usage: torvek [TABLE] [/R] [/CP861]\n"
    "  TABLE    the table to open (.db Paradox, .dbf dBASE, .txt text table); the first\n"
    "           argument is always taken as a table's path\n"
    "  /R       view only: nothing changes the table\n"
    "  /CP861   start in DOS 861 mode\n"
    "Switches count from the second argument on, in any letter case.\n";
}  // namespace

int main(int argc, char** argv) {
    // A lone --version or --help answers and ends; a table of that very name is still
    // opened, since the first argument is a table's path.
    if (argc == 2 && !QFileInfo::exists(QString::fromLocal8Bit(argv[1]))) {
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("Torvek %s\n", TORVEK_VERSION);
            return 0;
        }
        if (std::strcmp(argv[1], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QElapsedTimer sinceStart;
    sinceStart.start();
    torvek::app::TApplication app(argc, argv);
    torvek::app::QtDialogs dialogs;
    app.setDialogs(&dialogs);

    TForm1 form(app.arguments().mid(1), dialogs);
    form.InstallDebugAids(sinceStart);
    form.show();
    const int rc = app.exec();
    app.setDialogs(nullptr);
    return rc;
}
