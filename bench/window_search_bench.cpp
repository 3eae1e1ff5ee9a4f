// Times the window's side of searching and filtering a large table: from pressing find
// next (or "Virkja síu") to the grid having painted the result, next to reading the
// table file once. Also counts the grid's paints during a scan, which must not follow the
// records one by one.
//
//   bench_window_search_bench TABLE.dbf [REPEATS]
//
// TABLE is a table of the benchmark generator (fields NAFN, STADUR, ...); it is not
// changed. Each figure is the fastest of REPEATS runs (default 5).
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/Unit1.h"
#include "app/Unit10.h"
#include "app/grid/TDBGrid.h"
#include "engine/cursor/TTable.h"
#include "tests/support/FakeDialogs.h"

using torvek::app::TDBGrid;

namespace {
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A component of the window by its object name; the benchmark stops when the window has none.
template <class T>
T* component(TForm1& w, const char* name) {
    T* found = w.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("The main window has no %s named \"%s\"", T::staticMetaObject.className(), name);
    return found;
}

// Runs `fn`, then lets the window paint what changed; milliseconds.
double timed(const std::function<void()>& fn, TDBGrid* grid) {
    QElapsedTimer t;
    t.start();
    fn();
    grid->viewport()->repaint();
    QApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

double best(int repeats, const std::function<double()>& run) {
    double b = 1e300;
    for (int i = 0; i < repeats; ++i) b = std::min(b, run());
    return b;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TABLE.dbf [REPEATS]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int repeats = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    const double readMs = best(repeats, [&] {
        QElapsedTimer t;
        t.start();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return 0.0;
        char buf[1 << 16];
        while (f.read(buf, sizeof buf) > 0) {
        }
        return double(t.nsecsElapsed()) / 1e6;
    });

    torvek::app::FakeDialogs dialogs;
    TForm1 w({path, "/R"}, dialogs);
    w.show();
    while (!w.FormShowDone()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    TTable& t = w.MainTable();
    TDBGrid* grid = component<TDBGrid>(w, "DBGrid");
    QAction* findNext = component<QAction>(w, "Mfnext");
    QAction* findPrevious = component<QAction>(w, "Mfprev");
    std::printf("table: %s, %lld records\n", argv[1], (long long)t.RecordCount());
    std::printf("read the file once:                 %8.1f ms\n", readMs);

    PaintCounter counter;
    grid->viewport()->installEventFilter(&counter);
    grid->SetSelectedIndex(1);  // NAFN

    // No record matches: the scan runs to the end and comes back.
    dialogs.findState() = {QStringLiteral("Zzz"), false, false};
    const double nextNone = best(repeats, [&] {
        t.First();
        return timed([&] { findNext->trigger(); }, grid);
    });
    std::printf("find next, no match (whole table):  %8.1f ms\n", nextNone);
    // The match is the last record (its KT, which no other record has): the scan runs to
    // the end and the grid then shows the table's end.
    grid->SetSelectedIndex(0);
    t.Last();
    dialogs.findState() = {QString::fromStdU16String(t.FieldByName(u"KT")->AsString()), true, true};
    // A repaint per record would show here as a count near the record count.
    counter.paints = 0;
    const double nextLast = best(repeats, [&] {
        t.First();
        return timed([&] { findNext->trigger(); }, grid);
    });
    std::printf("find next, match at the end:        %8.1f ms (grid paints in %d runs: %d)\n",
                nextLast, repeats, counter.paints);
    grid->SetSelectedIndex(1);
    const double prevFirst = best(repeats, [&] {
        t.Last();
        dialogs.findState() = {QStringLiteral("Zzz"), false, false};
        return timed([&] { findPrevious->trigger(); }, grid);
    });
    std::printf("find previous, no match:            %8.1f ms\n", prevFirst);

    TFilterForm& f = *component<TFilterForm>(w, "FilterForm");
    f.CB_field1->setEditText(QStringLiteral("NAFN"));
    f.Fvalue1->setText(QStringLiteral("Þórður*"));
    const double filterMs = best(repeats, [&] {
        f.B_none->click();
        return timed([&] { f.B_activate->click(); }, grid);
    });
    std::printf("filter [NAFN] = 'Þórður*':          %8.1f ms, %lld records selected\n", filterMs,
                (long long)t.RecordCount());
    f.CB_field2->setEditText(QStringLiteral("STADUR"));
    f.Fvalue2->setText(QStringLiteral("Reykjavík"));
    f.CB_relation->setCurrentIndex(1);
    const double filter2Ms = best(repeats, [&] {
        f.B_none->click();
        return timed([&] { f.B_activate->click(); }, grid);
    });
    std::printf("filter ... or [STADUR] = 'Reykjavík': %6.1f ms, %lld records selected\n",
                filter2Ms, (long long)t.RecordCount());
    dialogs.findState() = {QStringLiteral("Zzz"), false, false};
    const double nextFiltered = best(repeats, [&] {
        t.First();
        return timed([&] { findNext->trigger(); }, grid);
    });
    std::printf("find next in that filter, no match: %8.1f ms\n", nextFiltered);
    std::printf("error boxes: %d\n",
                int(dialogs.messagesOf(torvek::app::FakeDialogs::Kind::Error).size()));
    return 0;
}
