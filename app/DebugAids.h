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

class TForm1;

namespace torvek::app {

void installDebugAids(TForm1& form, const QElapsedTimer& sinceStart);

}  // namespace torvek::app
