// The data navigator: its buttons, their hints and look, which of them are enabled where,
// and what pressing them does to the cursor.
#include "AppTestSupport.h"

using namespace apptest;
using torvek::app::TDBAdvNavigator;

namespace {
// The order must follow the values of TDBAdvNavigator::Button, because enabledOf() uses the button
// number as an index here, and there must be at least ButtonCount names. The same words are the
// buttons' object names, which look() verifies and button() relies on.
const char* const kNames[] = {"first",  "prior", "next", "last",   "insert",
                              "delete", "edit",  "post", "cancel", "refresh"};

QStringList enabledOf(TDBAdvNavigator* n) {
    QStringList out;
    // The names come out in button order, whatever order they were enabled in, so the expected
    // lists must be written in that order too.
    for (int b = 0; b < TDBAdvNavigator::ButtonCount; ++b)
        if (n->ButtonOf(TDBAdvNavigator::Button(b))->isEnabled()) out << kNames[b];
    return out;
}

QToolButton* button(TDBAdvNavigator* n, const QString& name) {
    // The result is null when no child has that name, and the callers use it unchecked, so the
    // names in the test rows must be spelled exactly as in kNames.
    return n->findChild<QToolButton*>(name);
}
}  // namespace

// The tests reach the cursor by three routes: menu commands, mouse clicks on the buttons, and
// Click() called directly. Whichever is used, the results are read from the cursor, the status
// panel and the enabled buttons.
class NavigatorTest : public QObject {
    Q_OBJECT
  private slots:
    void look() {
        Window w;
        TDBAdvNavigator* n = w.navigator();
        // The width is that of ten buttons of 26 pixels side by side: 10 x 26 = 260.
        QCOMPARE(n->size(), QSize(260, 25));
        QCOMPARE(n->focusPolicy(), Qt::NoFocus);
        QStringList hints, names;
        for (int b = 0; b < TDBAdvNavigator::ButtonCount; ++b) {
            QToolButton* t = n->ButtonOf(TDBAdvNavigator::Button(b));
            hints << t->toolTip();
            names << t->objectName();
            QCOMPARE(t->width(), 26);
            // Neither the navigator nor its buttons accept focus, so a click does not take the
            // keyboard from the grid. pressingButtonsMovesTheCursor() checks the effect.
            QCOMPARE(t->focusPolicy(), Qt::NoFocus);
            QVERIFY(!t->icon().isNull());
        }
        QCOMPARE(names, QStringList(std::begin(kNames), std::end(kNames)));
        QCOMPARE(hints, (QStringList{"Fremst", "Fyrri færsla", "Næsta færsla", "Aftast",
                                     "Bæta við færslu", "Eyða færslu", "Breyta færslu", "Staðfesta",
                                     "Hætta við", "Fríska gögn"}));
        // Holding prior or next repeats the move, after 400 ms and then every 100 ms.
        for (const char* name : {"prior", "next"}) {
            QToolButton* t = button(n, name);
            QVERIFY(t->autoRepeat());
            QCOMPARE(t->autoRepeatDelay(), 400);
            QCOMPARE(t->autoRepeatInterval(), 100);
        }
        // The first button stands for those without repetition: once the cursor is at the
        // beginning, repeating the move would gain nothing.
        QVERIFY(!button(n, "first")->autoRepeat());
    }

    void enabledButtons_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("steps");  // menu items, or "nav:<button>"
        QTest::addColumn<QStringList>("enabled");
        const QString folk = table("icelandic/folk850.dbf");
        const QString ro = readOnlyTable();
        // The buttons that are on while a table that can change is being browsed. Appending them
        // to the moving ones keeps button order: {"next", "last"} + change gives next, last,
        // insert, delete, edit, refresh.
        const QStringList change{"insert", "delete", "edit", "refresh"};
        QTest::newRow("no table") << QString() << QStringList{} << QStringList{};
        // A table opens on its first record, so the two buttons that move backwards start
        // disabled.
        QTest::newRow("just opened")
            << folk << QStringList{} << QStringList{"next", "last"} + change;
        QTest::newRow("after next") << folk << QStringList{"Mnext"}
                                    << QStringList{"first", "prior", "next", "last"} + change;
        QTest::newRow("at the last")
            << folk << QStringList{"Mlast"} << QStringList{"first", "prior"} + change;
        QTest::newRow("last, prior") << folk << QStringList{"Mlast", "Mprior"}
                                     << QStringList{"first", "prior", "next", "last"} + change;
        // Mlast and Mprior lead to record 299, the first Mnext to 300, and the second finds
        // nothing further. The buttons must then look as they do after Mlast alone. The next row
        // does the same at the beginning.
        QTest::newRow("run into the end")
            << folk << QStringList{"Mlast", "Mprior", "Mnext", "Mnext"}
            << QStringList{"first", "prior"} + change;
        QTest::newRow("run into the beginning") << folk << QStringList{"Mnext", "Mprior", "Mprior"}
                                                << QStringList{"next", "last"} + change;
        // During an edit, post and cancel come on while edit and refresh go off. The moving
        // buttons stay enabled.
        QTest::newRow("editing") << folk << QStringList{"Mnext", "nav:edit"}
                                 << QStringList{"first",  "prior",  "next", "last",
                                                "insert", "delete", "post", "cancel"};
        QTest::newRow("edit cancelled") << folk << QStringList{"Mnext", "nav:edit", "nav:cancel"}
                                        << QStringList{"first", "prior", "next", "last"} + change;
        QTest::newRow("inserting")
            << folk << QStringList{"Mnext", "nav:insert"}
            << QStringList{"first", "prior", "next", "last", "insert", "delete", "post", "cancel"};
        // Editing an empty table starts a new record, so edit stays on.
        QTest::newRow("empty table") << table("dbase/dbase-net/POST986.dbf") << QStringList{}
                                     << QStringList{"insert", "edit", "refresh"};
        // Here refresh is off along with the changing buttons, and just the moving ones remain.
        QTest::newRow("table that cannot change")
            << ro << QStringList{"Mnext"} << QStringList{"first", "prior", "next", "last"};
        // An index the engine does not keep takes no new or deleted records; changes in
        // place it takes.
        QTest::newRow("table with an index not kept")
            << QStringLiteral(TORVEK_FIXTURES_DIR "/paradox/events/events.db") << QStringList{}
            << QStringList{"next", "last", "edit", "refresh"};
        // One whose secondary index is kept takes every change.
        QTest::newRow("table with a kept secondary index")
            << table("paradox/paradoxdriver-db/CUSTOMER.DB") << QStringList{}
            << QStringList{"next", "last", "insert", "delete", "edit", "refresh"};
        QTest::newRow("closed again") << folk << QStringList{"Mnext", "Mclose"} << QStringList{};
    }

    // The moving buttons follow the cursor's beginning and end; the changing ones follow
    // whether the table can change and whether a record is being edited.
    void enabledButtons() {
        QFETCH(QString, path);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, enabled);
        // An empty path gives a window with no table, not an attempt to open a file without a
        // name.
        Window w(path.isEmpty() ? QStringList{} : QStringList{path});
        QVERIFY(w.show());
        for (const QString& s : steps) {
            // The prefix is four characters long, so mid(4) turns "nav:edit" into "edit". Steps
            // without it are names of menu actions.
            if (s.startsWith("nav:"))
                QTest::mouseClick(button(w.navigator(), s.mid(4)), Qt::LeftButton);
            else
                w.action(s)->trigger();
        }
        // Errors are checked first, so a table that failed to open shows its own message instead
        // of a puzzling difference in the button lists.
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(enabledOf(w.navigator()), enabled);
    }

    // The changing buttons act on the cursor directly.
    void changingButtonsActOnTheCursor() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        TDBAdvNavigator* n = w.navigator();
        // Starting from the second record, index 1, lets the checks below tell a kept position
        // from a jump back to the first record.
        w.action("Mnext")->trigger();
        QTest::mouseClick(button(n, "insert"), Qt::LeftButton);
        QCOMPARE(w.t1().State(), dsInsert);
        // The new record takes the place of the current one, so the index stays at 1, and the
        // panel names a new record instead of giving a position.
        QCOMPARE(w.t1().ViewIndex(), 1);
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Ný færsla"));
        QTest::mouseClick(button(n, "cancel"), Qt::LeftButton);
        QCOMPARE(w.t1().State(), dsBrowse);
        // Cancelling discards the inserted record, which brings the count back to 300.
        QCOMPARE(w.t1().RecordCount(), 300);
        QTest::mouseClick(button(n, "edit"), Qt::LeftButton);
        QCOMPARE(w.t1().State(), dsEdit);
        // Nothing changed: posting just ends the edit.
        QTest::mouseClick(button(n, "post"), Qt::LeftButton);
        QCOMPARE(w.t1().State(), dsBrowse);
        QTest::mouseClick(button(n, "refresh"), Qt::LeftButton);
        QCOMPARE(w.t1().ViewIndex(), 1);
        QVERIFY(w.dialogs.calls().empty());
    }

    void pressingButtonsMovesTheCursor_data() {
        QTest::addColumn<QStringList>("presses");
        // The index counts from 0 and the panel from 1. For "last, prior, prior" the index goes
        // 299, 298, 297 and the panel shows 298.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("panel");
        QTest::newRow("next") << QStringList{"next"} << 1 << " Færsla 2 af 300";
        QTest::newRow("last") << QStringList{"last"} << 299 << " Færsla 300 af 300";
        QTest::newRow("last, prior, prior")
            << QStringList{"last", "prior", "prior"} << 297 << " Færsla 298 af 300";
        QTest::newRow("next, next, first")
            << QStringList{"next", "next", "first"} << 0 << " Færsla 1 af 300";
    }

    void pressingButtonsMovesTheCursor() {
        QFETCH(QStringList, presses);
        QFETCH(int, index);
        QFETCH(QString, panel);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        // A widget has focus only in the active window, so without activation the hasFocus() check
        // at the end could not succeed.
        QVERIFY(w.activate());
        w.grid()->setFocus();
        for (const QString& p : presses)
            QTest::mouseClick(button(w.navigator(), p), Qt::LeftButton);
        QCOMPARE(w.t1().ViewIndex(), index);
        // The grid's current row must move together with the cursor, not just the status text.
        QCOMPARE(w.grid()->CurrentRow(), index);
        QCOMPARE(w.form->StatusPanelText(0), panel);
        // The grid keeps the keyboard.
        QVERIFY(w.grid()->hasFocus());
        QVERIFY(w.dialogs.calls().empty());
    }

    // A disabled button does nothing even when asked directly.
    void disabledButtonDoesNothing() {
        Window w({readOnlyTable()});
        QVERIFY(w.show());
        // Calling Click() goes round the tool button, which would ignore the mouse while disabled,
        // so this tests the navigator's own check. Prior is off because the cursor is on the first
        // record, delete because the table cannot change.
        w.navigator()->Click(TDBAdvNavigator::BtnPrior);
        w.navigator()->Click(TDBAdvNavigator::BtnDelete);
        QCOMPARE(w.t1().ViewIndex(), 0);
        // An empty list of calls shows that delete stopped before asking for confirmation or
        // reporting an error.
        QVERIFY(w.dialogs.calls().empty());
    }
};

// This macro defines a main() of its own, so these tests build as a separate program from the main
// window tests.
QTEST_MAIN(NavigatorTest)
#include "navigator.moc"
