#pragma once
// Measuring and looking at the program without a person at the screen, switched on by
// environment variables:
//   TORVEK_FIRST_PAINT=1      print the time from start to the grid's first drawn rows
//                             and quit;
//   TORVEK_SCROLL_CHECK=1     after the first drawn rows, go to the last record and back
//                             to the first, drawing each, print the times and quit;
//   TORVEK_SCREENSHOT=<file>  save a picture of the window once it shows its table (or
//                             shows no table) and quit.
#include <QElapsedTimer>

class QAction;
class QWidget;
class TTable;

namespace torvek::app {

class TDBGrid;

// What the aids drive and look at: the window, its grid and cursor, and the commands that
// go to the first and last record.
struct DebugControls {
    QWidget* window;
    TDBGrid* grid;
    QAction* first;
    QAction* last;
    const TTable* table;
};

void installDebugAids(const DebugControls& controls, const QElapsedTimer& sinceStart);

}  // namespace torvek::app
