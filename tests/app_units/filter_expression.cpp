// The filter expressions of the filter dialog, without a window: the text each condition and
// join makes, and that the engine's parser reads back the field, comparison and value the
// condition was made of, whatever apostrophes the value holds.
#include <QtTest>

#include "app/filter/FilterExpression.h"
#include "engine/cursor/filter/Filter.h"

using namespace torvek::app;

namespace {
// The parser works in std::u16string. QCOMPARE wants both sides of one type, so fields and values
// are turned into QString first.
QString qstr(const std::u16string& s) { return QString::fromStdU16String(s); }

// Turns a parsed operator back into the text the comparison column holds, so that the round trip
// can be checked against the row itself.
const char* opText(torvek::CompareOp op) {
    switch (op) {
        case torvek::CompareOp::Eq: return "=";
        case torvek::CompareOp::Ne: return "<>";
        case torvek::CompareOp::Lt: return "<";
        case torvek::CompareOp::Le: return "<=";
        case torvek::CompareOp::Gt: return ">";
        case torvek::CompareOp::Ge: return ">=";
    }
    // Reached only by a value outside the six cases. No row uses "?" as its comparison, so such a
    // value fails the test.
    return "?";
}
}  // namespace

// Qt Test runs each slot once per row of the slot named after it with _data, so the two names must
// change together. Conditions and joins check the exact text first and then parse it, which shows
// that the text also means what was asked.
class FilterExpressionTest : public QObject {
    Q_OBJECT
  private slots:
    void conditions_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("comparison");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expression");
        // The star goes into the quoted value as it is, and the parser hands it back as part of
        // the value.
        QTest::newRow("plain") << "NAFN"
                               << "="
                               << "Jón*"
                               << "[NAFN] = 'Jón*'";
        // An empty value still makes a whole condition, compared with '', and does not drop out as
        // an empty side of a join does.
        QTest::newRow("empty value") << "NAFN"
                                     << "="
                                     << ""
                                     << "[NAFN] = ''";
        QTest::newRow("apostrophe doubled") << "NAFN"
                                            << "="
                                            << "O'Brien"
                                            << "[NAFN] = 'O''Brien'";
        // Each apostrophe of 'x' is doubled and then one is put around each end, so three stand
        // together on both sides.
        QTest::newRow("apostrophes at the ends") << "NAFN"
                                                 << "<>"
                                                 << "'x'"
                                                 << "[NAFN] <> '''x'''";
        // Two apostrophes become four, and the enclosing pair makes six. The parser must take the
        // outer two as quotes and read the middle four as two.
        QTest::newRow("only apostrophes") << "NAFN"
                                          << "<"
                                          << "''"
                                          << "[NAFN] < ''''''";
        // Numbers are quoted like text; the expression does not depend on the field's type.
        QTest::newRow("a number") << "ALDUR"
                                  << ">="
                                  << "63"
                                  << "[ALDUR] >= '63'";
        // Inside the quotes, brackets and the word and are plain text. If the parser took them as
        // syntax, the kind or the value below would differ.
        QTest::newRow("brackets and words in the value") << "HOPUR"
                                                         << ">"
                                                         << "[B] and 'C'"
                                                         << "[HOPUR] > '[B] and ''C'''";
        QTest::newRow("field name with a space") << "FULL NAME"
                                                 << "<="
                                                 << "Ö"
                                                 << "[FULL NAME] <= 'Ö'";
    }

    void conditions() {
        QFETCH(QString, field);
        QFETCH(QString, comparison);
        QFETCH(QString, value);
        QFETCH(QString, expression);
        const QString made = FilterCondition(field, comparison, value);
        QCOMPARE(made, expression);
        const auto node = torvek::parseFilter(made.toStdU16String());
        // QVERIFY leaves the function when it fails, so the lines below never follow a null node.
        QVERIFY(node);
        QCOMPARE(int(node->kind), int(torvek::FilterNode::Condition));
        QCOMPARE(qstr(node->field), field);
        QCOMPARE(QString::fromLatin1(opText(node->op)), comparison);
        QCOMPARE(qstr(node->value), value);
    }

    void quotedValues_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("empty") << ""
                               << "''";
        QTest::newRow("plain") << "Anna"
                               << "'Anna'";
        QTest::newRow("one inside") << "O'Brien"
                                    << "'O''Brien'";
        // Each apostrophe is doubled by itself: a pair already in the value is not taken for an
        // escaped one, so two become four.
        QTest::newRow("two together") << "a''b"
                                      << "'a''''b'";
        // The doubled apostrophe meets the closing quote, which gives three at the end.
        QTest::newRow("at the end") << "a'"
                                    << "'a'''";
        // Only the straight apostrophe is doubled. Double quotes and typographic quotes pass
        // through unchanged.
        QTest::newRow("other quotes untouched") << "\"„x“"
                                                << "'\"„x“'";
    }

    void quotedValues() {
        QFETCH(QString, value);
        QFETCH(QString, quoted);
        QCOMPARE(QuotedFilterValue(value), quoted);
    }

    void joins_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("either");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<int>("kind");
        // Written out by hand, so that a fault in FilterCondition cannot upset the rows for joins.
        const QString a = "[HOPUR] = 'b'", b = "[ALDUR] < '40'";
        QTest::newRow("and") << a << false << b << a + " and " + b << int(torvek::FilterNode::And);
        QTest::newRow("or") << a << true << b << a + " or " + b << int(torvek::FilterNode::Or);
        // With one side empty the other comes back alone, without a join word, whatever the either
        // column says.
        QTest::newRow("first only") << a << true << "" << a << int(torvek::FilterNode::Condition);
        QTest::newRow("second only") << "" << false << b << b << int(torvek::FilterNode::Condition);
        // Two empty sides make an empty expression, for which the parser is expected to give no
        // node; -1 marks that.
        QTest::newRow("neither") << "" << true << ""
                                 << "" << -1;
    }

    void joins() {
        QFETCH(QString, first);
        QFETCH(bool, either);
        QFETCH(QString, second);
        QFETCH(QString, expression);
        QFETCH(int, kind);
        const QString made =
            JoinFilterConditions(first, either ? FilterJoin::Or : FilterJoin::And, second);
        QCOMPARE(made, expression);
        const auto node = torvek::parseFilter(made.toStdU16String());
        // The null check comes before the kind is read, because the row with neither side has no
        // node to read it from.
        QCOMPARE(node ? int(node->kind) : -1, kind);
    }
};

// Supplies main without an application object, as nothing here needs a window or an event loop.
// The moc include after it is needed because the Q_OBJECT class is declared in this source file.
QTEST_APPLESS_MAIN(FilterExpressionTest)
#include "filter_expression.moc"
