// Commands and their guards: the allow-changes option, the refusals of the editing
// commands, ditto's first-record rule, and main-menu shortcuts that belong to the menu.
#include "AppTestSupport.h"

using namespace apptest;

namespace {
const QString kNotAllowed = QStringLiteral("Breytingar eru ekki leyfðar á töflunni núna!");

// Counts key presses of one key that reach a widget.
class KeyCounter : public QObject {
  public:
    KeyCounter(QWidget* w, int key) : key_(key) { w->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == key_) ++count;
        return false;
    }

  private:
    int key_;
};
}  // namespace

class CommandsTest : public QObject {
    Q_OBJECT
  private slots:
    void editingCommandsRefuseWhileChangesAreNotAllowed_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("readOnlyRun");
        for (const char* c : {"Minsert", "Mappend", "Mdelete", "PMinsert", "PMadd", "PMdelete"}) {
            QTest::newRow(c) << c << false;
            QTest::newRow(qPrintable(QString(c) + ", /R, changes allowed")) << c << true;
        }
    }

    void editingCommandsRefuseWhileChangesAreNotAllowed() {
        QFETCH(QString, command);
        QFETCH(bool, readOnlyRun);
        QStringList args{table("icelandic/folk850.dbf")};
        if (readOnlyRun) args << "/R";
        Window w(args);
        QVERIFY(w.show());
        w.action("Mnext")->trigger();
        // In a run with /R the option can still be switched on through the menu; the
        // commands stay refused all the same.
        if (readOnlyRun) w.action("Medit")->trigger();
        QCOMPARE(w.action("Medit")->isChecked(), readOnlyRun);
        w.action(command)->trigger();
        QCOMPARE(w.errors(), QStringList{kNotAllowed});
        QCOMPARE(w.t1().ViewIndex(), 1);
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(w.t1().RecordCount(), 300);
    }

    void allowChangesToggle_data() {
        QTest::addColumn<bool>("tableOpen");
        QTest::addColumn<int>("toggles");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("gridReadOnly");
        QTest::newRow("open, once") << true << 1 << true << false;
        QTest::newRow("open, twice") << true << 2 << false << true;
        QTest::newRow("open, three times") << true << 3 << true << false;
        // Before any table the grid is writable with the option off, so the first
        // toggle makes the grid read-only and leaves the option off.
        QTest::newRow("no table yet, once") << false << 1 << false << true;
        QTest::newRow("no table yet, twice") << false << 2 << true << false;
    }

    void allowChangesToggle() {
        QFETCH(bool, tableOpen);
        QFETCH(int, toggles);
        QFETCH(bool, checked);
        QFETCH(bool, gridReadOnly);
        Window w(tableOpen ? QStringList{table("icelandic/folk850.dbf")} : QStringList{});
        QVERIFY(w.show());
        for (int i = 0; i < toggles; ++i)
            (i % 2 ? w.action("TB_edit") : w.action("Medit"))->trigger();
        QCOMPARE(w.action("Medit")->isChecked(), checked);
        QCOMPARE(w.action("TB_edit")->isChecked(), checked);
        QCOMPARE(w.grid()->ReadOnly(), gridReadOnly);
        QVERIFY(w.dialogs.calls().empty());
    }

    void openSwitchesChangesOff() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        w.action("Medit")->trigger();
        QVERIFY(!w.grid()->ReadOnly());
        w.form->OpenTable(table("dbase/dans-dbase3plus/cars.dbf"));
        QVERIFY(!w.action("Medit")->isChecked());
        QVERIFY(!w.action("TB_edit")->isChecked());
        QVERIFY(w.grid()->ReadOnly());
    }

    void dittoOnTheFirstRecord() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        w.action("Mditto")->trigger();  // option off: nothing at all
        QVERIFY(w.dialogs.calls().empty());
        w.action("Medit")->trigger();
        w.action("Mditto")->trigger();
        QCOMPARE(w.errors(), QStringList{"Dittó er ekki leyft í fyrstu færslu!"});
        QCOMPARE(w.t1().State(), dsBrowse);
    }

    // Ditto reads the record before through the shadow cursor; a table the engine will
    // not change then refuses the edit with the engine's own message.
    void dittoReadsTheRecordBefore() {
        Window w({readOnlyTable()});
        QVERIFY(w.show());
        w.action("Medit")->trigger();
        for (int i = 0; i < 4; ++i) w.action("Mnext")->trigger();
        w.action("Mditto")->trigger();
        QCOMPARE(w.form->ShadowTable().ViewIndex(), 3);
        QCOMPARE(w.errors().size(), 1);
        QVERIFY2(w.errors().front().startsWith("Table1: "), qPrintable(w.errors().front()));
        QCOMPARE(w.t1().State(), dsBrowse);
    }

    void menuShortcuts_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<bool>("stillOpen");
        QTest::addColumn<bool>("editChecked");
        const QString t = table("icelandic/folk850.dbf");
        const int ctrl = int(Qt::ControlModifier), none = int(Qt::NoModifier);
        // The Edit menu is on, so its items answer, and refuse while changes are off.
        QTest::newRow("Ctrl+Ins") << QStringList{t} << int(Qt::Key_Insert) << ctrl
                                  << QStringList{kNotAllowed} << true << false;
        QTest::newRow("Ctrl+Del") << QStringList{t} << int(Qt::Key_Delete) << ctrl
                                  << QStringList{kNotAllowed} << true << false;
        QTest::newRow("F2, nothing pending")
            << QStringList{t} << int(Qt::Key_F2) << none << QStringList{} << true << false;
        // With /R the Edit menu is off: its keys do nothing at all.
        for (auto [name, key, mods] : {std::tuple{"/R: Ctrl+Ins", int(Qt::Key_Insert), ctrl},
                                       std::tuple{"/R: Ctrl+Del", int(Qt::Key_Delete), ctrl},
                                       std::tuple{"/R: F2", int(Qt::Key_F2), none},
                                       std::tuple{"/R: Ctrl+D", int(Qt::Key_D), ctrl}})
            QTest::newRow(name) << QStringList{t, "/R"} << key << mods << QStringList{} << true
                                << false;
        QTest::newRow("no table: Ctrl+Del")
            << QStringList{} << int(Qt::Key_Delete) << ctrl << QStringList{} << false << false;
        QTest::newRow("Ctrl+W closes")
            << QStringList{t} << int(Qt::Key_W) << ctrl << QStringList{} << false << false;
        QTest::newRow("F9 allows changes")
            << QStringList{t} << int(Qt::Key_F9) << none << QStringList{} << true << true;
        QTest::newRow("/R: F9 still works")
            << QStringList{t, "/R"} << int(Qt::Key_F9) << none << QStringList{} << true << true;
    }

    // Keys of main-menu items are the menu's, never the grid's.
    void menuShortcuts() {
        QFETCH(QStringList, args);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, errors);
        QFETCH(bool, stillOpen);
        QFETCH(bool, editChecked);
        Window w(args);
        QVERIFY(w.show());
        QVERIFY(w.activate());
        w.grid()->setFocus();
        KeyCounter reached(w.grid(), key);
        QTest::keyClick(w.grid(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(reached.count, 0);
        QCOMPARE(w.errors(), errors);
        QCOMPARE(w.t1().Active(), stillOpen);
        QCOMPARE(w.action("Medit")->isChecked(), editChecked);
        if (stillOpen) {
            QCOMPARE(w.t1().State(), dsBrowse);
            QCOMPARE(w.t1().RecordCount(), 300);
        }
    }

    // Keys that are no menu item's go to the grid as usual.
    void otherKeysReachTheGrid() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        w.grid()->setFocus();
        KeyCounter reached(w.grid(), Qt::Key_Down);
        QTest::keyClick(w.grid(), Qt::Key_Down);
        QCOMPARE(reached.count, 1);
        QCOMPARE(w.t1().ViewIndex(), 1);
    }
};

QTEST_MAIN(CommandsTest)
#include "commands.moc"
