// DOS 861 mode through the real window, on tables whose text is in code page 861 but
// which the engine reads as code page 437: what the grid shows, what typing stores (read
// back from the file's bytes and by dbfread), column titles, the search, the filter,
// switching the mode, and letters that have no stored form. The same records in a table
// that declares code page 861 (and so decodes right by itself) tell what to expect.
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include "AppTestSupport.h"
#include "app/Dos861.h"

using namespace apptest;
using torvek::app::TDBGridModel;
using torvek::app::UnstorableLetterMessage;

namespace {
const char* const kDos = "icelandic/folk437-861.dbf";  // 861 bytes, read as 437
const char* const kRight = "icelandic/folk861.dbf";    // the same records, read as 861
const char* const kParadox = "icelandic/FOLK861.DB";   // 861 bytes, driver 'ascii'

// View positions of the records of `relative` whose `field` begins with `prefix`, read by a
// cursor of its own.
QList<int> rowsStartingWith(const QString& path, const char16_t* field, const QString& prefix) {
    TTable t("Check");
    t.SetTableName(path.toStdString());
    t.Open();
    QList<int> rows;
    for (int64_t i = 0; i < t.ViewCount(); ++i)
        t.WithRecordAt(i, [&] {
            if (QString::fromStdU16String(t.FieldByName(field)->AsString()).startsWith(prefix))
                rows << int(i);
        });
    return rows;
}

// The bytes of a character field of a dBASE record, straight from the file.
QByteArray dbfFieldBytes(const QString& path, int record, int offset, int length) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    const DbfLayout l = dbfLayout(all);
    return all.mid(l.header + record * l.recordLength + offset, length);
}

// A field of a record as dbfread reads it with the given encoding.
QString dbfread(const QString& path, int record, const QString& field, const QString& encoding) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {"-c",
             "import sys, dbfread\n"
             "t = dbfread.DBF(sys.argv[1], encoding=sys.argv[4])\n"
             "sys.stdout.buffer.write(list(t)[int(sys.argv[2])][sys.argv[3]].encode('utf-8'))\n",
             path, QString::number(record), field, encoding});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return QStringLiteral("<dbfread failed>");
    return QString::fromUtf8(p.readAllStandardOutput());
}
// The view positions Find and then find next stop at for the text in the Find state, until
// find next reports that nothing more is found (or 100 steps).
QList<int> findAll(Window& w) {
    w.action("Mfind")->trigger();
    w.dialogs.pressFind();
    QList<int> found{int(w.t1().ViewIndex())};
    for (int i = 0; i < 100 && w.errors().isEmpty(); ++i) {
        w.action("Mfnext")->trigger();
        if (w.errors().isEmpty()) found << int(w.t1().ViewIndex());
    }
    return found;
}
}  // namespace

class Dos861Test : public QObject {
    Q_OBJECT
  private slots:
    // The grid shows (and offers for editing) the display form with the mode on, and what
    // the engine delivers with it off.
    void theGridShowsTheDisplayForm() {
        const int row = rowsStartingWith(table(kRight), u"NAFN", "Þórður").first();
        for (bool on : {true, false}) {
            Window w(on ? QStringList{table(kDos), "/cp861"} : QStringList{table(kDos)});
            QVERIFY(w.show());
            QCOMPARE(w.action("Mdos861")->isChecked(), on);
            QCOMPARE(cell(*w.form, row, 1), on ? "Þórður Björnsson" : "ìórîur Björnsson");
            w.t1().MoveToViewIndex(row);
            QCOMPARE(cell(*w.form, row, 1, Qt::EditRole),
                     on ? "Þórður Björnsson" : "ìórîur Björnsson");
            // Numbers and dates have no hooks.
            QCOMPARE(cell(*w.form, row, 3), QStringLiteral("800"));
        }
    }

    void typingStoresTheCodePage861Bytes() {
        Editable w({"/CP861"}, kDos);
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.grid()->SetSelectedIndex(1);
        typeText(QStringLiteral("Þórður Ýmirsson"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!w.grid()->Editing());
        QTest::keyClick(w.grid(), Qt::Key_F2);
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(w.t1().State(), dsBrowse);
        // KT C(10) comes first, after the deletion flag.
        QCOMPARE(dbfFieldBytes(w.path, 0, 11, 16), QByteArray("\x8D\xA2r\x8Cur \x97mirsson "));
        QCOMPARE(dbfread(w.path, 0, "NAFN", "cp861"), QStringLiteral("Þórður Ýmirsson"));
        QCOMPARE(fileText(w.path, 0, u"NAFN"), QStringLiteral("ìórîur ùmirsson"));
        QCOMPARE(cell(*w.form, 0, 1), QStringLiteral("Þórður Ýmirsson"));
    }

    // A letter that no stored text shows (ò would come back as þ) is refused with its name,
    // in a cell, in a search and in a filter value; nothing is stored or selected by it.
    void lettersWithoutAStoredFormAreRefused() {
        Editable w({"/CP861"}, kDos);
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        const QString message = UnstorableLetterMessage(QChar(u'ò'));
        QVERIFY(message.contains(QChar(u'ò')));
        const QString before = fileText(w.path, 0, u"NAFN");
        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.grid()->SetSelectedIndex(1);
        typeText(QStringLiteral("Bòrkur"));
        // The cell editor hands its text over on Enter, once the key has been handled.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(w.errors(), QStringList{message});
        QTRY_VERIFY(!w.grid()->Editing());
        QTest::keyClick(w.grid(), Qt::Key_Escape);
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(fileText(w.path, 0, u"NAFN"), before);

        w.dialogs.clear();
        w.dialogs.findState().text = QStringLiteral("Bòr");
        w.action("Mfnext")->trigger();
        w.action("Mfind")->trigger();
        w.dialogs.pressFind();
        QCOMPARE(w.errors(), (QStringList{message, message}));
        QCOMPARE(w.t1().ViewIndex(), 0);
        // The Find dialog stays up with the text, to be mended, and is brought to the front
        // again once the message is gone.
        QVERIFY(w.dialogs.findShown());
        QCOMPARE(w.dialogs.findState().text, QStringLiteral("Bòr"));
        QTRY_COMPARE(w.dialogs.callsOf(Kind::ShowFind).size(), size_t(2));
        w.dialogs.findState().text = QStringLiteral("Bör");
        w.dialogs.pressFind();
        QVERIFY(!w.dialogs.findShown());

        w.dialogs.clear();
        w.filterForm()->CB_field1->setEditText(QStringLiteral("NAFN"));
        w.filterForm()->Fvalue1->setText(QStringLiteral("ñ*"));
        w.filterForm()->B_activate->click();
        QCOMPARE(w.errors(), QStringList{UnstorableLetterMessage(QChar(u'ñ'))});
        QVERIFY(!w.t1().Filtered());
    }

    // Titles in display form, 8 pixels wider when the title changed; the same width as
    // without the mode when it did not.
    void columnTitlesAndWidths() {
        Window off({table(kParadox)});
        QVERIFY(off.show());
        Window on({table(kParadox), "/CP861"});
        QVERIFY(on.show());
        QCOMPARE(off.grid()->ColumnTitle(0), QStringLiteral("Kennitala ì"));
        QCOMPARE(on.grid()->ColumnTitle(0), QStringLiteral("Kennitala Þ"));
        QCOMPARE(on.grid()->ColumnTitle(2), QStringLiteral("Heimilisfang"));
        QCOMPARE(on.grid()->ColumnTitle(3), QStringLiteral("Póstnúmer"));
        QCOMPARE(on.grid()->ColumnTitle(4), QStringLiteral("Staður"));
        QCOMPARE(on.grid()->columnWidth(2), off.grid()->columnWidth(2));
        // Staður's width comes from its 20 characters of data, not from the title.
        QCOMPARE(on.grid()->columnWidth(4), off.grid()->columnWidth(4) + 8);
        QVERIFY(on.grid()->columnWidth(0) > off.grid()->columnWidth(0));
        QCOMPARE(cell(*on.form, 0, 4), QStringLiteral("Reykjavík"));
    }

    // A search text with þ finds the records stored with the engine's form of that letter,
    // forwards and backwards; the messages name the column in display form.
    void searchInBothDirections() {
        const QList<int> expected = rowsStartingWith(table(kRight), u"STADUR", "Garð");
        QVERIFY(expected.size() > 2);
        Window w({table(kParadox), "/CP861"});
        QVERIFY(w.show());
        w.grid()->SetSelectedIndex(4);
        w.dialogs.findState() = {QStringLiteral("garð"), false, false};
        QCOMPARE(findAll(w), expected);
        QCOMPARE(w.errors(),
                 QStringList{"Þessi leitarstrengur finnst ekki oftar í dálkinum Staður"});
        w.action("Mfprev")->trigger();
        QCOMPARE(int(w.t1().ViewIndex()), expected[expected.size() - 2]);

        // Only A to Z fold: þ does not find Þ.
        w.dialogs.clear();
        w.dialogs.findState() = {QStringLiteral("þórður"), false, false};
        w.grid()->SetSelectedIndex(1);
        w.t1().First();
        w.action("Mfnext")->trigger();
        QCOMPARE(w.errors(), QStringList{"Þessi leitarstrengur finnst ekki oftar í dálkinum Nafn"});
        w.dialogs.clear();
        w.dialogs.findState().text = QStringLiteral("Þórður");
        w.action("Mfnext")->trigger();
        QCOMPARE(int(w.t1().ViewIndex()),
                 rowsStartingWith(table(kRight), u"NAFN", "Þórður").first());
    }

    // The lists offer display names; the engine gets stored names and values, the status
    // bar shows the display form.
    void filterInDisplayForm() {
        Window w({table(kParadox), "/CP861"});
        QVERIFY(w.show());
        TFilterForm& f = *w.filterForm();
        QCOMPARE(f.CB_field1->itemText(0), QStringLiteral("Kennitala Þ"));
        QCOMPARE(f.CB_field2->itemText(4), QStringLiteral("Staður"));
        f.CB_field1->setEditText(QStringLiteral("Staður"));
        f.Fvalue1->setText(QStringLiteral("Garð*"));
        f.CB_field2->setEditText(QStringLiteral("kennitala þ"));
        f.CB_cond2->setCurrentText(QStringLiteral(">"));
        f.Fvalue2->setText(QStringLiteral("0"));
        f.B_activate->click();
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(QString::fromStdU16String(w.t1().Filter()),
                 QStringLiteral("[Staîur] = 'Garî*' and [Kennitala ì] > '0'"));
        QCOMPARE(w.t1().RecordCount(), rowsStartingWith(table(kRight), u"STADUR", "Garð").size());
        w.form->Update_user_interface();
        QCOMPARE(w.form->StatusPanelText(1),
                 QStringLiteral(" Sía virk: [Staður] = 'Garð*' and [Kennitala Þ] > '0'"));
    }

    // Switching the mode on with a table open asks to open it again. No leaves titles and
    // cells as they were, while the status bar follows the menu item at once; Yes opens
    // the table again in the mode. Switching it off asks nothing.
    void switchingTheMode() {
        const QString path = table(kParadox);
        Window w({path});
        QVERIFY(w.show());
        w.t1().SetFilterState(u"[Staîur] = 'Garî*'", {}, true);
        w.dialogs.answerYesNo(false);
        w.action("Mdos861")->trigger();
        QCOMPARE(w.dialogs.messagesOf(Kind::WarningYesNo),
                 QStringList{"Viltu opna töfluna aftur til að virkja stillinguna?"});
        QVERIFY(w.action("Mdos861")->isChecked());
        QCOMPARE(w.grid()->ColumnTitle(4), QStringLiteral("Staîur"));
        QCOMPARE(cell(*w.form, 0, 4), QStringLiteral("Garîabær"));
        w.form->Update_user_interface();
        QCOMPARE(w.form->StatusPanelText(1), QStringLiteral(" Sía virk: [Staður] = 'Garð*'"));

        w.dialogs.clear();
        w.action("Mdos861")->trigger();  // off: no question
        QVERIFY(!w.action("Mdos861")->isChecked());
        QVERIFY(w.dialogs.calls().empty());

        w.dialogs.answerYesNo(true);
        w.action("Mdos861")->trigger();
        QVERIFY(w.errors().isEmpty());
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Torvek - ") + path);
        QCOMPARE(w.grid()->ColumnTitle(4), QStringLiteral("Staður"));
        QCOMPARE(cell(*w.form, 0, 4), QStringLiteral("Reykjavík"));
        QVERIFY(!w.t1().Filtered());
        QVERIFY(cell(*w.form, 1, 1).contains(QStringLiteral("Davíðsson")));

        // Off again: the open table keeps its hooks until it is opened again.
        w.action("Mdos861")->trigger();
        QCOMPARE(w.grid()->ColumnTitle(4), QStringLiteral("Staður"));
        QVERIFY(cell(*w.form, 1, 1).contains(QStringLiteral("Davíðsson")));
    }

    // The mode repairs tables read as code page 437 only. A table that declares code page
    // 861 is shown, typed into, searched and filtered as it is, and the status bar says the
    // mode does not apply to it; switching the mode asks nothing about it.
    void aTableReadAsAnotherCodePageIsLeftAsItIs() {
        Editable w({"/CP861"}, kRight);
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        auto* panel = w.form->findChild<QLabel*>(QStringLiteral("Dos861Panel"));
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->text(), QStringLiteral(" DOS 861 á ekki við þessa töflu "));
        QVERIFY(panel->toolTip().contains(QStringLiteral("kóðasíðu 861")));

        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.grid()->SetSelectedIndex(1);
        typeText(QStringLiteral("Þórður Ýmirsson"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!w.grid()->Editing());
        QTest::keyClick(w.grid(), Qt::Key_F2);
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(dbfread(w.path, 0, "NAFN", "cp861"), QStringLiteral("Þórður Ýmirsson"));
        QCOMPARE(cell(*w.form, 0, 1), QStringLiteral("Þórður Ýmirsson"));

        const QList<int> expected = rowsStartingWith(w.path, u"NAFN", QStringLiteral("Þór"));
        QVERIFY(expected.size() > 2);
        w.t1().Last();
        w.dialogs.findState() = {QStringLiteral("Þór"), false, false};
        QCOMPARE(findAll(w), expected);
        QCOMPARE(w.errors(), QStringList{"Þessi leitarstrengur finnst ekki oftar í dálkinum NAFN"});

        w.dialogs.clear();
        TFilterForm& f = *w.filterForm();
        f.CB_field1->setEditText(QStringLiteral("NAFN"));
        f.Fvalue1->setText(QStringLiteral("Þór*"));
        f.B_activate->click();
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(w.t1().RecordCount(), expected.size());
        w.form->Update_user_interface();
        QCOMPARE(w.form->StatusPanelText(1), QStringLiteral(" Sía virk: [NAFN] = 'Þór*'"));

        w.action("Mdos861")->trigger();
        QVERIFY(!panel->isVisible());
        w.action("Mdos861")->trigger();
        QVERIFY(w.dialogs.calls().empty());
        QVERIFY(panel->isVisible());

        // A table read as 437 has no such word.
        Window dos({table(kDos), "/CP861"});
        QVERIFY(dos.show());
        QVERIFY(!dos.form->findChild<QLabel*>(QStringLiteral("Dos861Panel"))->isVisible());
    }
};

QTEST_MAIN(Dos861Test)
#include "dos861.moc"
