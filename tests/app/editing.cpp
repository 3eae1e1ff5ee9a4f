// Editing through the window on a copy of a real table: typing into the grid, inserting,
// appending, ditto, deleting with its warnings, and the question before closing with a
// change pending. Every check of the result reads the table file again.
#include "AppTestSupport.h"
#include "engine/cursor/TField.h"

using namespace apptest;
using torvek::app::TDBAdvNavigator;
using torvek::app::TDBGrid;

namespace {
// The window's own refusal; the engine refuses with a different text, which the /R tests tell
// apart from this one.
const QString kNotAllowed = QStringLiteral("Breytingar eru ekki leyfðar á töflunni núna!");

}  // namespace

// Records, rows and columns count from 0 here, while the status bar counts from 1: record 4 is
// "Færsla 5 af 300". In the default table column 1 is NAFN and column 2 is HEIMILI.
class EditingTest : public QObject {
    Q_OBJECT
  private slots:
    void typingIntoACellChangesTheRecord() {
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        // F9 switches the option to allow changes, as Medit does; until then the grid is
        // read-only.
        QTest::keyClick(w.grid(), Qt::Key_F9);
        QVERIFY(!w.grid()->ReadOnly());
        for (int i = 0; i < 4; ++i) QTest::keyClick(w.grid(), Qt::Key_Down);
        w.grid()->SetSelectedIndex(1);
        typeText(QStringLiteral("Þórður Ævarsson"));
        QVERIFY(w.grid()->Editing());
        // Typing the first letter is enough to put the record into edit state; nothing has been
        // asked of the cursor directly.
        QCOMPARE(w.t1().State(), dsEdit);
        // The cell editor hands its text over on Enter, once the key has been handled.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The editor closes only after the key event has been handled, so the cell text must not
        // be compared before this wait ends.
        QTRY_VERIFY(!w.grid()->Editing());
        QCOMPARE(w.grid()->CellText(4, 1), QStringLiteral("Þórður Ævarsson"));
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 5 af 300"));
        // F2 posts the record. Enter only moved the text from the editor into the record, so the
        // file is compared after this key.
        QTest::keyClick(w.grid(), Qt::Key_F2);
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(fileText(w.path, 4, u"NAFN"), QStringLiteral("Þórður Ævarsson"));
        // The neighbouring record must still match what the grid shows for it, which would fail if
        // the write had landed one record too early.
        QCOMPARE(fileText(w.path, 3, u"NAFN"), w.grid()->CellText(3, 1));
    }

    void insertShowsTheNewRecord() {
        Editable w;
        QVERIFY(w.show());
        REQUIRE_WRITABLE(w);
        w.action("Medit")->trigger();
        w.action("Mnext")->trigger();
        w.action("Mnext")->trigger();
        w.action("Minsert")->trigger();
        QCOMPARE(w.t1().State(), dsInsert);
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Ný færsla"));
        // The grid counts the unposted record as a row: 300 stored and one new. It takes row 2,
        // where the cursor stood, and pushes the later rows down.
        QCOMPARE(w.grid()->RowCount(), 301);
        QCOMPARE(w.grid()->CurrentRow(), 2);
        // The shadow cursor waits on the record before the insertion point.
        QCOMPARE(w.form->ShadowTable().ViewIndex(), 1);
        w.action("Mcancel")->trigger();
        QCOMPARE(w.grid()->RowCount(), 300);
        // Cancelling drops the new record before anything is written, so the grid and the file
        // agree on 300 again.
        QCOMPARE(fileCount(w.path), 300);
        QVERIFY(w.errors().isEmpty());
    }

    void appendThenDittoCopiesTheLastRecord() {
        Editable w;
        QVERIFY(w.show());
        REQUIRE_WRITABLE(w);
        // Read before the append, while record 299 is still the last one, so that it can be
        // compared with the new record 300 afterwards.
        const QString lastName = fileText(w.path, 299, u"NAFN");
        w.action("Medit")->trigger();
        w.grid()->SetSelectedIndex(1);
        w.action("Mappend")->trigger();
        QCOMPARE(w.t1().State(), dsInsert);
        // Ditto takes its value from the record the shadow cursor stands on. For an appended
        // record that is the last stored one.
        QCOMPARE(w.form->ShadowTable().ViewIndex(), 299);
        w.action("Mditto")->trigger();
        w.action("Mpost")->trigger();
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(fileCount(w.path), 301);
        QCOMPARE(fileText(w.path, 300, u"NAFN"), lastName);
    }

    void dittoCopiesFromTheRecordBefore() {
        Editable w;
        QVERIFY(w.show());
        REQUIRE_WRITABLE(w);
        const QString before = fileText(w.path, 3, u"HEIMILI");
        w.action("Medit")->trigger();
        // Four steps from record 0 lead to record 4, so the record before it is 3, whose HEIMILI
        // was read above.
        for (int i = 0; i < 4; ++i) w.action("Mnext")->trigger();
        w.grid()->SetSelectedIndex(2);
        w.action("Mditto")->trigger();
        // Ditto puts the record into edit state by itself; the test never asked for it.
        QCOMPARE(w.t1().State(), dsEdit);
        QCOMPARE(w.grid()->CellText(4, 2), before);
        w.action("Mpost")->trigger();
        QCOMPARE(fileText(w.path, 4, u"HEIMILI"), before);
    }

    void deleting_data() {
        QTest::addColumn<bool>("warn");
        QTest::addColumn<bool>("fromNavigator");
        QTest::addColumn<QList<bool>>("answers");  // navigator's OK, then the warning's Yes
        QTest::addColumn<bool>("deleted");
        QTest::newRow("menu, warning, yes") << true << false << QList<bool>{true} << true;
        QTest::newRow("menu, warning, no") << true << false << QList<bool>{false} << false;
        QTest::newRow("menu, no warning") << false << false << QList<bool>{} << true;
        QTest::newRow("navigator, both yes") << true << true << QList<bool>{true, true} << true;
        QTest::newRow("navigator, ok, then no")
            << true << true << QList<bool>{true, false} << false;
        // Cancelling the navigator's question ends the matter, so there is no second answer: the
        // warning must not appear at all.
        QTest::newRow("navigator, cancel") << true << true << QList<bool>{false} << false;
        QTest::newRow("navigator, no warning") << false << true << QList<bool>{true} << true;
    }

    void deleting() {
        QFETCH(bool, warn);
        QFETCH(bool, fromNavigator);
        QFETCH(QList<bool>, answers);
        QFETCH(bool, deleted);
        Editable w;
        QVERIFY(w.show());
        REQUIRE_WRITABLE(w);
        // Identifies the record about to be deleted. Once it is gone, position 1 holds the record
        // that followed it, and the comparison below turns false.
        const QString second = fileText(w.path, 1, u"KT");
        w.action("Medit")->trigger();
        // The warning is on from the start, so triggering the item once turns it off.
        if (!warn) w.action("Mdelwarn")->trigger();
        w.action("Mnext")->trigger();
        int k = 0;
        // Answers are handed out in the order the questions come. With {true, false} from the
        // navigator, OK gets true and k becomes 1, then the warning gets false. With {false}, k is
        // already 1 and equals the size, so no answer is set for the warning.
        if (fromNavigator) w.dialogs.answerOkCancel(answers.value(k++));
        if (warn && k < answers.size()) w.dialogs.answerYesNo(answers.value(k++));
        if (fromNavigator)
            w.navigator()->Click(TDBAdvNavigator::BtnDelete);
        else
            w.action("Mdelete")->trigger();
        // Together these two checks fix the number of questions: none came without a scripted
        // answer, and no scripted answer was left over.
        QCOMPARE(w.dialogs.unscripted(), 0);
        QCOMPARE(w.dialogs.unusedAnswers(), 0);
        QVERIFY(w.errors().isEmpty());
        QCOMPARE(fileCount(w.path), deleted ? 299 : 300);
        // Both sides are booleans: the old record must still be at position 1 exactly when nothing
        // was deleted.
        QCOMPARE(fileText(w.path, 1, u"KT") == second, !deleted);
        if (fromNavigator) {
            QCOMPARE(w.dialogs.messagesOf(Kind::ConfirmOkCancel), QStringList{"Delete record?"});
        }
        // From the menu the warning is the first question; from the navigator it follows only an
        // OK. The list is looked into only for the navigator, whose rows all have an answer, so
        // front() never meets an empty list.
        if (warn && (!fromNavigator || answers.front())) {
            QCOMPARE(w.dialogs.messagesOf(Kind::WarningYesNo),
                     QStringList{"Viltu örugglega eyða þessari færslu?"});
        }
    }

    // A run with /R changes nothing even after the Options menu allowed changes: typing,
    // the Insert key, moving down past the last row and the navigator are all refused with
    // the read-only message, once for each attempt.
    void aRunWithRChangesNothingOnAnyPath_data() {
        QTest::addColumn<QString>("how");
        for (const char* how :
             {"typing", "Insert key", "down past the end", "navigator insert", "navigator edit"})
            QTest::newRow(how) << how;
    }

    void aRunWithRChangesNothingOnAnyPath() {
        QFETCH(QString, how);
        Editable w({"/R"});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        // The option does switch on and the grid does become writable, so the refusals below come
        // from the cursor underneath and not from the grid.
        QTest::keyClick(w.grid(), Qt::Key_F9);
        QVERIFY(w.action("Medit")->isChecked());
        QVERIFY(!w.grid()->ReadOnly());
        const QString before = fileText(w.path, 0, u"NAFN");
        w.grid()->SetSelectedIndex(1);
        if (how == "typing") {
            // A single letter is a single attempt, which matters because exactly one message is
            // expected.
            typeText(QStringLiteral("Þ"));
            QVERIFY(!w.grid()->Editing());
        } else if (how == "Insert key") {
            QTest::keyClick(w.grid(), Qt::Key_Insert);
        } else if (how == "down past the end") {
            // Down on the last row would otherwise append a record, so the cursor is first put
            // there.
            w.t1().Last();
            QTest::keyClick(w.grid(), Qt::Key_Down);
        } else if (how == "navigator insert") {
            w.navigator()->Click(TDBAdvNavigator::BtnInsert);
        } else {
            w.navigator()->Click(TDBAdvNavigator::BtnEdit);
        }
        // Shared by all five ways: no edit or insert was started, and one message from the engine,
        // opening with the cursor's name, was shown.
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(w.errors(), QStringList{QStringLiteral(
                                 "Table1: Cannot modify a read-only dataset (the program was "
                                 "started with /R: no table is changed in this run)")});
        w.form->close();
        // Nothing is pending after a refused change, so closing must not ask whether to abandon
        // one.
        QCOMPARE(w.dialogs.messagesOf(Kind::WarningYesNo), QStringList{});
        QCOMPARE(fileCount(w.path), 300);
        QCOMPARE(fileText(w.path, 0, u"NAFN"), before);
    }

    // In a run with /R the navigator's delete passes its own question and is then
    // refused without a word.
    void navigatorDeleteIsSilentlyRefusedWithR() {
        Editable w({"/R"});
        QVERIFY(w.show());
        REQUIRE_WRITABLE(w);
        w.dialogs.answerOkCancel(true);
        w.navigator()->Click(TDBAdvNavigator::BtnDelete);
        QCOMPARE(w.dialogs.messagesOf(Kind::ConfirmOkCancel), QStringList{"Delete record?"});
        // The question was answered with OK, yet there is neither an error nor a deletion; the
        // unchanged count below is the only sign of the refusal.
        QVERIFY(w.errors().isEmpty());
        QCOMPARE(fileCount(w.path), 300);
        // The popup menu's delete takes another path, which does report its refusal, with the
        // window's message and not the engine's.
        w.action("PMdelete")->trigger();
        QCOMPARE(w.errors(), QStringList{kNotAllowed});
    }

    void closingWithAPendingChange_data() {
        QTest::addColumn<bool>("abandon");
        QTest::newRow("yes: abandon and close") << true;
        QTest::newRow("no: stay") << false;
    }

    void closingWithAPendingChange() {
        QFETCH(bool, abandon);
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        const QString original = fileText(w.path, 0, u"NAFN");
        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.grid()->SetSelectedIndex(1);
        // No Enter follows, so the cell editor is still open with the text when the window is
        // closed.
        typeText(QStringLiteral("Ný"));
        w.dialogs.answerYesNo(abandon);
        // close() returns false when the window declines to close, so its result must equal the
        // answer: yes closes, no stays.
        QCOMPARE(w.form->close(), abandon);
        QCOMPARE(w.dialogs.messagesOf(Kind::WarningYesNo),
                 QStringList{"Viltu hætta við breytingu á færslunni?"});
        QCOMPARE(w.form->isVisible(), !abandon);
        if (!abandon) QCOMPARE(w.t1().State(), dsEdit);
        // Holds for both answers, since neither abandoning the change nor staying on the record
        // posts anything.
        QCOMPARE(fileText(w.path, 0, u"NAFN"), original);
    }

    // Closing the table, opening another one or reading it again with another code page,
    // with the record's change not yet posted, asks the question quitting asks. No leaves the
    // window on the record, the change still in it; yes drops the change and goes on.
    void leavingTheTableWithAPendingChange_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("abandon");
        for (const char* how : {"close", "open", "recent", "code page"}) {
            // Each way of leaving gives two rows, so the four ways make eight runs.
            QTest::addRow("%s, yes", how) << QString::fromLatin1(how) << true;
            QTest::addRow("%s, no", how) << QString::fromLatin1(how) << false;
        }
    }

    void leavingTheTableWithAPendingChange() {
        QFETCH(QString, how);
        QFETCH(bool, abandon);
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        const QString other = table("icelandic/FOLK861.DB");
        const QString original = fileText(w.path, 0, u"NAFN");
        // If the record already held the typed text, the file checks at the end could not tell a
        // stored change from a dropped one.
        QVERIFY(original != QStringLiteral("Ný"));
        // Added before the edit starts, so that the list has an entry to trigger; it is expected
        // at the top.
        if (how == "recent") w.recentList()->Add(other);
        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.grid()->SetSelectedIndex(1);
        typeText(QStringLiteral("Ný"));
        QVERIFY(w.grid()->Editing());
        QCOMPARE(w.t1().State(), dsEdit);

        // Scripted before the action is triggered, because the question is asked and answered
        // while the trigger is still running.
        w.dialogs.answerYesNo(abandon);
        if (how == "close") {
            w.action("Mclose")->trigger();
        } else if (how == "open") {
            w.dialogs.answerOpenFile(other);
            w.action("Mopen")->trigger();
        } else if (how == "recent") {
            QCOMPARE(w.recentList()->Items().value(0), other);
            w.recentList()->Entries().at(0)->trigger();
        } else {
            // Reading the table again with another code page opens it anew.
            w.dialogs.answerItem(1);
            w.action("Mcodepage")->trigger();
        }

        QCOMPARE(w.dialogs.messagesOf(Kind::WarningYesNo),
                 QStringList{"Viltu hætta við breytingu á færslunni?"});
        // This holds for No as well. When opening or changing the code page, the file or item
        // answer must therefore have been used even though the change was then kept, so the choice
        // is made before the question is asked.
        QCOMPARE(w.dialogs.unusedAnswers(), 0);
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        if (abandon) {
            if (how == "close") {
                QVERIFY(!w.t1().Active());
                QVERIFY(!w.grid()->isVisible());
                QCOMPARE(w.form->windowTitle(), QStringLiteral("Torvek"));
            } else {
                QVERIFY(w.t1().Active());
                // Another code page reads the same file again, while the other two ways end on the
                // second table.
                const QString opened = how == "code page" ? w.path : other;
                QCOMPARE(QString::fromStdString(w.t1().TableName()), opened);
                QCOMPARE(w.t1().State(), dsBrowse);
                QCOMPARE(w.form->windowTitle(), QStringLiteral("Torvek - ") + opened);
            }
        } else {
            QVERIFY(w.t1().Active());
            QCOMPARE(QString::fromStdString(w.t1().TableName()), w.path);
            QCOMPARE(w.t1().State(), dsEdit);
            QCOMPARE(w.t1().ViewIndex(), 0);
            // The typed text is now in the record itself and not just in the cell editor, so
            // staying loses nothing even though Enter was never pressed.
            QCOMPARE(QString::fromStdU16String(w.t1().FieldByName(u"NAFN")->AsString()),
                     QStringLiteral("Ný"));
            QVERIFY(w.grid()->isVisible());
            QCOMPARE(w.form->windowTitle(), QStringLiteral("Torvek - ") + w.path);
        }
        // Checked before the post below: up to here neither answer may have written anything.
        QCOMPARE(fileText(w.path, 0, u"NAFN"), original);
        if (!abandon) {
            // The change kept can still be posted, as if nothing had been asked.
            w.action("Mpost")->trigger();
            QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
            QCOMPARE(w.t1().State(), dsBrowse);
            QCOMPARE(fileText(w.path, 0, u"NAFN"), QStringLiteral("Ný"));
        }
    }

    // Leaving a new record for another row stores it, and the cursor lands on the record
    // that row showed, wherever the table put the new one (dBASE at the end, a Paradox
    // table without a key in place).
    void leavingANewRecordLandsOnTheClickedRecord_data() {
        // The two tables place a new record differently, and they spell the title of the column to
        // type in differently too; titles are compared exactly, so each row brings its own.
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("keyField");
        QTest::newRow("dBASE") << "icelandic/folk850.dbf"
                               << "KT";
        QTest::newRow("Paradox without a key") << "icelandic/FOLK861.DB"
                                               << "Nafn";
    }

    void leavingANewRecordLandsOnTheClickedRecord() {
        QFETCH(QString, relative);
        QFETCH(QString, keyField);
        Editable w({}, qPrintable(relative));
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        TDBGrid* g = w.grid();
        QTest::keyClick(g, Qt::Key_F9);
        // Two steps down make row 2 current, and the inserted record takes that row.
        QTest::keyClick(g, Qt::Key_Down);
        QTest::keyClick(g, Qt::Key_Down);
        QTest::keyClick(g, Qt::Key_Insert);
        QCOMPARE(w.t1().State(), dsInsert);
        QCOMPARE(g->CurrentRow(), 2);
        int column = 0;
        while (g->ColumnTitle(column) != keyField) ++column;
        g->SetSelectedIndex(column);
        typeText(QStringLiteral("Nyr"));  // code page 437 has no ý
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!g->Editing());
        // Remembered before the click, because posting may renumber the rows. With the new record
        // at row 2, row 5 shows stored record 4. dBASE moves the new one to the end, so the
        // clicked record slides to row 4; a Paradox table without a key keeps it in place, so it
        // stays at 5.
        const QString shownAtFive = g->CellText(5, column);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier,
                          g->CellRect(5, column).center());
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(w.t1().RecordCount(), 301);
        // Compared by content and not by position, since the right position differs between the
        // two tables.
        QCOMPARE(QString::fromStdU16String(w.t1().Fields(column)->AsString()), shownAtFive);
        QCOMPARE(g->CurrentRow(), w.t1().ViewIndex());
        QCOMPARE(fileCount(w.path), 301);
    }

    void downOnTheLastRowAppends() {
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        QTest::keyClick(w.grid(), Qt::Key_F9);
        // Ctrl+End goes to the last stored row, 299, so the next Down has no row to move to and
        // starts a new record at row 300.
        QTest::keyClick(w.grid(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(w.grid(), Qt::Key_Down);
        QCOMPARE(w.t1().State(), dsInsert);
        QCOMPARE(w.grid()->CurrentRow(), 300);
        // An untouched new record is not followed by another one.
        QTest::keyClick(w.grid(), Qt::Key_Down);
        QCOMPARE(w.grid()->RowCount(), 301);
        // Moving away from a new record nobody typed into drops it and does not store it, which is
        // why the count falls back to 300.
        QTest::keyClick(w.grid(), Qt::Key_Up);
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(w.grid()->RowCount(), 300);
        QCOMPARE(fileCount(w.path), 300);
    }

    // A table whose header names a production index that is not there is read-only; the
    // window offers to let the table stop naming it, and does so only on Yes.
    void aMissingProductionIndexIsDetachedOnlyWhenTheUserAgrees() {
        for (const bool yes : {false, true}) {
            // A fresh copy for each answer, because Yes changes the table's header.
            Editable w;
            // Byte 28 of a dBASE header tells whether the table has a production index. The cast
            // to unsigned keeps the result from 0 to 255, so -1 can only mean that the file did
            // not open.
            auto flagByte = [&] {
                QFile f(w.path);
                if (!f.open(QIODevice::ReadOnly)) return -1;
                return int(uint8_t(f.readAll().at(28)));
            };
            {
                // Makes the header claim an index the copy does not have. The inner block closes
                // the file, and so flushes the byte, before the window reads the table.
                QFile f(w.path);
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.seek(28));
                QVERIFY(f.write("\x01", 1) == 1);
            }
            w.dialogs.answerYesNo(yes);
            QVERIFY(w.show());
            // Still read-only in the Yes round too, so the answer has not been used yet: the
            // question comes with allowing changes and not with opening the table.
            QVERIFY(!w.t1().CanModify());
            w.action("Medit")->trigger();
            const QStringList asked =
                w.dialogs.messagesOf(torvek::app::FakeDialogs::Kind::WarningYesNo);
            QCOMPARE(asked.size(), 1);
            QVERIFY2(asked[0].contains(QStringLiteral("folk850.MDX")), qPrintable(asked[0]));
            QCOMPARE(flagByte(), yes ? 0 : 1);
            QCOMPARE(w.t1().CanModify(), yes);
            // The option is on after either answer; whether the table can be changed is a separate
            // matter, seen in CanModify.
            QVERIFY(w.action("Medit")->isChecked());
            QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
            // After No the table stays read-only, so only the Yes round goes on to show that a
            // record can really be stored.
            if (!yes) continue;
            w.action("Mappend")->trigger();
            w.t1().FieldByName(u"NAFN")->SetAsString(u"Ný Manneskja");
            w.action("Mpost")->trigger();
            QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
            QCOMPARE(fileCount(w.path), 301);
        }
    }
};

QTEST_MAIN(EditingTest)
#include "editing.moc"
