// Choosing the code page of the open table when its text comes out wrong: the table opens
// again read with the chosen one, the choice holds for its path for the rest of the run,
// and other tables keep their own.
#include "AppTestSupport.h"

using namespace apptest;
using torvek::app::TDBGridModel;

namespace {
// The first record of folk861.dbf (which records its code page) whose name begins with Þ.
int thordurRow() {
    TTable t("Check");
    t.SetTableName(table("icelandic/folk861.dbf").toStdString());
    t.Open();
    for (int64_t i = 0; i < t.ViewCount(); ++i) {
        bool hit = false;
        t.WithRecordAt(i, [&] { hit = t.FieldByName(u"NAFN")->AsString().starts_with(u"Þórður"); });
        if (hit) return int(i);
    }
    return -1;
}
}  // namespace

class CodePageTest : public QObject {
    Q_OBJECT
  private slots:
    void theChosenCodePageHoldsForItsTable() {
        const QString dos = table("icelandic/folk437-861.dbf");
        const int row = thordurRow();
        QVERIFY(row >= 0);
        Window w({dos});
        QVERIFY(w.show());
        QVERIFY(w.action("Mcodepage")->isEnabled());
        QCOMPARE(cell(*w.form, row, 1), QStringLiteral("ìórîur Björnsson"));

        w.dialogs.answerItem(std::nullopt);  // cancelled: nothing happens
        w.action("Mcodepage")->trigger();
        QCOMPARE(w.dialogs.lastItemCurrent, 0);
        QVERIFY(w.dialogs.messagesOf(Kind::ChooseItem).size() == 1);
        QCOMPARE(w.t1().Info().codePage, 437);

        const int at861 =
            int(w.dialogs.lastItemsOffered.indexOf(QStringLiteral("861 (DOS, íslenska)")));
        QVERIFY(at861 > 0);
        w.dialogs.answerItem(at861);
        w.action("Mcodepage")->trigger();
        QVERIFY(w.errors().isEmpty());
        QCOMPARE(w.t1().Info().codePage, 861);
        QCOMPARE(cell(*w.form, row, 1), QStringLiteral("Þórður Björnsson"));

        // Another table keeps its own; the first one, opened again, the chosen one.
        w.dialogs.answerOpenFile(table("icelandic/folk850.dbf"));
        w.action("Mopen")->trigger();
        QCOMPARE(w.t1().Info().codePage, 850);
        w.dialogs.answerOpenFile(dos);
        w.action("Mopen")->trigger();
        QCOMPARE(w.t1().Info().codePage, 861);
        QCOMPARE(w.form->ShadowTable().Info().codePage, 861);

        // Back to what the table says.
        w.dialogs.answerItem(0);
        w.action("Mcodepage")->trigger();
        QCOMPARE(w.dialogs.lastItemCurrent, at861);
        QCOMPARE(w.t1().Info().codePage, 437);
        QCOMPARE(cell(*w.form, row, 1), QStringLiteral("ìórîur Björnsson"));
        QCOMPARE(w.dialogs.unusedAnswers(), 0);

        w.action("Mclose")->trigger();
        QVERIFY(!w.action("Mcodepage")->isEnabled());
    }
};

QTEST_MAIN(CodePageTest)
#include "codepage.moc"
