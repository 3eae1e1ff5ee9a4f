// Skrá > Flytja út: the open table's view written to each of the four file types and read
// back through the target's own readers (the sqlite3 shell, openpyxl, the PostgreSQL script
// text, torvek-cli dump for CSV), with the window's filter and DOS 861 mode; cancelling
// leaves no file; the command is there only while a table is open.
#include <QProcess>

#include "AppTestSupport.h"
#include "app/Dos861.h"

using namespace apptest;
using torvek::app::SaveFileChoice;

namespace {
// Both the view under test and the command-line dump it is compared with are filtered by this one
// text, so they are asked for the same records.
const QString kReykjavik = QStringLiteral("[STADUR] = 'Reykjavík'");

// What a program prints on standard output; empty when it fails.
QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // A program that cannot start, runs longer than 60 seconds, crashes or exits with a nonzero
    // code gives "failed: " and its standard error instead of its output. Callers tell the two
    // apart by that prefix.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray("failed: ") + p.readAllStandardError();
    return p.readAllStandardOutput();
}

QByteArray dumpCsv(const QString& path, const QString& filter = {}) {
    QStringList args{QStringLiteral("dump"), path, QStringLiteral("--format"),
                     QStringLiteral("csv")};
    // An empty filter leaves the option out altogether, so the dump is then made without any
    // filter.
    if (!filter.isEmpty()) args << QStringLiteral("--filter") << filter;
    return run(QStringLiteral(TORVEK_CLI_PATH), args);
}

QByteArray sqlite(const QString& db, const QString& sql) {
    // The shell ends its answer with a line break; trimming it lets a count be compared with plain
    // text such as "0".
    return run(QStringLiteral("sqlite3"), {db, sql}).trimmed();
}

// Rows of the first sheet of a workbook, as "value|value|..." lines, through openpyxl.
QByteArray xlsxColumn(const QString& file, int column) {
    // The column is counted from 0, as Python indexes a row, and only that cell is printed, one
    // line for each sheet row with the header row first. The path travels as sys.argv[1], so it
    // needs no quoting inside the script.
    return run(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import openpyxl,sys\n"
                               "ws=openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                               "for r in ws.iter_rows(values_only=True): print(r[%1])")
                    .arg(column),
                file});
}

// The data lines of the COPY blocks of a PostgreSQL script.
QList<QByteArray> copyRows(const QString& file) {
    QFile f(file);
    // An unreadable script gives no rows, which fails the caller's comparison with a count above
    // zero.
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> rows;
    bool inCopy = false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // The COPY line opens a block and a line holding only \. closes it, and neither is kept. A
        // block of COPY, two data lines and \. thus gives two rows, while statements outside the
        // blocks are passed over.
        if (line.startsWith("COPY "))
            inCopy = true;
        else if (line == "\\.")
            inCopy = false;
        else if (inCopy)
            rows << line;
    }
    return rows;
}

QString exportPanel(Window& w) { return w.child<QLabel>("ExportPanel")->text().trimmed(); }
}  // namespace

class ExportTest : public QObject {
    Q_OBJECT
  private slots:
    void theCommandNeedsAnOpenTable() {
        Window w;
        QVERIFY(w.show());
        QVERIFY(!w.action("Mexport")->isEnabled());
        w.dialogs.answerOpenFile(table("icelandic/folk850.dbf"));
        // The answer to the open dialog has to be queued before the command is triggered, because
        // the command asks for it while it runs.
        w.action("Mopen")->trigger();
        QVERIFY(w.action("Mexport")->isEnabled());
        QVERIFY(w.menu("Mfile")->actions().contains(w.action("Mexport")));
        w.action("Mclose")->trigger();
        QVERIFY(!w.action("Mexport")->isEnabled());
    }

    void theFilteredViewInEachType_data() {
        // The number is the chosen type's place in the save dialog's list, from 0: CSV, Excel,
        // SQLite, PostgreSQL.
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("name");  // as typed in the save dialog
        QTest::addColumn<QString>("file");  // the file written
        QTest::newRow("csv") << 0 << "out.csv"
                             << "out.csv";
        // The one row where the typed name and the written file differ: "out" with type 1 has to
        // end up as out.xlsx.
        QTest::newRow("xlsx, suffix added") << 1 << "out"
                                            << "out.xlsx";
        QTest::newRow("sqlite") << 2 << "out.db"
                                << "out.db";
        QTest::newRow("postgresql script") << 3 << "out.sql"
                                           << "out.sql";
    }

    void theFilteredViewInEachType() {
        QFETCH(int, filter);
        QFETCH(QString, name);
        QFETCH(QString, file);
        const QString source = table("icelandic/folk850.dbf");
        const QByteArray expectedCsv = dumpCsv(source, kReykjavik);
        QVERIFY2(!expectedCsv.startsWith("failed"), expectedCsv.constData());
        // Trimming drops the last line break, so the breaks that remain equal the data lines: a
        // header and two records leave two.
        const int expected = int(expectedCsv.trimmed().count('\n'));  // lines after the header
        // The table holds 300 records. A count of 0 or 300 would let an export that ignores the
        // filter, or writes nothing, go unnoticed.
        QVERIFY(expected > 0 && expected < 300);

        QTemporaryDir dir;
        // An existing file is replaced: the save dialog asked about it already.
        QFile old(dir.filePath(file));
        // The old file bears the final name, not the typed one, so the row with the added suffix
        // tests replacement too.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        Window w({source});
        QVERIFY(w.show());
        w.t1().SetFilterState(kReykjavik.toStdU16String(), {}, true);
        w.dialogs.answerSaveFileOfType(SaveFileChoice{dir.filePath(name), filter});
        // All checks below read the result straight after this call, so they rely on the export
        // being finished when the command returns.
        w.action("Mexport")->trigger();
        QCOMPARE(w.errors(), QStringList());
        const auto asked = w.dialogs.callsOf(Kind::SaveFileOfType);
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].detail, QStringLiteral("CSV-skrá (*.csv);;Excel-vinnubók (*.xlsx);;"
                                                 "SQLite-gagnagrunnur (*.sqlite *.db);;"
                                                 "PostgreSQL-skrifta (*.sql)"));
        // The panel names the file as written, suffix included, and counts only the records the
        // filter selects.
        QCOMPARE(exportPanel(w),
                 QStringLiteral("Flutt út: %1 færslur í %2").arg(expected).arg(file));
        const QString out = dir.filePath(file);
        switch (filter) {
            case 0: {
                QFile f(out);
                QVERIFY(f.open(QIODevice::ReadOnly));
                // Compared byte for byte, so separators, quoting, encoding and record order must
                // all agree with the command-line dump.
                QCOMPARE(f.readAll(), expectedCsv);
                // The folder the file was written in is gone.
                QCOMPARE(QDir(dir.path())
                             .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                         QStringList{file});
                break;
            }
            case 1: {
                // Column 4, counted from 0, is the fifth; the header check below confirms that it
                // is the place.
                const QList<QByteArray> places = xlsxColumn(out, 4).trimmed().split('\n');
                // One line more than the records, for the header row.
                QCOMPARE(int(places.size()), expected + 1);
                QCOMPARE(places.front(), QByteArray("STADUR"));
                for (int i = 1; i < places.size(); ++i)
                    QCOMPARE(QString::fromUtf8(places[i]), QStringLiteral("Reykjavík"));
                break;
            }
            case 2:
                // The table in the database takes its name from the source file, without the
                // suffix.
                QCOMPARE(sqlite(out, "select count(*) from folk850"), QByteArray::number(expected));
                QCOMPARE(sqlite(out, "select count(*) from folk850 where STADUR <> 'Reykjavík'"),
                         QByteArray("0"));
                break;
            case 3: {
                const QList<QByteArray> rows = copyRows(out);
                QCOMPARE(int(rows.size()), expected);
                // The tabs on both sides make this match a whole column value, not a part of a
                // longer one.
                for (const QByteArray& r : rows)
                    QVERIFY2(r.contains("\tReykjavík\t"), r.constData());
                break;
            }
        }
    }

    void dos861ModeWritesTheRepairedLetters_data() {
        QTest::addColumn<QString>("filter");  // as the user writes it, repaired letters
        QTest::newRow("all records") << QString();
        QTest::newRow("filtered") << QStringLiteral("[NAFN] = 'Þ*'");
    }

    void dos861ModeWritesTheRepairedLetters() {
        QFETCH(QString, filter);
        QTemporaryDir dir;
        Window w({table("icelandic/folk437-861.dbf"), "/cp861"});
        QVERIFY(w.show());
        // Without this check a window that ignored the switch would fail only later, at the
        // comparison of letters, where the cause is harder to see.
        QVERIFY(w.form->Dos861ForTable());
        // The window keeps the filter in the stored form, as the filter dialog writes it.
        if (!filter.isEmpty())
            w.t1().SetFilterState(torvek::app::ToStoredForm(filter).toStdU16String(), {}, true);
        w.dialogs.answerSaveFileOfType(SaveFileChoice{dir.filePath("folk.csv"), 0});
        w.action("Mexport")->trigger();
        QCOMPARE(w.errors(), QStringList());
        QFile f(dir.filePath("folk.csv"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray written = f.readAll();
        // Guards the comparison below: files without any such letter could agree and yet prove
        // nothing about the repair.
        QVERIFY(written.contains("Þ"));
        // The expected text comes from a different table, folk861.dbf, and takes the filter as the
        // user writes it, while the view above needed the stored form. Equal bytes show that both
        // the letters and the selected records agree.
        QCOMPARE(written, dumpCsv(table("icelandic/folk861.dbf"), filter));
    }

    void aFailureIsToldInABoxAndTheStatusBar() {
        QTemporaryDir tables, dir;
        // The test deletes its table, so it works on a copy. The output gets a folder of its own,
        // which can then be checked for being empty.
        const QString source =
            copyWithCompanions(QFileInfo(table("icelandic/folk850.dbf")), tables);
        Window w({source});
        QVERIFY(w.show());
        // The export reads the table from its file, which is gone by now.
        QVERIFY(QFile::remove(source));
        w.dialogs.answerSaveFileOfType(SaveFileChoice{dir.filePath("out.sqlite"), 2});
        w.action("Mexport")->trigger();
        QCOMPARE(w.errors().size(), 1);
        // Only the fixed opening and the full path are compared; the cause that follows is left
        // open.
        QVERIFY2(
            w.errors().front().startsWith(QStringLiteral("Ekki tókst að flytja töfluna út í ") +
                                          dir.filePath("out.sqlite")),
            qPrintable(w.errors().front()));
        QVERIFY2(exportPanel(w).startsWith(QStringLiteral("Útflutningur mistókst: ")),
                 qPrintable(exportPanel(w)));
        // Hidden entries are listed too, so a temporary file or folder left behind by the failed
        // export would show up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void cancelLeavesNoFile_data() {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("name");
        QTest::newRow("csv") << 0 << "out.csv";
        QTest::newRow("sqlite") << 2 << "out.sqlite";
        QTest::newRow("xlsx") << 1 << "out.xlsx";
    }

    void cancelLeavesNoFile() {
        QFETCH(int, filter);
        QFETCH(QString, name);
        QTemporaryDir dir;
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        // Cancelled as soon as the export tells of its first progress, as "Hætta við" does.
        w.form->OnExportProgress = [&] { w.form->CancelExport(); };
        w.dialogs.answerSaveFileOfType(SaveFileChoice{dir.filePath(name), filter});
        w.action("Mexport")->trigger();
        // Cancelling is not a failure: no error box appears, and only the status bar tells of it.
        QCOMPARE(w.errors(), QStringList());
        QCOMPARE(exportPanel(w), QStringLiteral("Hætt var við útflutning í %1").arg(name));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
};

// The test class is declared in this source file, so the moc output has to be included after it;
// without that, the Q_OBJECT members would have no definitions.
QTEST_MAIN(ExportTest)
#include "export.moc"
