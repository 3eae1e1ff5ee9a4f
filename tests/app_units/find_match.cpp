// The comparison of find next and find previous, without a window: one table of search
// texts, rules and values, and whether each value matches.
#include <QtTest>

#include "app/search/FindMatch.h"

using torvek::app::FindMatch;
using torvek::app::FindRule;

class FindMatchTest : public QObject {
    Q_OBJECT
  private slots:
    // Rows are filled in by position. The three rules stand side by side and are all bool, so
    // swapping two of them still compiles and runs, but tests another rule.
    void matches_data() {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<bool>("dos861");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        // Without "whole word" a value matches when it begins with the text.
        QTest::newRow("prefix") << "Jón" << false << false << false << "Jónas" << true;
        QTest::newRow("prefix, same length") << "Jón" << false << false << false << "Jón" << true;
        // The value ends before the search text does, so agreeing as far as it goes is not enough.
        QTest::newRow("shorter value") << "Jón" << false << false << false << "Jó" << false;
        QTest::newRow("empty value") << "J" << false << false << false << "" << false;
        QTest::newRow("text inside, not at the start")
            << "nas" << false << false << false << "Jónas" << false;
        // Only A to Z fold when case does not matter.
        QTest::newRow("J folds") << "jón" << false << false << false << "Jónas" << true;
        // Both sides are folded: J meets j and N meets n, while Ó is the same letter on each side
        // and needs no folding.
        QTest::newRow("both ways") << "JÓN" << false << false << false << "jÓnas" << true;
        // A comparison with full Unicode case folding would match here, so this row guards against
        // swapping one in.
        QTest::newRow("Ó stays apart from ó") << "Jón" << false << false << false << "JÓN" << false;
        QTest::newRow("ó stays apart from Ó") << "JÓN" << false << true << false << "Jón" << false;
        QTest::newRow("Þ stays apart from þ") << "þór" << false << false << false << "Þór" << false;
        QTest::newRow("beyond Latin-1 unfolded") << "ω" << false << false << false << "Ω" << false;
        QTest::newRow("beyond Latin-1 itself")
            << "Ωm" << false << false << false << "Ωmega" << true;
        QTest::newRow("match case, same") << "Jón" << true << false << false << "Jónas" << true;
        QTest::newRow("match case, differs") << "Jón" << true << false << false << "jónas" << false;
        // With "whole word" the whole value must match.
        QTest::newRow("whole, longer value") << "Jón" << false << true << false << "Jónas" << false;
        QTest::newRow("whole, any case") << "jón" << false << true << false << "JóN" << true;
        QTest::newRow("whole, Ó matches itself")
            << "JÓN" << false << true << false << "JÓN" << true;
        // The lengths agree and only j and J differ, so the case rule alone decides.
        QTest::newRow("whole, match case") << "jón" << true << true << false << "Jón" << false;
        QTest::newRow("whole, exact") << "Jón" << true << true << false << "Jón" << true;
        // No character is special.
        QTest::newRow("* is plain") << "*" << false << false << false << "*" << true;
        // The star is compared with ó, the second letter of the value, and differs. In a filter
        // expression the same text would work as a pattern.
        QTest::newRow("* is no wildcard") << "J*" << false << false << false << "Jón" << false;
        QTest::newRow("? is no wildcard") << "J?n" << false << false << false << "Jón" << false;
        // O and B fold around the apostrophe, which is compared as itself and needs no doubling
        // here.
        QTest::newRow("apostrophe") << "o'b" << false << false << false << "O'Brien" << true;
        // In DOS 861 mode the stored value is compared in its display form.
        QTest::newRow("DOS 861, display form")
            << "Þórð" << true << false << true << "ìórîur" << true;
        // The same text and value as the row above with the mode off: Þ now meets the stored ì at
        // the first letter and fails.
        QTest::newRow("DOS 861 off, stored form")
            << "Þórð" << true << false << false << "ìórîur" << false;
        // Only the value is converted, not the search text. The value reads Þórður, so a search
        // for the stored letter ì finds nothing.
        QTest::newRow("DOS 861, the stand-in letter")
            << "ìór" << false << false << true << "ìórîur" << false;
        // The value's display form begins with Þ, and þ is outside A to Z, so ignoring case does
        // not help.
        QTest::newRow("DOS 861, Icelandic letters do not fold")
            << "þórð" << false << false << true << "ìórîur" << false;
        QTest::newRow("DOS 861, A to Z still fold")
            << "BJö" << false << false << true << "Björnsson" << true;
        // ì becomes Þ and î becomes ð, one letter for one, so the whole value is Þórður and the
        // lengths agree.
        QTest::newRow("DOS 861, whole word")
            << "Þórður" << false << true << true << "ìórîur" << true;
        QTest::newRow("DOS 861, untouched letters") << "øæ" << true << true << true << "øæ" << true;
    }

    void matches() {
        QFETCH(QString, wanted);
        QFETCH(bool, matchCase);
        QFETCH(bool, wholeWord);
        QFETCH(bool, dos861);
        QFETCH(QString, value);
        QFETCH(bool, expected);
        // The braces fill FindRule by position, so their order must follow its fields. The search
        // text and rules are fixed when the matcher is built; the value comes with the call.
        const FindMatch match(wanted.toStdU16String(), FindRule{matchCase, wholeWord, dos861});
        QCOMPARE(match(value.toStdU16String()), expected);
    }
};

QTEST_APPLESS_MAIN(FindMatchTest)
#include "find_match.moc"
