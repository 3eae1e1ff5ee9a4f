// The grid: its model over the cursor, reading rows without moving the cursor, and the
// two-way link between the grid's current row and the cursor's record.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>

#include "AppTestSupport.h"

using namespace apptest;
using torvek::app::TDBGrid;

namespace {
// The engine's display text of a record, read through the shadow cursor.
QString engineText(TForm1& f, int64_t index, int column) {
    f.ShadowTable().MoveToViewIndex(index);
    const std::u16string s = f.ShadowTable().Fields(column)->DisplayText();
    return QString::fromStdU16String(s);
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
