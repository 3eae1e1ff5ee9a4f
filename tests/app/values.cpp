// Memos, pictures and binary values opened from their grid cells: a memo read whole and
// changed in its own window (the change posted like a typed value and read back from the
// file), a picture shown, binary data saved to a file byte for byte, and the one-line form
// a memo shows in its cell.
#include "AppTestSupport.h"

using namespace apptest;
using torvek::app::TDBGridModel;

namespace {

void openCell(TForm1& f, int column, bool doubleClick) {
    grid(f)->SetSelectedIndex(column);
    if (doubleClick) {
        const QRect r = grid(f)->visualRect(grid(f)->currentIndex());
        QTest::mouseClick(grid(f)->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTest::mouseDClick(grid(f)->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    } else {
        QTest::keyClick(grid(f), Qt::Key_Return);
    }
}
}  // namespace

class ValuesTest : public QObject {
    Q_OBJECT
  private slots:
    // Read-only until changes are allowed; then the new text goes into the record, which
    // is posted like any other.
    void aMemoIsReadAndChangedWhole() {
        Editable w({}, "paradox/paradoxdriver-fields/memo.db");
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        const QString whole = fileText(w.path, 0, u"MEMO");
        QVERIFY(whole.count(QLatin1Char('\n')) > 1);

        w.dialogs.answerMemo(std::nullopt);
        openCell(*w.form, 1, true);
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).size(), size_t(1));
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).front().text, QStringLiteral("MEMO"));
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).front().detail, whole);
        QVERIFY(!w.dialogs.lastMemoEditable);

        QTest::keyClick(w.grid(), Qt::Key_F9);
        const QString changed = QStringLiteral("\t\n\nHalló heimur\nönnur lína");
        w.dialogs.answerMemo(changed);
        openCell(*w.form, 1, false);
        QVERIFY(w.dialogs.lastMemoEditable);
        QCOMPARE(w.t1().State(), dsEdit);
        // The cell shows the first line with words in it.
        QCOMPARE(cell(*w.form, 0, 1), QStringLiteral("Halló heimur …"));
        QTest::keyClick(w.grid(), Qt::Key_F2);
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(fileText(w.path, 0, u"MEMO"), changed);
        QCOMPARE(fileText(w.path, 1, u"MEMO"), QStringLiteral("01234567890\n"));
        QCOMPARE(w.dialogs.unusedAnswers(), 0);

        // Typing into a memo cell opens its window too.
        w.dialogs.clear();
        w.dialogs.answerMemo(std::nullopt);
        w.grid()->SetSelectedIndex(1);
        QTest::keyClick(w.grid(), Qt::Key_A);
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).size(), size_t(1));
    }

    void aPictureIsShown() {
        Window w({table("paradox/paradoxdriver-fields/graphic240.db")});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        openCell(*w.form, 1, false);
        QCOMPARE(w.dialogs.messagesOf(Kind::Picture), QStringList{"Graph"});
        QCOMPARE(w.dialogs.lastPicture.size(), QSize(149, 125));
        QVERIFY(w.errors().isEmpty());
    }

    // Binary data goes to a file as it is stored; a picture Qt cannot read goes the same way
    // after saying so.
    void binaryValuesAreSavedToAFile_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("unreadablePicture");
        QTest::newRow("binary") << 1 << false;
        QTest::newRow("OLE") << 2 << false;
        QTest::newRow("picture Qt cannot read") << 3 << true;
    }

    void binaryValuesAreSavedToAFile() {
        QFETCH(int, column);
        QFETCH(bool, unreadablePicture);
        QTemporaryDir dir;
        const QString path = copyFixture("paradox/blobs.db", dir);
        Window w({path});
        QVERIFY(w.show());
        QVERIFY(w.activate());
        w.t1().MoveToViewIndex(1);
        const torvek::Value v = w.t1().Fields(column)->AsValue();
        QVERIFY(v.bytes.size() > 10);
        const QString out = dir.filePath(QStringLiteral("out.bin"));
        w.dialogs.answerSaveFile(out);
        openCell(*w.form, column, true);
        QCOMPARE(w.dialogs.callsOf(Kind::SaveFile).size(), size_t(1));
        QVERIFY(w.dialogs.callsOf(Kind::SaveFile)
                    .front()
                    .text.contains(QString::number(v.bytes.size())));
        QCOMPARE(w.errors().size(), unreadablePicture ? 1 : 0);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray(v.bytes.data(), qsizetype(v.bytes.size())));

        // A file that cannot be written is reported with its name.
        w.dialogs.clear();
        w.dialogs.answerSaveFile(dir.filePath(QStringLiteral("no/such/folder/x.bin")));
        openCell(*w.form, column, false);
        QVERIFY(w.errors().last().startsWith(QStringLiteral("Ekki tókst að vista í skrána ")));
    }
};

QTEST_MAIN(ValuesTest)
#include "values.moc"
