/*
 * Runs the unattended checks once the grid reports its first drawn rows, then quits the program.
 * installDebugAids reads the environment once and connects nothing when no aid is asked for.
 * Otherwise the paint signal leads to the timing line, then, by way of the event loop, to the
 * scroll check, the picture and the quit. A property on the grid tells the fallback timer whether
 * rows were drawn.
 */
#include "app/DebugAids.h"

#include <QAction>
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "app/grid/TDBGrid.h"
#include "engine/cursor/TTable.h"

namespace torvek::app {

namespace {
// Keeps fractions of a millisecond: 2500000 ns gives 2.5.
double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

void scrollCheck(const DebugControls& controls) {
    QElapsedTimer t;
    t.start();
    controls.last->trigger();
    // repaint draws at once, where update would only queue the drawing and leave it out of the
    // measured time.
    controls.grid->viewport()->repaint();
    const double toEnd = ms(t);
    const int64_t lastRow = controls.grid->CurrentRow();
    t.restart();
    controls.first->trigger();
    controls.grid->viewport()->repaint();
    const double toStart = ms(t);
    std::printf("scroll: to last record (row %lld) %.1f ms, back to first %.1f ms\n",
                static_cast<long long>(lastRow), toEnd, toStart);
    std::printf("records: %lld\n", static_cast<long long>(controls.table->RecordCount()));
    std::fflush(stdout);
}

void screenshot(QWidget& form, const QString& file) {
    const QPixmap p = form.grab();
    const bool ok = p.save(file);
    std::printf("screenshot %s: %s\n", qPrintable(file), ok ? "saved" : "FAILED");
    std::fflush(stdout);
}
}  // namespace

void installDebugAids(const DebugControls& controls, const QElapsedTimer& sinceStart) {
    const bool firstPaint = qEnvironmentVariableIsSet("TORVEK_FIRST_PAINT");
    const bool scroll = qEnvironmentVariableIsSet("TORVEK_SCROLL_CHECK");
    const QString shot = qEnvironmentVariable("TORVEK_SCREENSHOT");
    if (!firstPaint && !scroll && shot.isEmpty()) return;

    QWidget& form = *controls.window;
    // The lambda copies controls and sinceStart, since it runs after this function has returned;
    // the copied timer still counts from the same start.
    QObject::connect(controls.grid, &TDBGrid::firstRowsPainted, &form,
                     [&form, controls, sinceStart, firstPaint, scroll, shot] {
                         controls.grid->setProperty("torvekRowsPainted", true);
                         if (firstPaint) {
                             std::printf("first grid paint: %.1f ms after start\n", ms(sinceStart));
                             std::fflush(stdout);
                         }
                         QTimer::singleShot(0, &form, [&form, controls, scroll, shot] {
                             if (scroll) scrollCheck(controls);
                             if (!shot.isEmpty()) {
                                 // Events go on being handled for 300 ms before the picture is
                                 // taken, and quitting has to wait for it, hence the return below.
                                 QTimer::singleShot(300, &form, [&form, shot] {
                                     screenshot(form, shot);
                                     qApp->quit();
                                 });
                                 return;
                             }
                             qApp->quit();
                         });
                     });
    if (!shot.isEmpty()) {
        // Without a table, or with an empty one, there are no rows to wait for.
        QTimer::singleShot(1500, &form, [&form, grid = controls.grid, shot] {
            // Rows were drawn, so the other path takes the picture and quits.
            if (grid->property("torvekRowsPainted").toBool()) return;
            screenshot(form, shot);
            qApp->quit();
        });
    }
}

}  // namespace torvek::app
