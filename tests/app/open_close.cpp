// Opening and closing a table: the Open command, OpenTable's set-up of the window, its
// failure report, and the Close command.
#include <QHeaderView>
#include <QProcess>

#include "AppTestSupport.h"
#include "app/settings/RecentList.h"

using namespace apptest;

namespace {
// The titles are read from the grid, not from the table, so comparing the list checks the names,
// number and order of the columns as the user sees them.
QStringList titles(TForm1& f) {
    QStringList out;
    for (int i = 0; i < grid(f)->ColumnCount(); ++i) out << grid(f)->ColumnTitle(i);
    return out;
}
QStringList rightAlignedTitles(TForm1& f) {
    QStringList out;
    for (int i = 0; i < grid(f)->ColumnCount(); ++i) {
        // A header that gives no alignment converts to empty flags here, and so counts as not
        // right-aligned.
        const auto a = grid(f)
                           ->Model()
                           ->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole)
                           .value<Qt::Alignment>();
        // The flag is masked rather than compared, because an alignment may also carry a vertical
        // part: AlignRight with AlignVCenter still counts.
        if (a & Qt::AlignRight) out << grid(f)->ColumnTitle(i);
    }
    return out;
}
// The trailing space matters: the tests append the path directly, then the line with "Orsök:
// Table1: ", and compare only the start of the message, since the reason after it is not fixed
// here.
const QString kFailurePrefix = QStringLiteral("Ekki var unnt að opna töfluna ");
}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Every test builds its own Window, so no open table or queued dialog
// answer passes from one to the next.
class OpenCloseTest : public QObject {
    Q_OBJECT
  private slots:
    void openSetsUpTheWindow_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("rightAligned");
        QTest::addColumn<int>("records");

        QTest::newRow("dBASE, Icelandic text")
            << table("icelandic/folk850.dbf")
            << QStringList{"KT", "NAFN", "HEIMILI", "POSTNR", "STADUR", "FAEDD", "LAUN", "VIRKUR"}
            << QStringList{"POSTNR", "LAUN"} << 300;
        QTest::newRow("dBASE with memo, logical and date")
            << table("dbase/dans-dbase3plus/cars.dbf")
            << QStringList{"NAME", "YEAR", "SEDAN", "PROD_DATE", "CC", "DESCR"}
            << QStringList{"YEAR", "CC"} << 3;
        QTest::newRow("Paradox 7, number, money and date")
            << table("paradox/paradoxdriver-db/ORDERS.DB")
            << QStringList{"Order No", "Customer No",    "Sale Date",   "Ship Date",
                           "Ship VIA", "Total Invoice",  "Amount Paid", "Balance Due",
                           "Terms",    "Payment Method", "Month"}
            << QStringList{"Order No", "Customer No", "Total Invoice", "Amount Paid", "Balance Due"}
            << 224;
        // An autoincrement column is not among the right-aligned title types.
        QTest::newRow("Paradox, autoincrement and long integer")
            << table("paradox/paradoxdriver-fields/long.db") << QStringList{"Id", "LONG"}
            << QStringList{"LONG"} << 3;
        QTest::newRow("Paradox, BCD")
            << table("paradox/paradoxdriver-fields/bcd.db") << QStringList{"A", "B", "C"}
            << QStringList{"A", "B", "C"} << 3;
    }

    // Calls OpenTable directly, without the dialog, and then checks the parts of the window that
    // depend on an open table. closeResetsTheWindow checks many of the same parts in their closed
    // state, so a change to one list of controls usually concerns the other.
    void openSetsUpTheWindow() {
        QFETCH(QString, path);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, rightAligned);
        QFETCH(int, records);

        Window w;
        QVERIFY(w.show());
        // A widget reports focus only in the active window, so without this the hasFocus() check
        // below would fail.
        QVERIFY(w.activate());
        w.form->OpenTable(path);

        // Checked first, so that a failed open shows its own message instead of a puzzling
        // mismatch further down.
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QVERIFY(w.t1().Active());
        QVERIFY(w.form->ShadowTable().Active());
        QCOMPARE(QString::fromStdString(w.form->ShadowTable().TableName()), path);
        QCOMPARE(w.form->windowTitle(), "Torvek - " + path);
        QCOMPARE(titles(*w.form), columns);
        QCOMPARE(rightAlignedTitles(*w.form), rightAligned);
        QCOMPARE(w.grid()->RowCount(), records);
        QVERIFY(w.grid()->isVisible());
        QVERIFY(w.grid()->ReadOnly());
        QVERIFY(w.grid()->hasFocus());
        for (QAction* a : {w.action("TB_close"), w.action("TB_find"), w.action("TB_findnext"),
                           w.action("TB_findprev"), w.action("TB_filter"), w.action("Mclose")})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        for (QMenu* m : {w.menu("Mbrowse"), w.menu("Msearch"), w.menu("Meditmenu")})
            QVERIFY2(menuEnabled(m), qPrintable(m->objectName()));
        QVERIFY(!w.action("Medit")->isChecked());
        QVERIFY(w.action("TB_edit")->isEnabled());
        QVERIFY(!w.action("TB_edit")->isChecked());
        QCOMPARE(w.filterForm()->CB_field2->count(), columns.size());
        // Index size() - 1 is the last item: with the 8 columns of folk850.dbf, item 7 has to be
        // VIRKUR, so the last column must also come last in the box.
        QCOMPARE(w.filterForm()->CB_field1->itemText(columns.size() - 1), columns.back());
        QCOMPARE(w.recentList()->Items(), QStringList{path});
        // The text starts with a space, and record 1 means that the cursor stands on the first
        // record: " Færsla 1 af 300" for the first row.
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 1 af %1").arg(records));
    }

    // A table larger than one read shows its first records at once; the status bar does
    // not guess the count, and shows it once the window has read the table while idle.
    void aLargeTableShowsItsCountOnceRead() {
        // The folder is declared before the Window and so destroyed after it; the file is not
        // deleted while the window still exists.
        QTemporaryDir dir;
        const QString path = dir.filePath("long.dbf");
        const QString gen = QStringLiteral(TORVEK_TABLES_DIR "/../tools/gen_dbf.py");
        constexpr int kRecords = 120'000;  // every 997th generated record is deleted
        // Integer division: 120,000 / 997 gives 120 deleted records, which leaves 119,880 that the
        // window has to count.
        constexpr int kLive = kRecords - kRecords / 997;
        QProcess p;
        p.start("/usr/bin/python3", {gen, path, QString::number(kRecords), "cp850"});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        Window w;
        QVERIFY(w.show());
        w.form->OpenTable(path);
        QVERIFY(w.t1().Active());
        // These two checks must follow the open directly. Event processing in between could let
        // the window go on reading, and the count might already be final.
        QVERIFY(!w.t1().RecordCountFinal());
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 1 af …"));
        // QTRY_COMPARE runs the event loop while it polls, which gives the window the idle time it
        // needs to read on. A plain QCOMPARE would still see the ellipsis.
        QTRY_COMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 1 af %1").arg(kLive));
        QVERIFY(w.t1().RecordCountFinal());
        QCOMPARE(w.t1().ViewCount(), kLive);
        QCOMPARE(w.grid()->RowCount(), kLive);  // the grid's rows follow the exact count
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
    }

    // Paths carry Icelandic letters as often as the tables do.
    void pathWithIcelandicLetters() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Þjóðskrá")));
        const QString path = dir.filePath(QStringLiteral("Þjóðskrá/fólk.dbf"));
        QVERIFY(QFile::copy(table("icelandic/folk850.dbf"), path));
        Window w({path});
        QVERIFY(w.show());
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QVERIFY(w.t1().Active());
        QCOMPARE(w.form->windowTitle(), "Torvek - " + path);
        QCOMPARE(w.recentList()->Items(), QStringList{path});
        // The added letter gives a file name that does not exist, so the open fails and the
        // message has to repeat the non-ASCII path unchanged.
        w.form->OpenTable(path + QStringLiteral("ð"));
        QCOMPARE(w.errors().size(), 1);
        QVERIFY2(w.errors().front().startsWith(kFailurePrefix + path +
                                               QStringLiteral("ð\n\rOrsök: Table1: ")),
                 qPrintable(w.errors().front()));
    }

    void openDialogRequest() {
        Window w;
        QVERIFY(w.show());
        const QString path = table("icelandic/folk850.dbf");
        // The answer is queued before the trigger, because the command asks for the file name
        // while trigger() is still running.
        w.dialogs.answerOpenFile(path);
        w.action("Mopen")->trigger();
        const auto calls = w.dialogs.callsOf(Kind::OpenFile);
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls[0].text, QStringLiteral("Veldu töflu til að skoða/breyta"));
        QCOMPARE(calls[0].detail, QStringLiteral("Paradox töflur (*.db);;Dbase töflur (*.dbf);;"
                                                 "Allar skrár (*.*)"));
        // Filter 0 is the Paradox one, yet the answer is a .dbf file: the preselected filter does
        // not limit what can be opened.
        QCOMPARE(calls[0].selectedFilter, 0);
        QVERIFY(w.t1().Active());
        QCOMPARE(w.form->windowTitle(), "Torvek - " + path);
    }

    void cancellingTheOpenDialogChangesNothing() {
        const QString path = table("icelandic/folk850.dbf");
        Window w({path});
        QVERIFY(w.show());
        w.dialogs.answerOpenFile(std::nullopt);
        w.action("TB_open")->trigger();
        QCOMPARE(w.dialogs.calls().size(), size_t(1));
        QVERIFY(w.t1().Active());
        QCOMPARE(w.form->windowTitle(), "Torvek - " + path);
    }

    void secondOpenReplacesTheFirst() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        // Moves off the first record, so that the ViewIndex() check below proves the new table
        // starts at its top instead of keeping an old position.
        w.t1().Last();
        w.form->OpenTable(table("dbase/dans-dbase3plus/cars.dbf"));
        QVERIFY(w.errors().isEmpty());
        QCOMPARE(titles(*w.form),
                 (QStringList{"NAME", "YEAR", "SEDAN", "PROD_DATE", "CC", "DESCR"}));
        QCOMPARE(w.t1().RecordCount(), 3);
        QCOMPARE(w.form->ShadowTable().RecordCount(), 3);
        QCOMPARE(w.t1().ViewIndex(), 0);
        // Six and not fourteen: the names of the first table's 8 fields must be replaced, not
        // added to.
        QCOMPARE(w.filterForm()->CB_field1->count(), 6);
        QCOMPARE(w.form->windowTitle(), "Torvek - " + table("dbase/dans-dbase3plus/cars.dbf"));
    }

    // A filter on a field of the first table must not follow the user to a table that
    // has no such field.
    void openClearsTheFilterOfTheTableBefore() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        w.t1().SetFilter(u"[NAFN] = 'Jón*'");
        w.t1().SetFiltered(true);
        // Makes sure the filter was in effect on the 300 records; without that the checks below
        // would prove little.
        QVERIFY(w.t1().RecordCount() < 300);
        w.form->OpenTable(table("dbase/dans-dbase3plus/cars.dbf"));
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QVERIFY(w.t1().Active());
        // Both the switch and the text must go. With the text left behind, the next
        // SetFiltered(true) would apply a condition on NAFN to a table without that field.
        QVERIFY(!w.t1().Filtered());
        QVERIFY(w.t1().Filter().empty());
        QCOMPARE(w.t1().RecordCount(), 3);
        QCOMPARE(w.form->StatusPanelText(1), QString());
    }

    void failedOpenIsReported_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("tableOpenBefore");
        QTest::newRow("text file named .db") << "garbage" << false;
        QTest::newRow("missing file") << "missing" << false;
        QTest::newRow("text file named .dbf, table open before") << "garbage-dbf" << true;
    }

    // The choice for a table that cannot be opened: the window is left as after Close,
    // and the path does not go into the recent list.
    void failedOpenIsReported() {
        QFETCH(QString, kind);
        QFETCH(bool, tableOpenBefore);
        QTemporaryDir dir;
        QString path = dir.filePath(kind == "garbage-dbf" ? "junk.dbf" : "junk.db");
        if (kind != "missing") {
            // The QFile lives only in this block, so its destructor has flushed and closed the
            // file before OpenTable reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not a table at all\n");
        }
        Window w(tableOpenBefore ? QStringList{table("icelandic/folk850.dbf")} : QStringList{});
        QVERIFY(w.show());
        w.form->OpenTable(path);

        QCOMPARE(w.errors().size(), 1);
        const QString msg = w.errors().front();
        QVERIFY2(msg.startsWith(kFailurePrefix + path + "\n\rOrsök: Table1: "), qPrintable(msg));
        // Requires some text after "Table1: "; a message that gives no reason would pass the
        // startsWith check alone.
        QVERIFY(msg.size() > (kFailurePrefix + path + "\n\rOrsök: Table1: ").size());
        // In the row with a table open before, this shows that the old table is not kept or
        // reopened when the new one fails.
        QVERIFY(!w.t1().Active());
        QVERIFY(!w.form->ShadowTable().Active());
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Torvek"));
        QVERIFY(!w.grid()->isVisible());
        QVERIFY(!w.action("Mclose")->isEnabled());
        QVERIFY(!menuEnabled(w.menu("Mbrowse")));
        QVERIFY(!menuEnabled(w.menu("Meditmenu")));
        // Only the absence of the failed path is checked, since in the third row the earlier table
        // may rightly be in the list.
        QVERIFY(!w.recentList()->Items().contains(path));
        QCOMPARE(w.form->StatusPanelText(0), QString());
    }

    void passwordIsAskedThroughTheDialogs_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("no password given") << false;
        QTest::newRow("a wrong password") << true;
    }

    // Both rows end alike: one question, one failure report and no open table. A wrong password is
    // not followed by a second question.
    void passwordIsAskedThroughTheDialogs() {
        QFETCH(bool, answer);
        const QString path = table("paradox/paradoxdriver-encrypt/encrypted.db");
        Window w;
        QVERIFY(w.show());
        w.dialogs.answerPassword(answer ? std::optional<QString>("not the password")
                                        : std::optional<QString>());
        w.form->OpenTable(path);
        const auto asked = w.dialogs.callsOf(Kind::Password);
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].text, QStringLiteral("Enter password"));
        QVERIFY(asked[0].detail.contains(path));
        QCOMPARE(w.errors().size(), 1);
        QVERIFY2(w.errors().front().startsWith(kFailurePrefix + path + "\n\rOrsök: Table1: "),
                 qPrintable(w.errors().front()));
        QVERIFY(!w.t1().Active());
    }

    void closeResetsTheWindow() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        // Editing is switched on first, so that the unchecked state after the close is a change
        // made by it and not the state the window opened with.
        w.action("Medit")->trigger();
        QVERIFY(w.action("Medit")->isChecked());
        QVERIFY(w.action("TB_edit")->isChecked());
        w.action("Mclose")->trigger();

        QVERIFY(!w.t1().Active());
        QVERIFY(!w.form->ShadowTable().Active());
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Torvek"));
        QVERIFY(!w.grid()->isVisible());
        for (QAction* a : {w.action("TB_close"), w.action("TB_find"), w.action("TB_findnext"),
                           w.action("TB_findprev"), w.action("TB_filter"), w.action("Mclose")})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        for (QMenu* m : {w.menu("Mbrowse"), w.menu("Msearch"), w.menu("Meditmenu")})
            QVERIFY2(!menuEnabled(m), qPrintable(m->objectName()));
        QVERIFY(!w.action("Medit")->isChecked());
        QVERIFY(!w.action("TB_edit")->isChecked());
        QCOMPARE(w.form->StatusPanelText(0), QString());
        QCOMPARE(w.form->StatusPanelText(1), QString());
        QVERIFY(w.dialogs.calls().empty());
    }

    void closeWithoutATableOnlyResetsTheControls() {
        Window w;
        QVERIFY(w.show());
        w.form->McloseClick();
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Torvek"));
        QVERIFY(!w.grid()->isVisible());
        QVERIFY(!w.t1().Active());
        QVERIFY(w.dialogs.calls().empty());
    }

    void recentEntryReopensItsTable() {
        const QString a = table("icelandic/folk850.dbf");
        const QString b = table("dbase/dans-dbase3plus/cars.dbf");
        Window w({a});
        QVERIFY(w.show());
        w.form->OpenTable(b);
        QCOMPARE(w.recentList()->Items(), (QStringList{b, a}));
        // The entries sit in the File menu directly before "Hreinsa listann".
        const QList<QAction*> items = w.menu("Mfile")->actions();
        const int clear = items.indexOf(w.action("Mclear"));
        QCOMPARE(items.at(clear - 2)->text(), b);
        QCOMPARE(items.at(clear - 1)->text(), a);
        QVERIFY(items.at(clear - 3)->isSeparator());
        items.at(clear - 1)->trigger();
        // Runs the deletions that deleteLater() has queued. The items list was copied before the
        // trigger and may hold deleted actions from here on, so it must not be used again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(w.form->windowTitle(), "Torvek - " + a);
        QCOMPARE(w.recentList()->Items(), (QStringList{a, b}));
    }
};

QTEST_MAIN(OpenCloseTest)
#include "open_close.moc"
