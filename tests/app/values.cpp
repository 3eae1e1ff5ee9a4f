// Memos, pictures and binary values opened from their grid cells: a memo read whole and
// changed in its own window (the change posted like a typed value and read back from the
// file, with the memo's own line breaks; a refused change kept to be mended), a picture
// shown, binary data saved to a file byte for byte, and the one-line form a memo shows in
// its cell.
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

// The record of the window's view whose field `key` reads `value`; -1 when none does.
int64_t rowWhere(TTable& t, const char16_t* key, const QString& value) {
    for (int64_t i = 0; i < t.ViewCount(); ++i) {
        t.MoveToViewIndex(i);
        if (QString::fromStdU16String(t.FieldByName(key)->AsString()).trimmed() == value) return i;
    }
    return -1;
}

// The first record of the view whose memo breaks its lines with CR LF; -1 when none does.
int64_t rowWithCrLf(TTable& t, const char16_t* memo) {
    for (int64_t i = 0; i < t.ViewCount(); ++i) {
        t.MoveToViewIndex(i);
        if (QString::fromStdU16String(t.FieldByName(memo)->AsString()).contains(u"\r\n")) return i;
    }
    return -1;
}

// Stores a memo through a cursor of its own, as another program would have written it.
void storeMemo(const QString& path, int64_t index, const char16_t* field, const QString& text) {
    TTable t("SetUp");
    t.SetTableName(path.toStdString());
    t.Open();
    t.MoveToViewIndex(index);
    t.Edit();
    t.FieldByName(field)->SetAsString(text.toStdU16String());
    t.Post();
}

// The bytes of a table's memo file (.dbt, .fpt or .mb beside it).
QByteArray memoFileBytes(const QString& path) {
    const QFileInfo table(path);
    for (const QFileInfo& f : table.dir().entryInfoList(QDir::Files)) {
        const QString ext = f.suffix().toLower();
        if (f.completeBaseName() != table.completeBaseName()) continue;
        if (ext != u"dbt" && ext != u"fpt" && ext != u"mb") continue;
        QFile file(f.filePath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }
    return {};
}

// Moves the window's cursor to a record of its view (unless it is there) and opens the memo's
// window there.
void openMemo(Editable& w, int64_t row, const char16_t* memo) {
    if (w.t1().ViewIndex() != row) w.t1().MoveToViewIndex(row);
    openCell(*w.form, w.t1().FieldByName(memo)->Index(), false);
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

    // The memo window breaks lines with LF alone; what it gives back is stored with the
    // memo's own line breaks: CR LF, as DOS and Windows tables have them, unless the memo
    // held bare LF breaks only. The memo file gets exactly those bytes.
    void aChangedMemoKeepsItsLineBreaks_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("before");  // stored first; empty: a CR LF memo of the table
        QTest::addColumn<QString>("lineBreak");
        const QString cars = QStringLiteral("dbase/dans-dbase3plus/cars.dbf");
        const QString customer = QStringLiteral("paradox/paradoxdriver-db/CUSTOMER.DB");
        QTest::newRow("dBASE, CR LF") << cars << "DESCR" << QString() << "\r\n";
        QTest::newRow("dBASE, one line") << cars << "DESCR"
                                         << "One line only"
                                         << "\r\n";
        QTest::newRow("dBASE, bare LF") << cars << "DESCR"
                                        << "first\nsecond\nthird"
                                        << "\n";
        QTest::newRow("Paradox, CR LF") << customer << "Comments" << QString() << "\r\n";
        QTest::newRow("Paradox, one line") << customer << "Comments"
                                           << "One line only"
                                           << "\r\n";
        QTest::newRow("Paradox, bare LF") << customer << "Comments"
                                          << "first\nsecond\nthird"
                                          << "\n";
    }

    void aChangedMemoKeepsItsLineBreaks() {
        QFETCH(QString, relative);
        QFETCH(QString, memo);
        QFETCH(QString, before);
        QFETCH(QString, lineBreak);
        const char16_t* field = reinterpret_cast<const char16_t*>(memo.utf16());
        Editable w({}, relative.toUtf8().constData());
        if (!before.isEmpty()) storeMemo(w.path, 0, field, before);
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        const int64_t row = before.isEmpty() ? rowWithCrLf(w.t1(), field) : 0;
        QVERIFY(row >= 0);
        const QString stored = fileText(w.path, row, field);
        if (!before.isEmpty()) QCOMPARE(stored, before);

        // The last line changed and a long one added (a Paradox memo that long is kept in
        // the memo file, not in the record's leader).
        QString shown = stored;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QStringList lines = shown.split(QLatin1Char('\n'));
        lines.last() = QStringLiteral("The last line, changed");
        lines << QStringLiteral(
            "A line added in the memo window, long enough that the memo "
            "cannot fit in the leader a record keeps of it: 0123456789");
        const QString typed = lines.join(QLatin1Char('\n'));
        QString expected = typed;
        expected.replace(QStringLiteral("\n"), lineBreak);

        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.dialogs.answerMemo(typed);
        openMemo(w, row, field);
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).size(), size_t(1));
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).front().detail, shown);
        QTest::keyClick(w.grid(), Qt::Key_F2);
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(fileText(w.path, row, field), expected);
        const QByteArray bytes = memoFileBytes(w.path);
        QVERIFY(bytes.contains(expected.toLatin1()));
        if (lineBreak == u"\r\n") QVERIFY(!bytes.contains(typed.toLatin1()));
        QCOMPARE(w.dialogs.unusedAnswers(), 0);
    }

    // A memo the table refuses (a character its code page lacks) is not thrown away: the
    // record stays in edit, posting tries the text again, and the memo window shows it again
    // for the user to mend; mended, it is posted.
    void aRefusedMemoIsKeptToBeMended_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("keyValue");
        QTest::addColumn<QString>("refused");
        QTest::newRow("dBASE, code page 437") << "dbase/dans-dbase3plus/cars.dbf"
                                              << "DESCR"
                                              << "NAME"
                                              << "JETTA"
                                              << "þ";
        QTest::newRow("Paradox") << "paradox/paradoxdriver-db/CUSTOMER.DB"
                                 << "Comments" << QString() << QString() << "ł";
    }

    void aRefusedMemoIsKeptToBeMended() {
        QFETCH(QString, relative);
        QFETCH(QString, memo);
        QFETCH(QString, key);
        QFETCH(QString, keyValue);
        QFETCH(QString, refused);
        const char16_t* field = reinterpret_cast<const char16_t*>(memo.utf16());
        Editable w({}, relative.toUtf8().constData());
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        const int64_t row =
            key.isEmpty()
                ? 0
                : rowWhere(w.t1(), reinterpret_cast<const char16_t*>(key.utf16()), keyValue);
        QVERIFY(row >= 0);
        const QString stored = fileText(w.path, row, field);
        QString shown = stored;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const QString typed = shown + QStringLiteral("\nA line with ") + refused;
        const QString mended = shown + QStringLiteral("\nA line with x");

        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.dialogs.answerMemo(typed);
        openMemo(w, row, field);
        QCOMPARE(w.errors().size(), 1);
        QVERIFY2(w.errors().first().contains(refused), qPrintable(w.errors().first()));
        QCOMPARE(w.t1().State(), dsEdit);

        // Posting tries the typed text again and is refused again, and so does moving to
        // another record, which stays where it is; nothing is written.
        QTest::keyClick(w.grid(), Qt::Key_F2);
        QCOMPARE(w.errors().size(), 2);
        QCOMPARE(w.t1().State(), dsEdit);
        QCOMPARE(fileText(w.path, row, field), stored);
        w.dialogs.clear();
        QTest::keyClick(w.grid(), row > 0 ? Qt::Key_Up : Qt::Key_Down);
        QTRY_COMPARE(w.errors().size(), 1);
        QVERIFY2(w.errors().first().contains(refused), qPrintable(w.errors().first()));
        QCOMPARE(w.t1().State(), dsEdit);
        QCOMPARE(w.t1().ViewIndex(), row);
        QCOMPARE(fileText(w.path, row, field), stored);

        // The memo window shows what was typed; mended there, the memo is posted.
        w.dialogs.answerMemo(mended);
        openMemo(w, row, field);
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).size(), size_t(1));
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).back().detail, typed);
        QTest::keyClick(w.grid(), Qt::Key_F2);
        QCOMPARE(w.errors().size(), 1);
        QCOMPARE(w.t1().State(), dsBrowse);
        QString expected = mended;
        expected.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        QCOMPARE(fileText(w.path, row, field), expected);

        // Once posted, the window shows the memo as stored again.
        w.dialogs.answerMemo(std::nullopt);
        openMemo(w, row, field);
        QCOMPARE(w.dialogs.callsOf(Kind::Memo).back().detail, mended);
        QCOMPARE(w.dialogs.unusedAnswers(), 0);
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
