// The grid: its model over the cursor, reading rows without moving the cursor, and the
// two-way link between the grid's current row and the cursor's record.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QWheelEvent>

#include "AppTestSupport.h"

using namespace apptest;
using torvek::app::TDBGrid;
using torvek::app::TDBGridModel;

namespace {
// The engine's display text of a record, read through the shadow cursor.
QString engineText(TForm1& f, int64_t index, int column) {
    f.ShadowTable().MoveToViewIndex(index);
    const std::u16string s = f.ShadowTable().Fields(column)->DisplayText();
    return QString::fromStdU16String(s);
}

// Turns the mouse wheel over the grid's rows by whole notches (positive: away from the
// user, up the table).
void turnWheel(TDBGrid* g, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF at = QPointF(g->viewport()->rect().center());
    QWheelEvent e(at, g->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                  Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(g->viewport(), &e);
}

// What the window shows must be the view from TopRow on: every shown row's text is the
// engine's text of that record, the row headers are the window's, the record indicator is
// on the cursor's record alone, and the current cell is on that record when it is shown.
void checkWindow(TForm1& f) {
    TDBGrid* g = grid(f);
    TDBGridModel* m = g->Model();
    const int64_t top = g->TopRow();
    const int rows = m->rowCount();
    QVERIFY(rows > 0);
    QCOMPARE(g->verticalHeader()->count(), rows);
    QVERIFY2(rows <= g->PageRows() + 1, qPrintable(QString::number(rows)));
    QCOMPARE(int64_t(rows), std::min<int64_t>(g->PageRows() + 1, g->RowCount() - top));
    for (int r = 0; r < rows; ++r) {
        QCOMPARE(g->ViewRow(r), top + r);
        QCOMPARE(m->data(m->index(r, 1)).toString(), engineText(f, top + r, 1));
    }
    const int64_t cursor = f.MainTable().ViewIndex();
    for (int r = 0; r < rows; ++r)
        QCOMPARE(!m->headerData(r, Qt::Vertical, Qt::DecorationRole).isNull(), top + r == cursor);
    QCOMPARE(g->RowScrollBar()->value(), int(top));
    QCOMPARE(g->RowScrollBar()->maximum(),
             int(std::max<int64_t>(0, g->RowCount() - g->PageRows())));
    if (cursor >= top && cursor < top + rows) {
        QCOMPARE(g->currentIndex().row(), int(cursor - top));
        QCOMPARE(g->CurrentRow(), cursor);
        QVERIFY(g->selectionModel()->isSelected(g->currentIndex()));
    } else {
        QVERIFY(!g->currentIndex().isValid());
        QCOMPARE(g->CurrentRow(), int64_t(-1));
    }
}
}  // namespace

class GridTest : public QObject {
    Q_OBJECT
  private slots:
    void modelKeepsItsContractThroughOpensAndMoves() {
        Window w;
        QVERIFY(w.show());
        QAbstractItemModelTester tester(w.grid()->Model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        w.form->OpenTable(table("icelandic/folk850.dbf"));
        w.action("Mlast")->trigger();
        w.t1().SetFilter(u"[POSTNR] = '101'");
        w.t1().SetFiltered(true);
        w.action("Mnext")->trigger();
        w.t1().SetFiltered(false);
        w.form->OpenTable(table("paradox/paradoxdriver-db/ORDERS.DB"));
        w.action("Mclose")->trigger();
        QCOMPARE(w.grid()->Model()->rowCount(), 0);
        QCOMPARE(w.grid()->Model()->columnCount(), 0);
    }

    void cellsShowTheEngineText_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("dBASE 850") << table("icelandic/folk850.dbf") << QList<int>{0, 1, 150, 299};
        QTest::newRow("Paradox 7")
            << table("paradox/paradoxdriver-db/ORDERS.DB") << QList<int>{0, 100, 223};
        QTest::newRow("dBASE with memo")
            << table("dbase/dans-dbase3plus/cars.dbf") << QList<int>{0, 1, 2};
    }

    void cellsShowTheEngineText() {
        QFETCH(QString, path);
        QFETCH(QList<int>, rows);
        Window w({path});
        QVERIFY(w.show());
        for (int r : rows)
            for (int c = 0; c < w.t1().FieldCount(); ++c)
                QCOMPARE(cell(*w.form, r, c), engineText(*w.form, r, c));
    }

    void icelandicLettersComeThrough() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        QSet<QChar> seen;
        for (int r = 0; r < 300; ++r)
            for (QChar ch : cell(*w.form, r, 1)) seen.insert(ch);
        for (QChar ch : QStringLiteral("ÞþÐðÁáÉéÍíÓóÚúÝýÆæÖö")) {
            if (QStringLiteral("ÉéÝýÆÁÍÚÐ").contains(ch))
                continue;  // not every letter is in the names
            QVERIFY2(seen.contains(ch), qPrintable(QString(ch)));
        }
    }

    // Drawing rows far from the current record reads them without moving the cursor.
    void drawingDoesNotMoveTheCursor() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        w.action("Mnext")->trigger();
        int events = 0;
        const int id = w.form->DataSource().AddObserver([&](TDataEvent, TField*) { ++events; });
        w.grid()->RowScrollBar()->setValue(250);
        w.grid()->grab();
        QVERIFY(w.grid()->RowAt(w.grid()->viewport()->height() / 2) > 200);
        QCOMPARE(w.t1().ViewIndex(), 1);
        QVERIFY(!w.t1().Bof() && !w.t1().Eof());
        QCOMPARE(events, 0);
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 2 af 300"));
        w.form->DataSource().RemoveObserver(id);
    }

    void alignmentOfCells() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        auto align = [&](int c) {
            return w.grid()
                ->Model()
                ->index(0, c)
                .data(Qt::TextAlignmentRole)
                .value<Qt::Alignment>();
        };
        QVERIFY(align(3) & Qt::AlignRight);  // POSTNR
        QVERIFY(align(6) & Qt::AlignRight);  // LAUN
        QVERIFY(align(1) & Qt::AlignLeft);   // NAFN
        QVERIFY(align(5) & Qt::AlignLeft);   // FAEDD
    }

    void currentRowFollowsTheCursor_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<int>("row");
        QTest::newRow("last") << QStringList{"Mlast"} << 299;
        QTest::newRow("last, prior") << QStringList{"Mlast", "Mprior"} << 298;
        QTest::newRow("next, next") << QStringList{"Mnext", "Mnext"} << 2;
        QTest::newRow("last, first") << QStringList{"Mlast", "Mfirst"} << 0;
    }

    void currentRowFollowsTheCursor() {
        QFETCH(QStringList, commands);
        QFETCH(int, row);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        for (const QString& c : commands) w.action(c)->trigger();
        TDBGrid* g = w.grid();
        QCOMPARE(g->CurrentRow(), row);
        QVERIFY(g->selectionModel()->isSelected(g->currentIndex()));
        QVERIFY(g->viewport()->rect().intersects(g->visualRect(g->currentIndex())));
        // The row indicator is on that row and no other.
        QVERIFY(!g->RowHeaderData(row, Qt::DecorationRole).isNull());
        QVERIFY(g->RowHeaderData(row == 0 ? 1 : 0, Qt::DecorationRole).isNull());
    }

    void clickingARowMovesTheCursor() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        TDBGrid* g = w.grid();
        const QRect r = g->CellRect(3, 2);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QCOMPARE(w.t1().ViewIndex(), 3);
        QCOMPARE(g->SelectedIndex(), 2);
        QCOMPARE(QString::fromStdU16String(g->SelectedField()->FieldName()),
                 QStringLiteral("HEIMILI"));
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 4 af 300"));
    }

    void keysMoveTheCursor_data() {
        QTest::addColumn<QList<int>>("keys");  // key | modifiers
        QTest::addColumn<int>("index");
        const int ctrl = int(Qt::ControlModifier);
        QTest::newRow("down twice") << QList<int>{Qt::Key_Down, Qt::Key_Down} << 2;
        QTest::newRow("down, up") << QList<int>{Qt::Key_Down, Qt::Key_Up} << 0;
        QTest::newRow("ctrl+end") << QList<int>{Qt::Key_End | ctrl} << 299;
        QTest::newRow("ctrl+end, ctrl+home")
            << QList<int>{Qt::Key_End | ctrl, Qt::Key_Home | ctrl} << 0;
        QTest::newRow("page down") << QList<int>{Qt::Key_PageDown} << -1;
        QTest::newRow("tab stays on the record") << QList<int>{Qt::Key_Tab, Qt::Key_Tab} << 0;
        QTest::newRow("down on the last row")
            << QList<int>{Qt::Key_End | ctrl, Qt::Key_Down} << 299;
    }

    void keysMoveTheCursor() {
        QFETCH(QList<int>, keys);
        QFETCH(int, index);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        TDBGrid* g = w.grid();
        g->setFocus();
        for (int k : keys)
            QTest::keyClick(g, Qt::Key(k & ~Qt::KeyboardModifierMask),
                            Qt::KeyboardModifiers(k & Qt::KeyboardModifierMask));
        if (index < 0) {
            // A page: as many rows down as the grid shows.
            QVERIFY(w.t1().ViewIndex() > 3);
            QCOMPARE(w.t1().ViewIndex(), g->CurrentRow());
        } else {
            QCOMPARE(w.t1().ViewIndex(), index);
            QCOMPARE(g->CurrentRow(), index);
        }
        QVERIFY(w.dialogs.calls().empty());
        QCOMPARE(w.t1().State(), dsBrowse);
    }

    // However long the table, the model has the window's rows only, and they are the
    // records from the top row on, at the start, the end and in between.
    void theModelHasTheWindowsRowsOnly_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("dBASE, 300 records") << table("icelandic/folk850.dbf");
        QTest::newRow("Paradox, 43185 records") << table("paradox/paradoxdriver-areas/ZIPCODES.DB");
    }

    void theModelHasTheWindowsRowsOnly() {
        QFETCH(QString, path);
        Window w({path});
        QVERIFY(w.show());
        TDBGrid* g = w.grid();
        QCOMPARE(g->RowCount(), w.t1().RecordCount());
        QVERIFY(g->RowCount() > 4 * (g->PageRows() + 1));
        QVERIFY(g->PageRows() > 3);
        QCOMPARE(g->TopRow(), int64_t(0));
        checkWindow(*w.form);
        w.action("Mlast")->trigger();
        QCOMPARE(g->TopRow(), g->RowCount() - g->PageRows());
        checkWindow(*w.form);
        w.t1().MoveToViewIndex(g->RowCount() / 2);
        QVERIFY(g->TopRow() <= g->RowCount() / 2 &&
                g->RowCount() / 2 < g->TopRow() + g->PageRows());
        checkWindow(*w.form);
    }

    // The scroll bar and the wheel move the window over the view and leave the cursor
    // where it was; its record keeps the current cell and the indicator while shown.
    void scrollingMovesTheRowsNotTheCursor_data() {
        // bar N | bar end | drag end | wheel N | ctrl-wheel N (N notches, a page each)
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("bar") << QStringList{"bar 100"};
        QTest::newRow("bar to the end, back to the start") << QStringList{"bar end", "bar 0"};
        QTest::newRow("bar past the cursor and back") << QStringList{"bar 1", "bar 2", "bar 1"};
        QTest::newRow("wheel down") << QStringList{"wheel -2"};
        QTest::newRow("wheel down, then up past the start") << QStringList{"wheel -3", "wheel 5"};
        QTest::newRow("wheel down past the end") << QStringList{"bar end", "wheel -4"};
        QTest::newRow("dragging the bar to the bottom") << QStringList{"drag end"};
        QTest::newRow("wheel with ctrl, a page a notch")
            << QStringList{"ctrl-wheel -2", "ctrl-wheel 1"};
    }

    void scrollingMovesTheRowsNotTheCursor() {
        QFETCH(QStringList, steps);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        TDBGrid* g = w.grid();
        w.action("Mnext")->trigger();
        int events = 0;
        const int id = w.form->DataSource().AddObserver([&](TDataEvent, TField*) { ++events; });
        QScrollBar* bar = g->RowScrollBar();
        QVERIFY(bar->isVisible());
        const int64_t last = g->RowCount() - g->PageRows();
        int64_t expected = 0;
        for (const QString& step : steps) {
            const QStringList parts = step.split(' ');
            if (parts[0] == "bar") {
                const int64_t to = parts[1] == "end" ? last : parts[1].toLongLong();
                bar->setValue(int(to));
                expected = to;
            } else if (parts[0].endsWith("wheel")) {
                const int notches = parts[1].toInt();
                const bool ctrl = parts[0] == "ctrl-wheel";
                turnWheel(g, notches, ctrl ? Qt::ControlModifier : Qt::NoModifier);
                const int64_t rows = ctrl ? g->PageRows() : QApplication::wheelScrollLines();
                expected = std::clamp<int64_t>(expected - notches * rows, 0, last);
            } else {
                // The slider, pressed where it is at the top, dragged past the bottom.
                const QPoint from(bar->width() / 2, bar->width() + 2);
                QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, from);
                QTest::mouseMove(bar, QPoint(bar->width() / 2, bar->height() + 40));
                QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier,
                                    QPoint(bar->width() / 2, bar->height() + 40));
                expected = last;
            }
            QCOMPARE(g->TopRow(), expected);
            checkWindow(*w.form);
            QCOMPARE(w.t1().ViewIndex(), int64_t(1));
        }
        QVERIFY(expected != 0 || steps.size() > 1);
        QCOMPARE(events, 0);
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 2 af 300"));
        w.form->DataSource().RemoveObserver(id);
    }

    // Keys move the cursor through the whole view; the window follows as little as it takes
    // to show the cursor's record whole. Expected places are counted in pages of the rows
    // the grid shows whole, from the start or the end of the view.
    void keysMoveTheWindow_data() {
        QTest::addColumn<QStringList>("keys");  // a key, or "key*page" for a page of presses
        QTest::addColumn<QList<int>>("index");  // from the end (0/1), pages, rows
        QTest::addColumn<QList<int>>("top");
        QTest::newRow("ctrl+end") << QStringList{"ctrl+end"} << QList<int>{1, 0, -1}
                                  << QList<int>{1, -1, 0};
        QTest::newRow("ctrl+end, ctrl+home")
            << QStringList{"ctrl+end", "ctrl+home"} << QList<int>{0, 0, 0} << QList<int>{0, 0, 0};
        QTest::newRow("page down")
            << QStringList{"pgdown"} << QList<int>{0, 1, 0} << QList<int>{0, 0, 1};
        QTest::newRow("page down twice")
            << QStringList{"pgdown", "pgdown"} << QList<int>{0, 2, 0} << QList<int>{0, 1, 1};
        QTest::newRow("down to the bottom row")
            << QStringList{"down*page-1"} << QList<int>{0, 1, -1} << QList<int>{0, 0, 0};
        QTest::newRow("down past the bottom row")
            << QStringList{"down*page"} << QList<int>{0, 1, 0} << QList<int>{0, 0, 1};
        QTest::newRow("up past the top row, from the end")
            << QStringList{"ctrl+end", "up*page"} << QList<int>{1, -1, -1} << QList<int>{1, -1, -1};
        QTest::newRow("page up from the end")
            << QStringList{"ctrl+end", "pgup"} << QList<int>{1, -1, -1} << QList<int>{1, -1, -1};
        QTest::newRow("tab past the last column to the next record")
            << QStringList{"down*page-1", "end", "tab"} << QList<int>{0, 1, 0}
            << QList<int>{0, 0, 1};
    }

    void keysMoveTheWindow() {
        QFETCH(QStringList, keys);
        QFETCH(QList<int>, index);
        QFETCH(QList<int>, top);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        TDBGrid* g = w.grid();
        g->setFocus();
        const int page = g->PageRows();
        const int64_t n = g->RowCount();
        QVERIFY(n > 3 * page);
        const QHash<QString, QPair<Qt::Key, Qt::KeyboardModifiers>> named{
            {"ctrl+end", {Qt::Key_End, Qt::ControlModifier}},
            {"ctrl+home", {Qt::Key_Home, Qt::ControlModifier}},
            {"end", {Qt::Key_End, Qt::NoModifier}},
            {"pgdown", {Qt::Key_PageDown, Qt::NoModifier}},
            {"pgup", {Qt::Key_PageUp, Qt::NoModifier}},
            {"down", {Qt::Key_Down, Qt::NoModifier}},
            {"up", {Qt::Key_Up, Qt::NoModifier}},
            {"tab", {Qt::Key_Tab, Qt::NoModifier}}};
        for (const QString& k : keys) {
            const QStringList parts = k.split('*');
            int times = 1;
            if (parts.size() > 1) times = parts[1] == "page" ? page : page - 1;
            QVERIFY2(named.contains(parts[0]), qPrintable(k));
            for (int i = 0; i < times; ++i)
                QTest::keyClick(g, named[parts[0]].first, named[parts[0]].second);
        }
        auto place = [&](const QList<int>& p) {
            return (p[0] ? n : 0) + int64_t(p[1]) * page + p[2];
        };
        QCOMPARE(w.t1().ViewIndex(), place(index));
        QCOMPARE(g->TopRow(), place(top));
        QCOMPARE(g->CurrentRow(), place(index));
        // The current cell is drawn whole, where the record's row is.
        const QRect r = g->visualRect(g->currentIndex());
        QVERIFY(g->viewport()->rect().contains(r));
        QCOMPARE(g->RowAt(r.center().y()), place(index));
        checkWindow(*w.form);
        QVERIFY(w.dialogs.calls().empty());
        QCOMPARE(w.t1().State(), dsBrowse);
    }

    // Moving the cursor by other means than the grid brings its record into the window,
    // also after the window was scrolled away from it. A key after scrolling acts on the
    // record the user sees in the place of the cursor's (index -1: the last page's second
    // row, where the second record was).
    void theWindowFollowsTheCursor_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("index");
        QTest::newRow("navigator's last") << "Mlast" << 299;
        QTest::newRow("navigator's first, after scrolling to the end") << "Mfirst" << 0;
        QTest::newRow("moved by the cursor") << "move 150" << 150;
        QTest::newRow("a key after scrolling the record away") << "key right" << -1;
    }

    void theWindowFollowsTheCursor() {
        QFETCH(QString, how);
        QFETCH(int, index);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        TDBGrid* g = w.grid();
        g->setFocus();
        w.action("Mnext")->trigger();
        g->SetTopRow(g->RowCount());  // as far as it goes: the last page
        QCOMPARE(g->TopRow(), g->RowCount() - g->PageRows());
        QVERIFY(!g->currentIndex().isValid());
        if (how.startsWith("move"))
            w.t1().MoveToViewIndex(how.mid(5).toInt());
        else if (how.startsWith("key"))
            QTest::keyClick(g, Qt::Key_Right);
        else
            w.action(how)->trigger();
        if (index < 0) index = int(g->RowCount() - g->PageRows() + 1);
        QCOMPARE(w.t1().ViewIndex(), int64_t(index));
        QVERIFY(g->TopRow() <= index && index < g->TopRow() + g->PageRows());
        checkWindow(*w.form);
        QCOMPARE(g->SelectedIndex(), how.startsWith("key") ? 1 : 0);
    }

    // Every value of a column other than a memo's is shown whole, at the default font and at larger
    // and bold ones: a column is at least as wide as the widest text of its field in the grid's
    // font.
    void columnsAreWideEnoughForTheirValues_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("points");  // 0: the default font
        QTest::addColumn<bool>("bold");
        for (const char* t : {"icelandic/folk850.dbf", "paradox/rparadox/biolife.db"}) {
            QTest::addRow("%s, default font", t) << t << 0 << false;
            QTest::addRow("%s, 14 pt bold", t) << t << 14 << true;
            QTest::addRow("%s, 20 pt", t) << t << 20 << false;
        }
    }

    void columnsAreWideEnoughForTheirValues() {
        QFETCH(QString, relative);
        QFETCH(int, points);
        QFETCH(bool, bold);
        Window w({table(relative.toUtf8().constData())});
        QVERIFY(w.show());
        TDBGrid* g = w.grid();
        if (points) {
            QFont f = g->font();
            f.setPointSize(points);
            f.setBold(bold);
            g->setFont(f);
        }
        const QFontMetrics fm(g->font());
        // The item view draws a cell's text inside a margin on each side, and the grid line.
        const int margins =
            2 * (g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1) + 1;
        for (int c = 0; c < g->ColumnCount(); ++c) {
            // A memo column shows the start of its text.
            if (isBlobFieldType(g->ColumnField(c)->DataType())) continue;
            int widest = 0;
            QString widestText;
            for (int64_t r = 0; r < g->RowCount(); ++r) {
                const QString text = g->Model()->RowData(r, c).toString();
                if (fm.horizontalAdvance(text) > widest) {
                    widest = fm.horizontalAdvance(text);
                    widestText = text;
                }
            }
            QVERIFY2(g->columnWidth(c) >= widest + margins,
                     qPrintable(QStringLiteral("%1: %2 px for \"%3\" (%4 px)")
                                    .arg(g->ColumnTitle(c))
                                    .arg(g->columnWidth(c))
                                    .arg(widestText)
                                    .arg(widest + margins)));
        }
    }

    // Home and End go to the first and last column of the record; with Ctrl they go to the
    // first and last record and keep the column, which is the one a search looks in.
    void homeAndEnd_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("lastRecord");
        QTest::addColumn<int>("column");  // -1: the last column
        QTest::newRow("ctrl+end") << QStringList{"ctrl+end"} << true << 2;
        QTest::newRow("ctrl+end, ctrl+home") << QStringList{"ctrl+end", "ctrl+home"} << false << 2;
        QTest::newRow("end") << QStringList{"end"} << false << -1;
        QTest::newRow("home") << QStringList{"home"} << false << 0;
        QTest::newRow("ctrl+end, home") << QStringList{"ctrl+end", "home"} << true << 0;
    }

    void homeAndEnd() {
        QFETCH(QStringList, keys);
        QFETCH(bool, lastRecord);
        QFETCH(int, column);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        TDBGrid* g = w.grid();
        g->setFocus();
        g->SetSelectedIndex(2);
        for (const QString& k : keys)
            QTest::keyClick(g, k.endsWith("end") ? Qt::Key_End : Qt::Key_Home,
                            k.startsWith("ctrl") ? Qt::ControlModifier : Qt::NoModifier);
        QCOMPARE(w.t1().ViewIndex(), lastRecord ? g->RowCount() - 1 : 0);
        QCOMPARE(g->SelectedIndex(), column < 0 ? g->ColumnCount() - 1 : column);
        QCOMPARE(g->currentIndex().column(), g->SelectedIndex());
    }

    // A key after the scroll bar took a record with an unposted change out of sight brings
    // that record back rather than leave it.
    void aKeyAfterScrollingKeepsARecordBeingChanged() {
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        TDBGrid* g = w.grid();
        QTest::keyClick(g, Qt::Key_F9);
        g->SetSelectedIndex(1);
        typeText(QStringLiteral("Nýtt nafn"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!g->Editing());
        QCOMPARE(w.t1().State(), dsEdit);
        g->RowScrollBar()->setValue(200);
        QVERIFY(g->CurrentRow() < 0);
        QTest::keyClick(g, Qt::Key_Right);
        QCOMPARE(w.t1().ViewIndex(), int64_t(0));
        QCOMPARE(w.t1().State(), dsEdit);
        QCOMPARE(g->CurrentRow(), int64_t(0));
        QCOMPARE(g->SelectedIndex(), 2);
    }

    // With changes allowed, Down adds a record on the view's last record only, not on the
    // window's last row; the new record shows in the window's row after the last record,
    // with the insert indicator, and the window goes back when it is dropped.
    void downAppendsOnlyAtTheViewsEnd_data() {
        QTest::addColumn<bool>("fromTheEnd");
        QTest::addColumn<bool>("appends");
        QTest::newRow("the window's last row") << false << false;
        QTest::newRow("the view's last record") << true << true;
    }

    void downAppendsOnlyAtTheViewsEnd() {
        QFETCH(bool, fromTheEnd);
        QFETCH(bool, appends);
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        TDBGrid* g = w.grid();
        TDBGridModel* m = g->Model();
        QTest::keyClick(g, Qt::Key_F9);
        QVERIFY(!g->ReadOnly());
        const int page = g->PageRows();
        const int64_t n = g->RowCount();
        if (fromTheEnd)
            QTest::keyClick(g, Qt::Key_End, Qt::ControlModifier);
        else
            for (int i = 0; i < page - 1; ++i) QTest::keyClick(g, Qt::Key_Down);
        const int64_t from = w.t1().ViewIndex();
        QCOMPARE(from, fromTheEnd ? n - 1 : int64_t(page - 1));
        const QIcon browse =
            m->headerData(m->CurrentRow(), Qt::Vertical, Qt::DecorationRole).value<QIcon>();
        QVERIFY(!browse.isNull());
        QTest::keyClick(g, Qt::Key_Down);
        QCOMPARE(w.t1().State(), appends ? dsInsert : dsBrowse);
        QCOMPARE(g->RowCount(), appends ? n + 1 : n);
        QCOMPARE(g->CurrentRow(), from + 1);
        QCOMPARE(g->TopRow(), from + 2 - page);
        const int row = g->currentIndex().row();
        QCOMPARE(row, page - 1);
        QCOMPARE(m->InsertRow(), appends ? from + 1 : int64_t(-1));
        const QIcon now = m->headerData(row, Qt::Vertical, Qt::DecorationRole).value<QIcon>();
        QVERIFY(!now.isNull());
        QCOMPARE(now.cacheKey() != browse.cacheKey(), appends);
        for (int c = 0; c < g->ColumnCount(); ++c)
            QCOMPARE(m->data(m->index(row, c)).toString().isEmpty(), appends);
        QCOMPARE(m->data(m->index(row - 1, 1)).toString(), fileText(w.path, from, u"NAFN"));
        QTest::keyClick(g, Qt::Key_Escape);
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(g->RowCount(), n);
        QCOMPARE(g->TopRow(), appends ? n - page : from + 2 - page);
        QCOMPARE(g->CurrentRow(), w.t1().ViewIndex());
        QCOMPARE(fileCount(w.path), n);
        QVERIFY(w.errors().isEmpty());
    }

    // Typing into a read-only grid looks for the typed text at the start of the current
    // column's text, from the next record on and round from the first, through the whole
    // view and not only the rows the window shows.
    void typingLooksThroughTheWholeView_data() {
        QTest::addColumn<int>("record");   // whose name is typed
        QTest::addColumn<int>("letters");  // how many of its letters, 0 for all
        QTest::newRow("a name far below the window") << 250 << 0;
        QTest::newRow("the first record's name, found round from the start") << 0 << 0;
        QTest::newRow("a first letter") << 120 << 1;
    }

    void typingLooksThroughTheWholeView() {
        QFETCH(int, record);
        QFETCH(int, letters);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        TDBGrid* g = w.grid();
        g->setFocus();
        QVERIFY(g->ReadOnly());
        g->SetSelectedIndex(1);  // NAFN
        const int64_t n = g->RowCount();
        QVERIFY(record >= g->PageRows() + 1 || record == 0);
        QString typed = engineText(*w.form, record, 1);
        if (letters > 0) typed = typed.left(letters);
        int64_t expected = -1;
        for (int64_t i = 1; i <= n && expected < 0; ++i)
            if (engineText(*w.form, i % n, 1).startsWith(typed, Qt::CaseInsensitive))
                expected = i % n;
        QVERIFY(expected >= 0);
        typeText(typed);
        QCOMPARE(w.t1().ViewIndex(), expected);
        QCOMPARE(g->CurrentRow(), expected);
        QCOMPARE(g->SelectedIndex(), 1);
        checkWindow(*w.form);
        QCOMPARE(w.t1().State(), dsBrowse);
    }

    // A read-only grid ignores typing; an editable one asks the cursor for an edit first,
    // and a table that cannot be changed says so once, without opening a cell editor.
    void typingIntoTheGrid_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowChanges");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("errors");
        QTest::newRow("read-only grid") << table("icelandic/folk850.dbf") << false << false << 0;
        QTest::newRow("changes allowed") << table("icelandic/folk850.dbf") << true << true << 0;
        QTest::newRow("changes allowed, table cannot change")
            << readOnlyTable() << true << false << 1;
    }

    void typingIntoTheGrid() {
        QFETCH(QString, path);
        QFETCH(bool, allowChanges);
        QFETCH(bool, editing);
        QFETCH(int, errors);
        Window w({path});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        if (allowChanges) w.action("Medit")->trigger();
        QCOMPARE(w.grid()->ReadOnly(), !allowChanges);
        QTest::keyClick(w.grid(), Qt::Key_X);
        QCOMPARE(w.grid()->Editing(), editing);
        QCOMPARE(w.t1().State(), editing ? dsEdit : dsBrowse);
        QCOMPARE(w.errors().size(), errors);
        if (errors)
            QVERIFY2(w.errors().front().startsWith("Table1: "), qPrintable(w.errors().front()));
        if (editing) {
            // The typed letter is in the editor, not yet in the record.
            auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            QVERIFY(editor);
            QCOMPARE(editor->text(), QStringLiteral("x"));
            QVERIFY(!w.t1().Modified());
        }
    }

    // A long table: the grid goes to the end and back, and what it shows there is the
    // engine's text of those records.
    void longTableScrollsToTheEndAndBack() {
        QTemporaryDir dir;
        const QString path = dir.filePath("long.dbf");
        const QString gen = QStringLiteral(TORVEK_TABLES_DIR "/../tools/gen_dbf.py");
        QProcess p;
        p.start("/usr/bin/python3", {gen, path, "20000", "cp850"});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        Window w({path});
        QVERIFY(w.show());
        // The window reads on to the exact count while idle; the grid's rows follow it.
        QTRY_VERIFY(w.t1().RecordCountFinal());
        const int64_t n = w.grid()->RowCount();
        QCOMPARE(n, w.t1().RecordCount());
        QVERIFY(n > 19900);  // a few generated records are marked deleted
        w.action("Mlast")->trigger();
        w.grid()->grab();
        TDBGrid* g = w.grid();
        QCOMPARE(g->CurrentRow(), n - 1);
        QCOMPARE(g->RowAt(g->visualRect(g->currentIndex()).center().y()), n - 1);
        QCOMPARE(cell(*w.form, n - 1, 1), engineText(*w.form, n - 1, 1));
        w.action("Mfirst")->trigger();
        QCOMPARE(g->RowAt(g->visualRect(g->currentIndex()).center().y()), 0);
        QCOMPARE(cell(*w.form, 0, 1), engineText(*w.form, 0, 1));
    }
};

QTEST_MAIN(GridTest)
#include "grid.moc"
