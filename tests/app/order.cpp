// Flakka > Röðun and the grid pop-up's Röðun: the view in the order of one of the table's
// indexes, the same order torvek-cli dump --index gives; the navigator and the cursor
// follow it, the status bar shows it, and closing the table drops it.
#include <QActionGroup>
#include <QProcess>

#include "AppTestSupport.h"

using namespace apptest;

namespace {

// The first field of each record, in the order torvek-cli dump gives with `index`.
QStringList dumpFirstField(const QString& path, const QString& index) {
    QStringList args{QStringLiteral("dump"), path, QStringLiteral("--format"),
                     QStringLiteral("csv")};
    if (!index.isEmpty()) args << QStringLiteral("--index") << index;
    QProcess p;
    p.start(QStringLiteral(TORVEK_CLI_PATH), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {QStringLiteral("dump failed")};
    // Records end at a line break outside quotes (a memo may hold line breaks).
    const QString csv = QString::fromUtf8(p.readAllStandardOutput());
    QStringList out;
    QString field;
    bool quoted = false, first = true, header = true;
    for (QChar c : csv) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            if (first) field += c;
            continue;
        }
        if (c == QLatin1Char(',') && first) {
            first = false;
        } else if (c == QLatin1Char('\n')) {
            if (!header) out << field;
            header = false;
            field.clear();
            first = true;
        } else if (first) {
            field += c;
        }
    }
    return out;
}

// The first field of each record in the window's view, from the first to the last.
QStringList viewFirstField(Window& w) {
    QStringList out;
    TTable& t = w.t1();
    t.First();
    while (!t.Eof()) {
        out << QString::fromStdU16String(t.Fields(0)->AsString());
        t.Next();
    }
    return out;
}

QStringList orderChoices(QMenu* m) {
    emit m->aboutToShow();
    QStringList names;
    for (QAction* a : m->actions())
        if (!a->isSeparator()) names << a->objectName();
    return names;
}

QAction* choice(QMenu* m, const QString& objectName) {
    emit m->aboutToShow();
    for (QAction* a : m->actions())
        if (a->objectName() == objectName) return a;
    return nullptr;
}

QString orderPanel(Window& w) {
    auto* p = w.child<QLabel>("OrderPanel");
    return p->isVisible() ? p->text().trimmed() : QString();
}

}  // namespace

class OrderTest : public QObject {
    Q_OBJECT
  private slots:
    void theViewFollowsTheIndexChosen_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("indexes");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("Paradox secondary index") << "paradox/delphi-database-samples/SearchIndex.db"
                                                 << QStringList{"iD", "iC", "iN", "iCD"} << "iN";
        QTest::newRow("Paradox secondary index of two fields")
            << "paradox/delphi-database-samples/SearchIndex.db"
            << QStringList{"iD", "iC", "iN", "iCD"} << "iCD";
        QTest::newRow("FoxPro CDX tag") << "dbase/infused-dbf-foxprodb/contacts.dbf"
                                        << QStringList{"CONTACT_ID", "TYPE_ID"} << "TYPE_ID";
        QTest::newRow("Clipper NTX file")
            << "dbase/vcatafesta-sci/cep.dbf" << QStringList{"CEP1", "CEP2"} << "CEP2";
    }

    void theViewFollowsTheIndexChosen() {
        QFETCH(QString, table);
        QFETCH(QStringList, indexes);
        QFETCH(QString, chosen);
        const QString path = apptest::table(table.toUtf8().constData());
        Window w;
        QVERIFY(w.show());
        w.dialogs.answerOpenFile(path);
        w.action("Mopen")->trigger();
        QVERIFY(w.t1().Active());

        // Both menus offer the table's own order and each index, the own order chosen.
        QStringList expected{"OrderOwn"};
        for (const QString& i : indexes) expected << "Order:" + i;
        for (const char* menu : {"Morder", "PMorder"})
            QCOMPARE(orderChoices(w.menu(menu)), expected);
        QVERIFY(choice(w.menu("Morder"), "OrderOwn")->isChecked());
        QCOMPARE(orderPanel(w), QString());
        const QStringList own = viewFirstField(w);

        // The cursor stays on its record when the order changes.
        w.t1().First();
        w.t1().Next();
        const std::u16string here = w.t1().Fields(0)->AsString();
        choice(w.menu("Morder"), "Order:" + chosen)->trigger();
        QCOMPARE(w.t1().Fields(0)->AsString(), here);
        QCOMPARE(orderPanel(w), QStringLiteral("Röðun: ") + chosen);
        QVERIFY(choice(w.menu("PMorder"), "Order:" + chosen)->isChecked());

        const QStringList ordered = dumpFirstField(path, chosen);
        QCOMPARE(viewFirstField(w), ordered);
        QVERIFY(ordered != own || ordered.size() < 2);
        // The navigator's last record is the index's last.
        w.action("Mfirst")->trigger();
        w.action("Mlast")->trigger();
        QCOMPARE(QString::fromStdU16String(w.t1().Fields(0)->AsString()), ordered.last());

        // Back to the table's own order, from the pop-up.
        choice(w.menu("PMorder"), "OrderOwn")->trigger();
        QCOMPARE(viewFirstField(w), own);
        QCOMPARE(orderPanel(w), QString());

        // Closing the table drops the order: opened again, it is in its own order.
        choice(w.menu("Morder"), "Order:" + chosen)->trigger();
        w.action("Mclose")->trigger();
        QCOMPARE(orderPanel(w), QString());
        w.dialogs.answerOpenFile(path);
        w.action("Mopen")->trigger();
        QVERIFY(w.t1().IndexName().empty());
        QCOMPARE(viewFirstField(w), own);
    }

    // A filter keeps the index's order; records it leaves out are not shown.
    void aFilterKeepsTheOrder() {
        const QString path = apptest::table("paradox/delphi-database-samples/SearchIndex.db");
        Window w;
        QVERIFY(w.show());
        w.dialogs.answerOpenFile(path);
        w.action("Mopen")->trigger();
        choice(w.menu("Morder"), "Order:iN")->trigger();
        const QStringList ordered = dumpFirstField(path, "iN");
        w.t1().SetFilterState(u"[Count] > 2", {}, true);
        QStringList expected;
        for (const QString& c : ordered)
            if (c.toInt() > 2) expected << c;
        QCOMPARE(viewFirstField(w), expected);
        QVERIFY(expected.size() >= 2);
    }
};

QTEST_MAIN(OrderTest)
#include "order.moc"
