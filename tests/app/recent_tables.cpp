// The recent tables kept between runs: the File menu's list, loaded at start from the
// store's section "Form1.MRUlist.Items", changed by opening, choosing and clearing, and
// saved at the window's end, through the real window and the real store.
#include <QMenu>
#include <QSettings>

#include "AppTestSupport.h"
#include "app/settings/RecentList.h"

using namespace apptest;

namespace {
const QString kSection = QStringLiteral("Form1.MRUlist.Items");

QString storeFile() { return storeFolder() + QStringLiteral("/Kolvar/Torvek.conf"); }

// The recent list as an older run left it: value name to text, quoted as the store
// writes text.
void writeList(const QList<QPair<QString, QString>>& values) {
    QDir().mkpath(QFileInfo(storeFile()).path());
    QFile f(storeFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[" + kSection.toUtf8() + "]\n");
    for (const auto& [name, text] : values) f.write(name.toUtf8() + "=" + text.toUtf8() + "\n");
}

QMap<QString, QString> storedList() {
    QSettings s(storeFile(), QSettings::IniFormat);
    s.beginGroup(kSection);
    QMap<QString, QString> out;
    for (const QString& k : s.childKeys()) out[k] = s.value(k).toString();
    return out;
}

QMap<QString, QString> listValues(const QStringList& paths) {
    QMap<QString, QString> out{{"Count", QString::number(paths.size())}};
    for (int i = 0; i < paths.size(); ++i) out[QString::number(i)] = paths[i];
    return out;
}

// `n` distinct tables: copies of one small table under their own names.
QStringList tables(int n, const QString& stem = QStringLiteral("t")) {
    static QTemporaryDir dir;
    QStringList out;
    for (int i = 1; i <= n; ++i) {
        const QString to = dir.filePath(QStringLiteral("%1%2.dbf").arg(stem).arg(i));
        if (!QFileInfo::exists(to)) QFile::copy(table("icelandic/folk850.dbf"), to);
        out << to;
    }
    return out;
}

// The File menu's recent entries, top to bottom, as shown: between the separator after
// the export command and "Hreinsa listann".
QStringList menuEntries(TForm1& f) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QAction*> a = menu(f, "Mfile")->actions();
    QStringList out;
    for (int i = a.indexOf(action(f, "Mexport")) + 2; i < a.indexOf(action(f, "Mclear")); ++i)
        out << a[i]->text().replace("&&", "&");
    return out;
}

void open(Window& w, const QString& path) {
    w.dialogs.answerOpenFile(path);
    w.action("Mopen")->trigger();
}

QString cantOpen(const QString& path) {
    return QStringLiteral("Ekki var unnt að opna töfluna ") + path;
}
}  // namespace

class RecentTablesTest : public QObject {
    Q_OBJECT
  private slots:
    // A new user: no recent entries, and "Hreinsa listann" off once the menu opens.
    void firstStart() {
        auto w = run();
        QVERIFY(w);
        QCOMPARE(menuEntries(*w->form), QStringList{});
        emit w->menu("Mfile")->aboutToShow();
        QVERIFY(!w->action("Mclear")->isEnabled());
        quit(*w);
        QCOMPARE(storedList(), listValues({}));
    }

    // Ten tables opened: the nine most recent are kept, shown and stored, and come back.
    void tenTables() {
        const QStringList ten = tables(10);
        auto w = run();
        QVERIFY(w);
        for (const QString& t : ten) open(*w, t);
        QVERIFY(w->errors().isEmpty());
        QStringList nine;
        for (int i = 9; i >= 1; --i) nine << ten[i];
        QCOMPARE(menuEntries(*w->form), nine);
        quit(*w);
        QCOMPARE(storedList(), listValues(nine));

        w = run();
        QVERIFY(w);
        QCOMPARE(w->recentList()->Items(), nine);
        QCOMPARE(menuEntries(*w->form), nine);
        emit w->menu("Mfile")->aboutToShow();
        QVERIFY(w->action("Mclear")->isEnabled());
    }

    // Letter case: a listed table opened under another case moves to the top in the new
    // case; the top entry opened in another case stays as it was. Icelandic letters fold
    // as the user's locale folds them.
    void letterCase_data() {
        QTest::addColumn<QStringList>("listed");  // paths as stored
        QTest::addColumn<int>("opened");          // which of tables() is opened
        QTest::addColumn<QStringList>("after");
        const QStringList t = tables(2, QStringLiteral("þóra"));
        const QString upper0 =
            t[0].left(t[0].lastIndexOf('/') + 1) + t[0].mid(t[0].lastIndexOf('/') + 1).toUpper();
        const QString other = QStringLiteral("/elsewhere/x.db");
        QTest::newRow("listed second, other case")
            << QStringList{other, upper0} << 0 << QStringList{t[0], other};
        QTest::newRow("top entry, other case")
            << QStringList{upper0, other} << 0 << QStringList{upper0, other};
        QTest::newRow("not listed") << QStringList{upper0} << 1 << QStringList{t[1], upper0};
    }

    void letterCase() {
        QFETCH(QStringList, listed);
        QFETCH(int, opened);
        QFETCH(QStringList, after);
        QList<QPair<QString, QString>> values{{"Count", QString::number(listed.size())}};
        for (int i = 0; i < listed.size(); ++i)
            values.append({QString::number(i), '"' + listed[i] + '"'});
        writeList(values);
        auto w = run();
        QVERIFY(w);
        open(*w, tables(2, QStringLiteral("þóra"))[opened]);
        QVERIFY(w->errors().isEmpty());
        QCOMPARE(w->recentList()->Items(), after);
        QCOMPARE(menuEntries(*w->form), after);
    }

    // An entry whose table cannot be opened is reported and still moves to the top.
    void failingEntryMovesToTheTop() {
        const QStringList t = tables(2);
        const QString gone = QStringLiteral("/nowhere/gone.db");
        writeList({{"Count", "3"}, {"0", t[0]}, {"1", gone}, {"2", t[1]}});
        auto w = run();
        QVERIFY(w);
        w->recentList()->Entries().at(1)->trigger();
        QCOMPARE(w->errors().size(), 1);
        QVERIFY(w->errors().front().startsWith(cantOpen(gone)));
        QCOMPARE(w->recentList()->Items(), (QStringList{gone, t[0], t[1]}));
        QCOMPARE(menuEntries(*w->form), (QStringList{gone, t[0], t[1]}));
    }

    // "Hreinsa listann" and then "Hætta": the section holds only Count, 0.
    void clearThenQuit() {
        const QStringList t = tables(3);
        writeList({{"Count", "3"}, {"0", t[0]}, {"1", t[1]}, {"2", t[2]}});
        auto w = run();
        QVERIFY(w);
        QCOMPARE(menuEntries(*w->form), t);
        w->action("Mclear")->trigger();
        QCOMPARE(menuEntries(*w->form), QStringList{});
        QCOMPARE(storedList(), listValues(t));  // nothing is written before the end
        quit(*w);
        QCOMPARE(storedList(), (QMap<QString, QString>{{"Count", "0"}}));
    }

    // What a hand-edited or older list loads as.
    void loading_data() {
        QTest::addColumn<QStringList>("lines");  // "name=text" lines of the section
        QTest::addColumn<QStringList>("loaded");
        QStringList twelve{"Count=12"};
        QStringList nine;
        for (int i = 0; i < 12; ++i) {
            twelve << QStringLiteral("%1=/t/%1.db").arg(i);
            if (i < 9) nine << QStringLiteral("/t/%1.db").arg(i);
        }
        QTest::newRow("Count 12 loads nine") << twelve << nine;
        QTest::newRow("missing value gives an empty entry")
            << QStringList{"Count=3", "0=/a.db", "2=/c.db"} << QStringList{"/a.db", "", "/c.db"};
        QTest::newRow("negative Count loads nothing")
            << QStringList{"Count=-2", "0=/a.db"} << QStringList{};
        QTest::newRow("Count no number loads nothing")
            << QStringList{"Count=three", "0=/a.db"} << QStringList{};
        QTest::newRow("Count a list loads nothing")
            << QStringList{"Count=1,2", "0=/a.db"} << QStringList{};
        QTest::newRow("a list for a path gives an empty entry")
            << QStringList{"Count=2", "0=/a,b.db", "1=/c.db"} << QStringList{"", "/c.db"};
    }

    void loading() {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, loaded);
        QList<QPair<QString, QString>> values;
        for (const QString& l : lines) values.append({l.section('=', 0, 0), l.section('=', 1)});
        writeList(values);
        auto w = run();
        QVERIFY(w);
        QVERIFY(w->errors().isEmpty());
        QCOMPARE(w->recentList()->Items(), loaded);
        QCOMPARE(menuEntries(*w->form), loaded);
        quit(*w);
        QVERIFY(w->errors().isEmpty());
        QCOMPARE(storedList(), listValues(loaded));
    }

    // The empty entry of a missing value: choosing it reports a table that cannot open.
    void choosingAnEmptyEntry() {
        writeList({{"Count", "2"}, {"0", "/a.db"}});
        auto w = run();
        QVERIFY(w);
        QCOMPARE(w->recentList()->Entries().at(1)->text(), QString());
        w->recentList()->Entries().at(1)->trigger();
        QCOMPARE(w->errors().size(), 1);
        QVERIFY(w->errors().front().startsWith(cantOpen(QString()) + "\n\rOrsök: "));
    }

    // Choosing an entry from the open File menu, as a user does: the open rebuilds the
    // entries while the chosen one is still delivering its click. The menu must not use
    // the replaced entry afterwards (run this under ASan or valgrind to see it).
    void chooseFromTheMenu() {
        const QStringList t = tables(3);
        writeList({{"Count", "3"}, {"0", t[0]}, {"1", t[1]}, {"2", t[2]}});
        auto w = run();
        QVERIFY(w);
        QVERIFY(w->activate());
        QMenu* menu = w->menu("Mfile");
        menu->popup(w->form->mapToGlobal(QPoint(0, 0)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction* chosen = w->recentList()->Entries().at(2);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(w->errors().isEmpty());
        QVERIFY(w->t1().Active());
        QCOMPARE(w->form->windowTitle(), "Torvek - " + t[2]);
        QCOMPARE(w->recentList()->Items(), (QStringList{t[2], t[0], t[1]}));
        QCOMPARE(menuEntries(*w->form), (QStringList{t[2], t[0], t[1]}));
        QCOMPARE(w->recentList()->Entries().size(), 3);
    }
};

QTEST_MAIN(RecentTablesTest)
#include "recent_tables.moc"
