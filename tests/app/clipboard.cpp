// Copy and paste through the real window on copies of real tables: the grid's cell, block
// and whole rows to the clipboard (values read back by dbfread, and in DOS 861 mode by
// the same records from the table that declares code page 861), and clipboard text into a
// field as typing it does: posted and read back through the engine, refused where typing
// is refused, cut or rejected where typed text is.
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>

#include "AppTestSupport.h"

using namespace apptest;

namespace {
const char* const kTable = "icelandic/folk850.dbf";    // code page 850
const char* const kDos = "icelandic/folk437-861.dbf";  // 861 bytes, read as 437
const char* const kRight = "icelandic/folk861.dbf";    // the same records, read as 861

// The field names and the records of a dBASE table as dbfread reads them with `encoding`:
// text values as they are, other values as null (the grid's own forms are taken for them).
struct DbfRecords {
    QStringList fields;
    QList<QJsonArray> records;
};
DbfRecords dbfread(const QString& path, const QString& encoding) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {"-c",
             "import sys, json, dbfread\n"
             "t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2])\n"
             "names = [f.name for f in t.fields]\n"
             "rows = [[v if isinstance(v, str) else None for v in r.values()] for r in t]\n"
             "sys.stdout.write(json.dumps({'fields': names, 'rows': rows}))\n",
             path, encoding});
    DbfRecords out;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return out;
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    for (const QJsonValue& v : o.value("fields").toArray()) out.fields << v.toString();
    for (const QJsonValue& v : o.value("rows").toArray()) out.records << v.toArray();
    return out;
}

// What a copy of rows `top`..`bottom` and columns `left`..`right` must give: the titles,
// then a line per record, tab-separated. Text values come from dbfread; the others from
// the grid (their display forms are the grid's own business).
QString expectedCopy(const DbfRecords& oracle, TForm1& form, int top, int bottom, int left,
                     int right) {
    QString out;
    QStringList line;
    for (int c = left; c <= right; ++c) line << oracle.fields.value(c);
    out += line.join('\t') + '\n';
    for (int r = top; r <= bottom; ++r) {
        line.clear();
        for (int c = left; c <= right; ++c) {
            const QJsonValue v = oracle.records.value(r).at(c);
            line << (v.isString() ? v.toString() : cell(form, r, c));
        }
        out += line.join('\t') + '\n';
    }
    return out;
}

void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, int times = 1) {
    for (int i = 0; i < times; ++i) QTest::keyClick(w, k, mods);
}
}  // namespace

class ClipboardTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { QApplication::clipboard()->clear(); }

    void copying_data() {
        QTest::addColumn<int>("row");  // where the current cell starts
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("keys");   // keys pressed with Shift
        QTest::addColumn<bool>("wholeRows");    // then Shift+Space
        QTest::addColumn<QList<int>>("block");  // top, bottom, left, right
        QTest::newRow("one cell") << 4 << 1 << QList<int>{} << false << QList<int>{4, 4, 1, 1};
        QTest::newRow("block down and right")
            << 2 << 1 << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Right} << false
            << QList<int>{2, 4, 1, 2};
        QTest::newRow("block up and left")
            << 5 << 4 << QList<int>{Qt::Key_Up, Qt::Key_Up, Qt::Key_Left, Qt::Key_Left} << false
            << QList<int>{3, 5, 2, 4};
        QTest::newRow("whole rows")
            << 1 << 2 << QList<int>{Qt::Key_Down} << true << QList<int>{1, 2, 0, 7};
        QTest::newRow("whole rows, numbers and dates")
            << 7 << 6 << QList<int>{Qt::Key_Up, Qt::Key_Up} << true << QList<int>{5, 7, 0, 7};
    }

    // The block is made with the keys a user presses and copied with Ctrl+C.
    void copying() {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QList<int>, keys);
        QFETCH(bool, wholeRows);
        QFETCH(QList<int>, block);
        Window w({table(kTable)});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        key(w.grid(), Qt::Key_Down, Qt::NoModifier, row);
        w.grid()->SetSelectedIndex(column);
        for (int k : keys) key(w.grid(), Qt::Key(k), Qt::ShiftModifier);
        if (wholeRows) key(w.grid(), Qt::Key_Space, Qt::ShiftModifier);
        key(w.grid(), Qt::Key_C, Qt::ControlModifier);
        const DbfRecords oracle = dbfread(table(kTable), QStringLiteral("cp850"));
        QCOMPARE(oracle.records.size(), 300);
        QCOMPARE(QApplication::clipboard()->text(),
                 expectedCopy(oracle, *w.form, block[0], block[1], block[2], block[3]));
        // The block is what the grid shows selected in its window.
        const int cells = (block[1] - block[0] + 1) * (block[3] - block[2] + 1);
        QCOMPARE(w.grid()->selectionModel()->selectedIndexes().size(), cells);
        QVERIFY(w.errors().isEmpty());
    }

    // A plain move after a block leaves it: the next copy is of the current cell.
    void aMoveEndsTheBlock() {
        Window w({table(kTable)});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        w.grid()->SetSelectedIndex(1);
        key(w.grid(), Qt::Key_Down, Qt::ShiftModifier, 2);
        key(w.grid(), Qt::Key_Down);
        w.action("Mcopy")->trigger();
        const DbfRecords oracle = dbfread(table(kTable), QStringLiteral("cp850"));
        QCOMPARE(QApplication::clipboard()->text(), expectedCopy(oracle, *w.form, 3, 3, 1, 1));
    }

    // The right click that brings up the pop-up menu leaves the block as it was, and the
    // menu's Afrita copies it.
    void thePopupMenuCopiesTheBlock() {
        Window w({table(kTable)});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        w.grid()->SetSelectedIndex(1);
        key(w.grid(), Qt::Key_Down, Qt::ShiftModifier, 2);
        const QRect r = w.grid()->CellRect(1, 1);
        QVERIFY(!r.isEmpty());
        QTest::mouseClick(w.grid()->viewport(), Qt::RightButton, Qt::NoModifier, r.center());
        w.action("PMcopy")->trigger();
        const DbfRecords oracle = dbfread(table(kTable), QStringLiteral("cp850"));
        QCOMPARE(QApplication::clipboard()->text(), expectedCopy(oracle, *w.form, 0, 2, 1, 1));
    }

    // In DOS 861 mode the copy holds the repaired letters, titles and values, as the grid
    // shows them: the same as the table that declares code page 861 gives.
    void copyingInDos861Mode() {
        Window w({table(kDos), "/CP861"});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        w.grid()->SetSelectedIndex(1);
        key(w.grid(), Qt::Key_Down, Qt::ShiftModifier, 3);
        key(w.grid(), Qt::Key_Space, Qt::ShiftModifier);
        w.action("PMcopy")->trigger();
        const DbfRecords oracle = dbfread(table(kRight), QStringLiteral("cp861"));
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied, expectedCopy(oracle, *w.form, 0, 3, 0, 7));
        QVERIFY2(copied.contains(QStringLiteral("ð")), qPrintable(copied));
        // Without the mode the same rows copy the letters as read.
        Window off({table(kDos)});
        QVERIFY(off.show());
        QVERIFY(off.activate());
        key(off.grid(), Qt::Key_Down, Qt::ShiftModifier, 3);
        key(off.grid(), Qt::Key_Space, Qt::ShiftModifier);
        key(off.grid(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(
            QApplication::clipboard()->text(),
            expectedCopy(dbfread(table(kDos), QStringLiteral("cp437")), *off.form, 0, 3, 0, 7));
    }

    // A run started with /R has no Breyta menu to choose from, but Ctrl+C still copies.
    void copyingInAReadOnlyRun() {
        Window w({table(kTable), "/R"});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        QVERIFY(!menuEnabled(w.menu("Meditmenu")));
        key(w.grid(), Qt::Key_Down, Qt::NoModifier, 2);
        key(w.grid(), Qt::Key_C, Qt::ControlModifier);
        const DbfRecords oracle = dbfread(table(kTable), QStringLiteral("cp850"));
        QCOMPARE(QApplication::clipboard()->text(), expectedCopy(oracle, *w.form, 2, 2, 0, 0));
    }

    // With a cell editor open, Ctrl+C copies the editor's selected text, and Ctrl+V is the
    // editor's paste at its cursor.
    void anOpenEditorKeepsItsOwnCopyAndPaste() {
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.grid()->SetSelectedIndex(1);
        typeText(QStringLiteral("Jón Jónsson"));
        auto* editor = qobject_cast<QLineEdit*>(w.grid()->CellEditor());
        QVERIFY(editor);
        editor->setSelection(0, 3);
        key(editor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Jón"));
        QVERIFY(w.grid()->Editing());
        editor->end(false);
        typeText(QStringLiteral(" og "));
        key(editor, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(editor->text(), QStringLiteral("Jón Jónsson og Jón"));
        QVERIFY(w.grid()->Editing());
        w.action("Mpost")->trigger();
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(fileText(w.path, 0, u"NAFN"), QStringLiteral("Jón Jónsson og Jón"));
    }

    // The first line of the clipboard goes into the field; posted, the engine reads it back.
    void pastingIntoATextField() {
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        const QString other = fileText(w.path, 4, u"HEIMILI");
        QTest::keyClick(w.grid(), Qt::Key_F9);
        key(w.grid(), Qt::Key_Down, Qt::NoModifier, 4);
        w.grid()->SetSelectedIndex(1);
        QApplication::clipboard()->setText(QStringLiteral("Þórdís Ýr Ólafsdóttir\r\nannað\n"));
        key(w.grid(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY(w.grid()->Editing());
        QCOMPARE(w.t1().State(), dsEdit);
        QTest::keyClick(w.grid()->CellEditor(), Qt::Key_F2);
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(fileText(w.path, 4, u"NAFN"), QStringLiteral("Þórdís Ýr Ólafsdóttir"));
        QCOMPARE(fileText(w.path, 4, u"HEIMILI"), other);
        QCOMPARE(dbfread(w.path, QStringLiteral("cp850")).records.value(4).at(1).toString(),
                 QStringLiteral("Þórdís Ýr Ólafsdóttir"));
    }

    // A memo takes the whole text: its window opens with it, as typing into the cell opens
    // the window, and what the window gives back is posted and read back.
    void pastingIntoAMemo() {
        Editable w({}, "paradox/paradoxdriver-fields/memo.db");
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.grid()->SetSelectedIndex(1);
        const QString pasted = QStringLiteral("Fyrsta lína\nÖnnur lína\n");
        QApplication::clipboard()->setText(pasted);
        w.dialogs.answerMemo(pasted);
        w.action("PMpaste")->trigger();
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).size(), size_t(1));
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).front().detail, pasted);
        QVERIFY(w.dialogs.lastMemoEditable);
        QCOMPARE(w.t1().State(), dsEdit);
        QTest::keyClick(w.grid(), Qt::Key_F2);
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(fileText(w.path, 0, u"MEMO").replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                 pasted);
    }

    void pastingIsRefusedAsTypingIs_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QStringList>("switches");
        QTest::newRow("table the engine cannot change") << QString() << QStringList{};
        QTest::newRow("run started with /R") << QString::fromUtf8(kTable) << QStringList{"/R"};
    }

    // Where typing into a cell is refused, so is pasting, with the same message; nothing
    // is opened for editing and the file stays as it was.
    void pastingIsRefusedAsTypingIs() {
        QFETCH(QString, relative);
        QFETCH(QStringList, switches);
        const QString path = relative.isEmpty() ? readOnlyTable() : table(qPrintable(relative));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QStringList messages[2];
        for (int pasting = 0; pasting < 2; ++pasting) {
            Window w(QStringList{path} + switches);
            QVERIFY(w.show());
            QVERIFY(w.activate());
            QVERIFY(!w.t1().CanModify() || !w.form->EditingPermitted());
            // The table whose missing index makes it read-only offers to stop naming it.
            if (w.t1().CanModify() == false && w.form->EditingPermitted())
                w.dialogs.answerYesNo(false);
            // Changes allowed in the Options menu; the table or the run still refuses.
            w.action("Medit")->trigger();
            QVERIFY(!w.grid()->ReadOnly());
            w.grid()->SetSelectedIndex(0);
            if (pasting) {
                QApplication::clipboard()->setText(QStringLiteral("123"));
                key(w.grid(), Qt::Key_V, Qt::ControlModifier);
            } else {
                typeText(QStringLiteral("1"));
            }
            QVERIFY(!w.grid()->Editing());
            QCOMPARE(w.t1().State(), dsBrowse);
            messages[pasting] = w.errors();
        }
        QCOMPARE(messages[0].size(), 1);
        QCOMPARE(messages[1], messages[0]);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // With changes not allowed (F9 off) the grid takes neither typing nor pasting.
    void pastingNeedsChangesAllowed() {
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        QVERIFY(w.grid()->ReadOnly());
        QApplication::clipboard()->setText(QStringLiteral("Nýtt"));
        w.action("Mpaste")->trigger();
        QVERIFY(!w.grid()->Editing());
        QCOMPARE(w.t1().State(), dsBrowse);
        QVERIFY(w.errors().isEmpty());
    }

    void pastingIsTypedText_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::newRow("longer than the field (30)")
            << QString::fromUtf8(kTable) << QStringList{} << 1
            << QStringLiteral("Guðmundur Ásgeirsson Þorvaldsson frá Hóli");
        QTest::newRow("letters into a number field")
            << QString::fromUtf8(kTable) << QStringList{} << 3 << QStringLiteral("abc");
        QTest::newRow("a letter code page 850 lacks")
            << QString::fromUtf8(kTable) << QStringList{} << 1 << QStringLiteral("Jón ŁÅ");
        QTest::newRow("DOS 861 mode, a letter with no stored form")
            << QString::fromUtf8(kDos) << QStringList{"/CP861"} << 1 << QStringLiteral("Bòrkur");
        QTest::newRow("DOS 861 mode, letters it repairs")
            << QString::fromUtf8(kDos) << QStringList{"/CP861"} << 4
            << QStringLiteral("Ísafjörður");
    }

    // A text pasted into a cell ends as the same text typed there does: what the file holds
    // afterwards and what the user is told, from the same kind of table copy each time.
    void pastingIsTypedText() {
        QFETCH(QString, relative);
        QFETCH(QStringList, switches);
        QFETCH(int, column);
        QFETCH(QString, text);
        const char* field[] = {"KT", "NAFN", "HEIMILI", "POSTNR", "STADUR"};
        QString stored[2];
        QStringList messages[2];
        QString before;
        QTemporaryDir scratch;
        for (int pasting = 0; pasting < 2; ++pasting) {
            Editable w(switches, qPrintable(relative));
            QVERIFY(w.show());
            QVERIFY(w.activate());
            REQUIRE_WRITABLE(w);
            QTest::keyClick(w.grid(), Qt::Key_F9);
            key(w.grid(), Qt::Key_Down);
            w.grid()->SetSelectedIndex(column);
            if (pasting) {
                QApplication::clipboard()->setText(text);
                w.action("Mpaste")->trigger();
            } else {
                typeText(text);
            }
            QVERIFY(w.grid()->Editing());
            // Posted from the editor, as F2 there does; a refusal keeps the editor open,
            // and Escape twice drops the change.
            QTest::keyClick(w.grid()->CellEditor(), Qt::Key_F2);
            messages[pasting] = w.errors();
            if (w.grid()->Editing()) {
                QTest::keyClick(w.grid()->CellEditor(), Qt::Key_Escape);
                QTRY_VERIFY(!w.grid()->Editing());
                QTest::keyClick(w.grid(), Qt::Key_Escape);
            }
            QCOMPARE(w.t1().State(), dsBrowse);
            const std::u16string name = QString::fromLatin1(field[column]).toStdU16String();
            if (!pasting)
                before = fileText(copyTable(qPrintable(relative), scratch), 1, name.c_str());
            stored[pasting] = fileText(w.path, 1, name.c_str());
        }
        // The case does something: typing it is refused, or it changes the value.
        QVERIFY(!messages[0].isEmpty() || stored[0] != before);
        QCOMPARE(messages[1], messages[0]);
        QCOMPARE(stored[1], stored[0]);
    }
};

QTEST_MAIN(ClipboardTest)
#include "clipboard.moc"
