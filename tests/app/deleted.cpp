// Valkostir > Sýna eyddar færslur and Breyta > Endurheimta færslu: a dBASE table's records
// marked deleted shown greyed and marked in the row indicator, recalled through the
// guarded editing path; the option is for dBASE tables only and goes with the table.
#include "AppTestSupport.h"

using namespace apptest;

namespace {

const QString kNotAllowed = QStringLiteral("Breytingar eru ekki leyfðar á töflunni núna!");

// The small fixture: ten records, the fifth (Ásgeir) marked deleted.
struct People : Window {
    // Declared before path, because members are initialised in the order they are declared and
    // path's initialiser copies the fixture into this directory.
    QTemporaryDir dir;
    QString path;
    explicit People(const QStringList& extra = {})
        : Window(), path(copyFixture("cursor/people.dbf", dir)) {
        // The base class is built before path exists, so its form cannot know the copy. That form
        // is destroyed first, and a new one gets the path as its first argument, the extra
        // switches after it and the same dialogs.
        form.reset();
        form = std::make_unique<TForm1>(QStringList{path} + extra, dialogs);
    }
};

// The deletion flag of the n-th record in the file.
char flagOf(const QString& path, int n) {
    QFile f(path);
    // '?' is neither ' ' (live) nor '*' (deleted), so a file that cannot be opened fails both
    // comparisons.
    if (!f.open(QIODevice::ReadOnly)) return '?';
    const QByteArray b = f.readAll();
    const DbfLayout l = dbfLayout(b);
    // A record's first byte is its flag. n counts from 0 over the records in the file, deleted
    // ones included, so 4 is the fifth.
    return b.at(l.header + n * l.recordLength);
}

QVariant header(Window& w, int row, int role) {
    return w.grid()->model()->headerData(row, Qt::Vertical, role);
}

// Invalid when the model gives the cell no colour of its own, which is how the tests recognise an
// ordinary row.
QVariant foreground(Window& w, int row) {
    return w.grid()->model()->index(row, 0).data(Qt::ForegroundRole);
}

}  // namespace

// Each test function builds its own People, and so its own copy of the table; a flag changed by
// one test never reaches another.
class DeletedTest : public QObject {
    Q_OBJECT
  private slots:
    void theOptionShowsTheDeletedRowsGreyedAndMarked() {
        People w;
        QVERIFY(w.show());
        QAction* option = w.action("Mshowdeleted");
        QVERIFY(option->isEnabled());
        QVERIFY(!option->isChecked());
        QCOMPARE(w.grid()->RowCount(), 9);
        // With the deleted record hidden, view row 4 is the file's sixth record, so it has no
        // mark.
        QCOMPARE(header(w, 4, Qt::DisplayRole).toString(), QString());

        option->trigger();
        QVERIFY(option->isChecked());
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(w.grid()->RowCount(), 10);
        QCOMPARE(w.t1().RecordCount(), 10);
        // Retried, since the panel text may only follow once events have been handled.
        QTRY_COMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 1 af 10"));
        QVERIFY(w.grid()->CellText(4, 0).startsWith(QStringLiteral("Ásgeir")));
        QCOMPARE(header(w, 4, Qt::DisplayRole).toString(), QStringLiteral("*"));
        QCOMPARE(header(w, 3, Qt::DisplayRole).toString(), QString());
        QCOMPARE(foreground(w, 4).value<QColor>(), QColor(Qt::gray));
        QVERIFY(!foreground(w, 3).isValid());
        QVERIFY(header(w, 4, Qt::ToolTipRole).toString().contains(QStringLiteral("merkt eydd")));
        // The shadow cursor shows the same rows, for ditto's record before.
        QCOMPARE(w.form->ShadowTable().RecordCount(), 10);

        option->trigger();
        QVERIFY(!option->isChecked());
        QCOMPARE(w.grid()->RowCount(), 9);
        QCOMPARE(header(w, 4, Qt::DisplayRole).toString(), QString());
        QVERIFY(!w.grid()->CellText(4, 0).startsWith(QStringLiteral("Ásgeir")));
    }

    void recallMakesTheRowLive() {
        People w;
        QVERIFY(w.show());
        REQUIRE_WRITABLE(w);
        w.action("Mshowdeleted")->trigger();
        // With the deleted rows shown, view position 4 and file record 4 are the same record, so
        // the grid checks and flagOf speak of one row.
        w.t1().MoveToViewIndex(4);
        QVERIFY(w.t1().IsDeleted());
        QVERIFY2(!w.action("Mrecall")->isEnabled(), "changes are not allowed yet");
        w.action("Medit")->trigger();
        QVERIFY(w.action("Mrecall")->isEnabled());
        QVERIFY(w.action("PMrecall")->isEnabled());
        w.action("Mrecall")->trigger();
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        // Read from the file with no post in between: the recall is stored by the command itself.
        QCOMPARE(flagOf(w.path, 4), ' ');
        QCOMPARE(w.grid()->CurrentRow(), 4);
        QCOMPARE(header(w, 4, Qt::DisplayRole).toString(), QString());
        QVERIFY(!foreground(w, 4).isValid());
        // Changes are still allowed here; the commands go off because the current record is no
        // longer deleted.
        QVERIFY(!w.action("Mrecall")->isEnabled());
        QVERIFY(!w.action("PMrecall")->isEnabled());
        QCOMPARE(fileCount(w.path), 10);

        // Deleting it again while deleted records are shown leaves it in view, marked.
        w.action("Mdelwarn")->trigger();
        w.action("Mdelete")->trigger();
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(flagOf(w.path, 4), '*');
        QCOMPARE(w.grid()->RowCount(), 10);
        QCOMPARE(header(w, 4, Qt::DisplayRole).toString(), QStringLiteral("*"));
        QVERIFY(w.action("Mrecall")->isEnabled());
    }

    void recallIsRefusedWhereChangesAreNot_data() {
        QTest::addColumn<bool>("readOnlyRun");
        QTest::addColumn<bool>("fileReadOnly");
        QTest::addColumn<QString>("message");
        QTest::newRow("/R") << true << false << kNotAllowed;
        QTest::newRow("changes not allowed") << false << false << kNotAllowed;
        QTest::newRow("file not writable")
            << false << true << QStringLiteral("the file is not writable");
    }

    void recallIsRefusedWhereChangesAreNot() {
        QFETCH(bool, readOnlyRun);
        QFETCH(bool, fileReadOnly);
        QFETCH(QString, message);
        People w(readOnlyRun ? QStringList{QStringLiteral("/R")} : QStringList{});
        if (fileReadOnly) QFile::setPermissions(w.path, QFile::ReadOwner);
        QVERIFY(w.show());
        w.action("Mshowdeleted")->trigger();
        w.t1().MoveToViewIndex(4);
        QVERIFY(w.t1().IsDeleted());
        // Changes are allowed in this row only, so that the refusal comes from the file's
        // permissions and not from the option being off.
        if (fileReadOnly) w.form->BeditallowedClick();
        QVERIFY(!w.action("Mrecall")->isEnabled());
        QVERIFY(!w.action("PMrecall")->isEnabled());
        // The command itself refuses too, as its menu item would.
        try {
            // Called directly because triggering a disabled action does nothing. An exception is
            // handed to ShowException, so a refusal that is thrown also ends up in errors().
            w.form->MrecallClick();
        } catch (...) {
            w.form->ShowException(std::current_exception());
        }
        QCOMPARE(w.errors().size(), 1);
        QVERIFY2(w.errors().front().contains(message), qPrintable(w.errors().front()));
        QCOMPARE(flagOf(w.path, 4), '*');
        QVERIFY(w.t1().IsDeleted());
        QFile::setPermissions(w.path, QFile::ReadOwner | QFile::WriteOwner);
    }

    void theOptionIsForDbaseTablesAndGoesWithTheTable() {
        People w;
        QVERIFY(w.show());
        QAction* option = w.action("Mshowdeleted");
        option->trigger();
        QCOMPARE(w.grid()->RowCount(), 10);

        w.form->OpenTable(table("paradox/paradoxdriver-db/ORDERS.DB"));
        QVERIFY(w.t1().Active());
        QVERIFY(!option->isEnabled());
        QVERIFY(!option->isChecked());
        QVERIFY(!w.action("Mrecall")->isEnabled());

        // The same file again: the option is available but off, so the earlier choice is not
        // carried over.
        w.form->OpenTable(w.path);
        QVERIFY(option->isEnabled());
        QVERIFY(!option->isChecked());
        QCOMPARE(w.grid()->RowCount(), 9);

        // Switched on again so that closing the table has a check mark to clear.
        option->trigger();
        w.action("Mclose")->trigger();
        QVERIFY(!option->isEnabled());
        QVERIFY(!option->isChecked());
    }
};

QTEST_MAIN(DeletedTest)
#include "deleted.moc"
