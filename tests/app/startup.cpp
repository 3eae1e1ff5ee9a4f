// Start-up: the command line's table path and switches, and the window's first show.
#include <QMenuBar>

#include "AppTestSupport.h"

using namespace apptest;

// Each test builds its own Window, shows it and reads back the widgets, so nothing carries over
// from one test to the next. commandLine() runs once for each row of commandLine_data(), which
// pairs an argument list with the state expected after the first show. The other tests cover a
// start without arguments, the filter dialog's field lists and the designed size. The table is
// opened during show(), so its effects are checked only after that call.
class StartupTest : public QObject {
    Q_OBJECT
  private slots:
    void commandLine_data() {
        // QFETCH finds these columns by name and type, and each row must stream its values in this
        // order.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("permitted");
        QTest::addColumn<bool>("dos861");
        // Empty where the table opens, since only the failure branch reads it.
        QTest::addColumn<QString>("failedPath");

        const QString t = table("icelandic/folk850.dbf");
        QTest::newRow("path only") << QStringList{t} << true << true << false << QString();
        QTest::newRow("path, /r in lower case")
            << QStringList{t, "/r"} << true << false << false << QString();
        QTest::newRow("path, /R") << QStringList{t, "/R"} << true << false << false << QString();
        // A word that is no switch is passed over, and the switch after it still counts.
        QTest::newRow("path, word, /CP861")
            << QStringList{t, "hallo", "/CP861"} << true << true << true << QString();
        // Switches set and do not toggle: with /R given twice, editing is still forbidden.
        QTest::newRow("repeated switches, mixed case")
            << QStringList{t, "/cP861", "/R", "/r", "/Cp861"} << true << false << true << QString();
        QTest::newRow("a switch with a blank is no switch")
            << QStringList{t, "/R "} << true << true << false << QString();
        QTest::newRow("only A-Z fold: dotless i")  // U+0131 does not fold to I
            << QStringList{t, QString::fromUtf8("/cp86\u0131")} << true << true << false
            << QString();
        // The first argument is taken as the path even when spelled like a switch, so dos861 stays
        // false and the open fails with that name.
        QTest::newRow("single /CP861 is a path")
            << QStringList{"/CP861"} << false << true << false << "/CP861";
        QTest::newRow("single /R is a path") << QStringList{"/R"} << false << true << false << "/R";
    }

    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(bool, opened);
        QFETCH(bool, permitted);
        QFETCH(bool, dos861);
        QFETCH(QString, failedPath);

        Window w(args);
        QCOMPARE(w.form->CommandLineTable(), args.front());
        QVERIFY(w.show());
        QCOMPARE(w.t1().Active(), opened);
        QCOMPARE(w.form->EditingPermitted(), permitted);
        QCOMPARE(w.action("Mdos861")->isChecked(), dos861);
        // Needs both conditions: the single /CP861 row has permitted true, yet the menu is
        // disabled because no table is open.
        QCOMPARE(menuEnabled(w.menu("Meditmenu")), opened && permitted);
        // Only an open sets the toolbar's edit button by the switch; without a table it
        // keeps its designed, enabled state.
        QCOMPARE(w.action("TB_edit")->isEnabled(), opened ? permitted : true);
        QCOMPARE(w.grid()->isVisible(), opened);
        if (opened) {
            QVERIFY(w.errors().isEmpty());
            QCOMPARE(w.form->windowTitle(), "Torvek - " + args.front());
            QVERIFY(w.form->ShadowTable().Active());
        } else {
            // QCOMPARE leaves the function on failure, so front() below is not reached with an
            // empty list.
            QCOMPARE(w.errors().size(), 1);
            QVERIFY2(w.errors().front().startsWith("Ekki var unnt að opna töfluna " + failedPath +
                                                   "\n\rOrsök: "),
                     qPrintable(w.errors().front()));
            QCOMPARE(w.form->windowTitle(), QStringLiteral("Torvek"));
        }
    }

    void noArguments() {
        Window w;
        QVERIFY(w.show());
        // Having nothing to open is no failure, so unlike a lone /R it brings up no error box.
        QVERIFY(w.dialogs.calls().empty());
        QVERIFY(!w.t1().Active());
        QVERIFY(!w.grid()->isVisible());
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Torvek"));
        QCOMPARE(w.form->StatusPanelText(0), QString());
        QCOMPARE(w.form->StatusPanelText(1), QString());
        for (QMenu* m : {w.menu("Msearch"), w.menu("Mbrowse"), w.menu("Meditmenu")})
            QVERIFY2(!menuEnabled(m), qPrintable(m->objectName()));
        for (QAction* a : {w.action("Mclose"), w.action("TB_close"), w.action("TB_filter"),
                           w.action("TB_findprev"), w.action("TB_find"), w.action("TB_findnext")})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        for (QMenu* m : {w.menu("Mfile"), w.menu("Valkostir1"), w.menu("Mhelp")})
            QVERIFY2(menuEnabled(m), qPrintable(m->objectName()));
        for (QAction* a : {w.action("Mopen"), w.action("TB_open"), w.action("TB_font"),
                           w.action("TB_edit"), w.action("Mquit")})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        for (int b = 0; b < torvek::app::TDBAdvNavigator::ButtonCount; ++b)
            QVERIFY(!w.navigator()->ButtonOf(torvek::app::TDBAdvNavigator::Button(b))->isEnabled());
    }

    // The filter dialog is reset at the first show, before the table named on the command
    // line is opened, and again by that open: it offers that table's fields.
    void firstShowResetsFilterDialogToTheTable() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        QCOMPARE(w.filterForm()->CB_field1->count(), 8);
        QCOMPARE(w.filterForm()->CB_field2->itemText(1), QStringLiteral("NAFN"));
        // The list is filled but no field is chosen yet: 8 entries, and the current text is empty.
        QCOMPARE(w.filterForm()->CB_field1->currentText(), QString());
    }

    // The window's designed client area and minimum size.
    void designedSize() {
        Window w;
        QVERIFY(w.show());
        QCOMPARE(w.form->width(), 729);
        // The menu bar lies inside the form and its height varies with style and font, so it is
        // taken off: a bar of 22 would make the form 356 high.
        QCOMPARE(w.form->height() - w.form->menuBar()->height(), 334);
        QCOMPARE(w.form->minimumSize(), QSize(400, 200));
    }
};

// With Q_OBJECT in a .cpp file, the moc output must be included after the class, or linking fails.
QTEST_MAIN(StartupTest)
#include "startup.moc"
