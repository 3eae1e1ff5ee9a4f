// Searching the selected column through the real window: the first search through the
// Find dialog, find next and find previous with their own comparison, inside a filter, and
// the messages when nothing (more) is found.
#include "AppTestSupport.h"

using namespace apptest;

namespace {
// Row numbers (from 1) of names.dbf's NAFN values:
//  1 Anna  2 Jónas  3 JÓN  4 jónas  5 Jón  6 (empty)  7 Jó  8 O'Brien  9 Jón*  10 *  11 Jóna

const QString kNotFound = QStringLiteral("Þessi leitarstrengur finnst ekki í dálkinum ");
const QString kNoMore = QStringLiteral("Þessi leitarstrengur finnst ekki oftar í dálkinum ");

struct Names : Window {
    QTemporaryDir dir;
    explicit Names(QStringList extra = {}) {
        form.reset();
        form = std::make_unique<TForm1>(QStringList{copyFixture("app/names.dbf", dir)} + extra,
                                        dialogs);
    }
    int row() { return int(t1().ViewIndex()) + 1; }
    void search(const QString& text, bool matchCase = false, bool wholeWord = false) {
        dialogs.findState() = {text, matchCase, wholeWord};
    }
    // Presses find next (or previous) until it says nothing more is found; the rows it
    // stopped on, in order.
    QList<int> stepAll(QAction* command) {
        QList<int> rows;
        for (int guard = 0; guard < 20; ++guard) {
            const int errorsBefore = errors().size();
            command->trigger();
            if (errors().size() > errorsBefore) break;
            rows << row();
        }
        return rows;
    }
};
}  // namespace

class SearchTest : public QObject {
    Q_OBJECT
  private slots:
    // The dialog's text and options reach the comparison, and find next and find previous
    // step through every match of the view in turn. The comparison itself, case by case,
    // is tested without a window (tests/app_units/find_match.cpp).
    void findNextAndPreviousCompareByTheirOwnRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<QList<int>>("forward");
        QTest::newRow("Jón, prefix, any case")
            << "Jón" << false << false << QList<int>{2, 4, 5, 9, 11};
        QTest::newRow("Jón, prefix, match case")
            << "Jón" << true << false << QList<int>{2, 5, 9, 11};
        QTest::newRow("Jón, whole word") << "Jón" << false << true << QList<int>{5};
        QTest::newRow("jón, whole word, match case") << "jón" << true << true << QList<int>{};
    }

    void findNextAndPreviousCompareByTheirOwnRule() {
        QFETCH(QString, text);
        QFETCH(bool, matchCase);
        QFETCH(bool, wholeWord);
        QFETCH(QList<int>, forward);
        Names w;
        QVERIFY(w.show());
        w.grid()->SetSelectedIndex(0);
        w.search(text, matchCase, wholeWord);

        QCOMPARE(w.stepAll(w.action("Mfnext")), forward);
        // Nothing more: the message names the column and the record stays where it was.
        QCOMPARE(w.errors().last(), kNoMore + "NAFN");
        QCOMPARE(w.row(), forward.isEmpty() ? 1 : forward.last());

        w.t1().Last();
        QList<int> backward;
        for (int r : forward)
            if (r != 11) backward.prepend(r);
        QCOMPARE(w.stepAll(w.action("Mfprev")), backward);
        QCOMPARE(w.errors().last(), kNoMore + "NAFN");
        QCOMPARE(w.row(), backward.isEmpty() ? 11 : backward.last());
        QVERIFY(!w.t1().ControlsDisabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // The first search finds the first match of the view whatever record is current, and
    // find next goes on from there.
    void firstSearchStartsFromTheTop() {
        Names w;
        QVERIFY(w.show());
        w.t1().MoveToViewIndex(8);
        w.grid()->SetSelectedIndex(0);
        w.search("jón");
        w.action("Mfind")->trigger();
        QVERIFY(w.dialogs.findShown());
        w.dialogs.pressFind();
        QVERIFY(!w.dialogs.findShown());
        QCOMPARE(w.row(), 2);
        QVERIFY(w.errors().isEmpty());
        w.action("Mfnext")->trigger();
        QCOMPARE(w.row(), 4);

        // Not found: the message, and the dialog closes all the same.
        w.search("Zoega");
        w.action("TB_find")->trigger();
        w.dialogs.pressFind();
        QCOMPARE(w.errors(), QStringList{kNotFound + "NAFN"});
        QVERIFY(!w.dialogs.findShown());
        QCOMPARE(w.row(), 4);
        QVERIFY(!QApplication::overrideCursor());
    }

    // Find next and find previous with no search text open the Find dialog instead; the
    // Search menu offers them only once there is a text.
    void emptyTextOpensTheDialog() {
        Names w;
        QVERIFY(w.show());
        for (QAction* a : {w.action("Mfnext"), w.action("Mfprev"), w.action("TB_findnext"),
                           w.action("PMfindnext")}) {
            w.dialogs.clear();
            a->trigger();
            QCOMPARE(w.dialogs.callsOf(Kind::ShowFind).size(), size_t(1));
            QVERIFY(w.errors().isEmpty());
        }
        QCOMPARE(w.row(), 1);
        w.form->MsearchClick();
        QVERIFY(!w.action("Mfnext")->isEnabled());
        w.search("J");
        w.form->MsearchClick();
        QVERIFY(w.action("Mfnext")->isEnabled() && w.action("Mfprev")->isEnabled());
    }

    // With a filter in force every search sees only the records it selects.
    void searchesStayInsideTheFilter() {
        Names w;
        QVERIFY(w.show());
        w.t1().SetFilterState(u"[HOPUR] = 'B'", {}, true);  // Anna, Jón, Jó, Jóna
        w.grid()->SetSelectedIndex(0);
        w.search("jón");
        w.action("PMfind")->trigger();
        w.dialogs.pressFind();
        QCOMPARE(QString::fromStdU16String(w.t1().FieldByName(u"NAFN")->AsString()), "Jón");
        w.action("Mfnext")->trigger();
        QCOMPARE(QString::fromStdU16String(w.t1().FieldByName(u"NAFN")->AsString()), "Jóna");
        w.action("Mfnext")->trigger();
        QCOMPARE(w.errors(), QStringList{kNoMore + "NAFN"});
        QCOMPARE(QString::fromStdU16String(w.t1().FieldByName(u"NAFN")->AsString()), "Jóna");
        w.action("Mfprev")->trigger();
        QCOMPARE(QString::fromStdU16String(w.t1().FieldByName(u"NAFN")->AsString()), "Jón");
    }

    // A search ends a pending edit first: a changed record is stored.
    void aSearchPostsAPendingEdit() {
        Names w;
        QVERIFY(w.show());
        w.action("Medit")->trigger();
        w.t1().Edit();
        w.t1().FieldByName(u"NAFN")->SetAsString(u"Jónína");
        w.grid()->SetSelectedIndex(0);
        w.search("Jón", true, true);
        w.action("Mfnext")->trigger();
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(fileText(w.dir.filePath("names.dbf"), 0, u"NAFN"), QStringLiteral("Jónína"));
        QCOMPARE(w.row(), 5);
    }
};

QTEST_MAIN(SearchTest)
#include "search.moc"
