// The recent-tables list: most recent first, at most nine, compared without regard to
// letter case, shown in the File menu before its anchor item.
#include "AppTestSupport.h"
#include "app/settings/RecentList.h"

using torvek::app::RecentList;

namespace {
// Members are built in declaration order, so list has to stay last: its constructor takes the menu
// and the clear action. The separator marks where the entries begin.
struct Menu {
    QMenu menu;
    QAction* open = menu.addAction("open");
    QAction* sep = menu.addSeparator();
    QAction* clear = menu.addAction("clear");
    RecentList list{&menu, clear};

    QStringList shown() const {
        QStringList out;
        const QList<QAction*> a = menu.actions();
        // In a menu text a single & marks a shortcut letter, so the list has to double it; this
        // turns "/R&&D" back into "/R&D".
        for (int i = a.indexOf(sep) + 1; i < a.indexOf(clear); ++i)
            out << a[i]->text().replace("&&", "&");
        return out;
    }
};

// Element i holds t(i+1): numbered(3) gives t1, t2, t3.
QStringList numbered(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i) out << QStringLiteral("/data/t%1.db").arg(i);
    return out;
}
}  // namespace

class RecentListTest : public QObject {
    Q_OBJECT
  private slots:
    // Paths are added from left to right; the expected list has the newest first.
    void add_data() {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("list");
        QTest::newRow("two") << QStringList{"/a.db", "/b.db"} << QStringList{"/b.db", "/a.db"};
        QTest::newRow("again moves to the top") << QStringList{"/a.db", "/b.db", "/c.db", "/a.db"}
                                                << QStringList{"/a.db", "/c.db", "/b.db"};
        QTest::newRow("other letter case moves in its new case")
            << QStringList{"/a.db", "/b.db", "/A.DB"} << QStringList{"/A.DB", "/b.db"};
        // Unlike the row above, the match is already at the top, so the older spelling stays.
        QTest::newRow("top entry keeps its case")
            << QStringList{"/a.db", "/A.DB"} << QStringList{"/a.db"};
        QTest::newRow("Icelandic letters fold too")
            << QStringList{"/þór.db", "/x.db", "/ÞÓR.db"} << QStringList{"/ÞÓR.db", "/x.db"};
        QTest::newRow("slashes are not normalised")
            << QStringList{"c:/t.db", "c:\\t.db"} << QStringList{"c:\\t.db", "c:/t.db"};
        QStringList ten = numbered(10);
        QStringList lastNine;
        // Takes ten[9] down to ten[1], that is t10 to t2; t1, added first, is the one dropped.
        for (int i = 9; i >= 1; --i) lastNine << ten[i];
        QTest::newRow("tenth drops the oldest") << ten << lastNine;
        QTest::newRow("ampersand shown as is")
            << QStringList{"/R&D/x.db"} << QStringList{"/R&D/x.db"};
    }

    void add() {
        QFETCH(QStringList, added);
        QFETCH(QStringList, list);
        Menu m;
        for (const QString& p : added) m.list.Add(p);
        QCOMPARE(m.list.Items(), list);
        // Replaced entries may still sit in the menu until their queued deletion runs, so this
        // must come before shown() reads it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m.shown(), list);
        QCOMPARE(m.list.Count(), list.size());
    }

    void clearRemovesEveryEntry() {
        Menu m;
        for (const QString& p : numbered(4)) m.list.Add(p);
        m.list.Clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m.list.Count(), 0);
        QCOMPARE(m.shown(), QStringList{});
        // Only the fixed actions remain: open, the separator and clear.
        QCOMPARE(m.menu.actions().size(), 3);
    }

    // Choosing an entry hands its path to the handler, which may rebuild the list (an
    // open adds the path); the entry ends at the top whatever the handler did.
    void chooseMovesToTheTop_data() {
        QTest::addColumn<bool>("handlerAdds");
        QTest::newRow("handler adds the path, as an open does") << true;
        QTest::newRow("handler adds nothing, as a failed open") << false;
    }

    void chooseMovesToTheTop() {
        QFETCH(bool, handlerAdds);
        Menu m;
        for (const QString& p : numbered(3)) m.list.Add(p);
        QStringList received;
        // With handlerAdds the list is changed while the chosen entry is still delivering its
        // signal.
        QObject::connect(&m.list, &RecentList::clicked, [&](const QString& p) {
            received << p;
            if (handlerAdds) m.list.Add(p);
        });
        // The list is t3, t2, t1, so index 2 is t1, the oldest entry.
        m.list.Entries().at(2)->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(received, QStringList{"/data/t1.db"});
        // The result is the same in both rows: a path the handler has added gets no second copy,
        // and one it has not added is moved by the list itself.
        QCOMPARE(m.list.Items(), (QStringList{"/data/t1.db", "/data/t3.db", "/data/t2.db"}));
        QCOMPARE(m.shown(), m.list.Items());
    }
};

QTEST_MAIN(RecentListTest)
#include "recent_list.moc"
