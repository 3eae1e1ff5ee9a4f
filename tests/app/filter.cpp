// The filter dialog through the real window: the expression its two rows make, what the
// engine then selects, errors that keep the filter in force, removing the filter, the reset
// at every open, and the status panels.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "AppTestSupport.h"

using namespace apptest;

namespace {
// names.dbf's NAFN values, rows from 1:
//  1 Anna  2 Jónas  3 JÓN  4 jónas  5 Jón  6 (empty)  7 Jó  8 O'Brien  9 Jón*  10 *  11 Jóna

struct Names : Window {
    // The table is a copy in this folder, so nothing a test does can reach the fixture file.
    QTemporaryDir dir;
    Names() {
        // The folder is a member here and does not exist until the base is built, so the copy's
        // path cannot be handed to the base constructor. The form is therefore made anew.
        // Resetting first matters: make_unique runs before the assignment, and without the reset
        // two forms would be alive on the same dialogs for a while.
        form.reset();
        form = std::make_unique<TForm1>(QStringList{copyFixture("app/names.dbf", dir)}, dialogs);
    }
    TFilterForm& f() { return *filterForm(); }
    void row1(const QString& field, const QString& cond, const QString& value) {
        // Entered as typed text and not picked from the list, so a name the table does not have,
        // such as NAFNX, can be tried as well.
        f().CB_field1->setEditText(field);
        f().CB_cond1->setCurrentText(cond);
        f().Fvalue1->setText(value);
    }
    void row2(const QString& field, const QString& cond, const QString& value) {
        f().CB_field2->setEditText(field);
        f().CB_cond2->setCurrentText(cond);
        f().Fvalue2->setText(value);
    }
    QString filter() { return QString::fromStdU16String(t1().Filter()); }
    // The NAFN values the view shows, in order.
    QStringList shown() {
        // Goes by view positions, 0 up to the view's count, so records the filter leaves out do
        // not appear and the order is that of the view.
        QStringList out;
        for (int64_t i = 0; i < t1().ViewCount(); ++i)
            t1().WithRecordAt(i, [&] {
                out << QString::fromStdU16String(t1().FieldByName(u"NAFN")->AsString());
            });
        return out;
    }
};
}  // namespace

// Each test, and each data row of a test, builds its own Names, so no filter or dialog state
// passes from one to the next.
class FilterTest : public QObject {
    Q_OBJECT
  private slots:
    void theDialogAsDesigned() {
        Names w;
        QVERIFY(w.show());
        TFilterForm& f = w.f();
        QCOMPARE(f.windowTitle(), QStringLiteral("Skilgreina gagnasíu"));
        QCOMPARE(f.size(), QSize(386, 252));
        // Equal limits mean the user cannot resize the dialog.
        QCOMPARE(f.minimumSize(), f.maximumSize());
        QVERIFY(f.B_activate->isDefault());
        QCOMPARE(f.B_activate->text(), QStringLiteral("&Virkja síu"));
        QCOMPARE(f.B_none->text(), QStringLiteral("Engin sía"));
        QCOMPARE(f.B_close->text(), QStringLiteral("&Loka"));
        QCOMPARE(f.GroupBox1->title(), QStringLiteral(" Valkostir: "));
        QCOMPARE(f.CB_case->text(), QStringLiteral("Hunsa mun á há/lágstöfum"));
        QCOMPARE(f.CB_part->text(), QStringLiteral("Leita í hluta svæðis með *"));
        // Tests that leave these boxes alone run with both options on, which is why 'Jón*' selects
        // six names in the status panel test.
        QVERIFY(f.CB_case->isChecked() && f.CB_part->isChecked());
        QStringList conds;
        for (int i = 0; i < f.CB_cond1->count(); ++i) conds << f.CB_cond1->itemText(i);
        QCOMPARE(conds, (QStringList{"=", ">", ">=", "<", "<=", "<>"}));
        QCOMPARE(f.CB_cond2->currentText(), QStringLiteral("="));
        QCOMPARE(f.CB_relation->currentText(), QStringLiteral("og"));
        QCOMPARE(f.CB_relation->itemText(1), QStringLiteral("eða"));
        QStringList fields;
        for (int i = 0; i < f.CB_field2->count(); ++i) fields << f.CB_field2->itemText(i);
        // The list follows the table's own field order.
        QCOMPARE(fields, (QStringList{"NAFN", "HOPUR", "ALDUR"}));
        QVERIFY(f.CB_field1->currentText().isEmpty() && f.Fvalue1->text().isEmpty());
        // Top to bottom: condition 1, the relation, condition 2, the options, the buttons.
        const QList<QWidget*> order{f.CB_field1, f.CB_relation, f.CB_field2, f.GroupBox1,
                                    f.B_activate};
        // Compares each widget with the one before it, so a single swapped pair fails the test.
        for (int i = 1; i < order.size(); ++i) QVERIFY(order[i - 1]->y() < order[i]->y());
        QCOMPARE(f.CB_cond1->y(), f.CB_field1->y());
        QVERIFY(f.CB_field1->x() < f.CB_cond1->x() && f.CB_cond1->x() < f.Fvalue1->x());
    }

    void applyBuildsTheExpressionTheEngineSelectsBy_data() {
        QTest::addColumn<QStringList>("first");  // field, comparison, value
        QTest::addColumn<QString>("relation");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QStringList>("selected");
        // A row without a field name adds nothing to the expression, whatever its comparison says.
        const QStringList none{"", "=", ""};
        // With both options on, the value is a prefix and case is ignored, which gives rows 2, 3,
        // 4, 5, 9 and 11. Row 7, Jó, is too short to match.
        QTest::newRow("Jón* with partial")
            << QStringList{"NAFN", "=", "Jón*"} << "og" << none << true << true << "[NAFN] = 'Jón*'"
            << QStringList{"Jónas", "JÓN", "jónas", "Jón", "Jón*", "Jóna"};
        // The expression is the same as above, yet only row 9 is selected: the options are not
        // part of the text, and here the star is an ordinary character.
        QTest::newRow("Jón* without partial")
            << QStringList{"NAFN", "=", "Jón*"} << "og" << none << true << false
            << "[NAFN] = 'Jón*'" << QStringList{"Jón*"};
        // A star with nothing before it is taken literally even with partial search on, so it
        // finds row 10 and not every record.
        QTest::newRow("a single *") << QStringList{"NAFN", "=", "*"} << "og" << none << true << true
                                    << "[NAFN] = '*'" << QStringList{"*"};
        // Only jónas starts with a small "jón"; Jón and JÓN drop out once case counts.
        QTest::newRow("case kept") << QStringList{"NAFN", "=", "jón*"} << "og" << none << false
                                   << true << "[NAFN] = 'jón*'" << QStringList{"jónas"};
        // The field name decides whether a row is used, not the value: an empty value is a real
        // comparison and finds row 6.
        QTest::newRow("empty value") << QStringList{"NAFN", "=", ""} << "og" << none << true << true
                                     << "[NAFN] = ''" << QStringList{""};
        // A single apostrophe would end the quoted value after the O, so it is written twice; the
        // engine reads the pair as one.
        QTest::newRow("apostrophe doubled")
            << QStringList{"NAFN", "=", "O'Brien"} << "og" << none << true << true
            << "[NAFN] = 'O''Brien'" << QStringList{"O'Brien"};
        // With one usable row the relation is not written, even when "eða" is chosen. The
        // comparison turns the prefix match around: seven names start with J in either case, and
        // the other four of the eleven remain, the empty one among them.
        QTest::newRow("second row only")
            << none << "eða" << QStringList{"NAFN", "<>", "J*"} << true << true << "[NAFN] <> 'J*'"
            << QStringList{"Anna", "", "O'Brien", "*"};
        // An unknown field drops its whole row, and the relation with it, without an error. The
        // number is quoted like text, and the engine still compares it as a number field.
        QTest::newRow("unknown field left out")
            << QStringList{"NAFNX", "=", "Anna"} << "og" << QStringList{"ALDUR", ">", "60"} << true
            << true << "[ALDUR] > '60'" << QStringList{"Jón", "Jóna"};
        // The name stays in the expression as typed, so it is the engine that finds the field
        // regardless of case.
        QTest::newRow("field name in any case")
            << QStringList{"aldur", ">=", "63"} << "og" << none << true << true << "[aldur] >= '63'"
            << QStringList{"Jón", "Jóna"};
        // "og" becomes "and", "eða" becomes "or". The small b still finds group B, because case is
        // ignored for this field too; of its four records, two are under 40.
        QTest::newRow("og") << QStringList{"HOPUR", "=", "b"} << "og"
                            << QStringList{"ALDUR", "<", "40"} << true << true
                            << "[HOPUR] = 'b' and [ALDUR] < '40'" << QStringList{"Anna", "Jó"};
        // Group B gives four records and the lone star adds row 10, so five are selected, in table
        // order and not grouped by condition.
        QTest::newRow("eða") << QStringList{"HOPUR", "=", "B"} << "eða"
                             << QStringList{"NAFN", "=", "*"} << true << true
                             << "[HOPUR] = 'B' or [NAFN] = '*'"
                             << QStringList{"Anna", "Jón", "Jó", "*", "Jóna"};
    }

    void applyBuildsTheExpressionTheEngineSelectsBy() {
        QFETCH(QStringList, first);
        QFETCH(QString, relation);
        QFETCH(QStringList, second);
        QFETCH(bool, ignoreCase);
        QFETCH(bool, partial);
        QFETCH(QString, expression);
        QFETCH(QStringList, selected);
        Names w;
        QVERIFY(w.show());
        // Opening a table clears both rows, so they are filled only once the window is up.
        w.row1(first[0], first[1], first[2]);
        w.f().CB_relation->setCurrentText(relation);
        w.row2(second[0], second[1], second[2]);
        w.f().CB_case->setChecked(ignoreCase);
        w.f().CB_part->setChecked(partial);
        w.f().B_activate->click();
        // Checked first and with its text, so a refused filter reports the engine's message
        // instead of a puzzling difference further down.
        QVERIFY2(w.errors().isEmpty(), qPrintable(w.errors().join('\n')));
        QCOMPARE(w.filter(), expression);
        QVERIFY(w.t1().Filtered());
        QCOMPARE(w.shown(), selected);
        // Applying a filter puts the view on its first selected record.
        QCOMPARE(w.t1().ViewIndex(), 0);
        QCOMPARE(w.form->StatusPanelText(0),
                 QStringLiteral(" Færslur valdar: ") + QString::number(selected.size()));
    }

    // Nothing to filter by, or a value the engine cannot take: the filter in force stays.
    void theFilterInForceStays_data() {
        // An empty text means that no error box may appear.
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QString>("error");
        // The value x has no field to belong to and the second row is never filled, so there is
        // nothing to apply.
        QTest::newRow("both fields empty") << QStringList{"", "=", "x"} << QString();
        QTest::newRow("letters for a number")
            << QStringList{"ALDUR", "=", "abc"}
            << "Table1: 'abc' is not a valid value for field 'ALDUR'";
    }

    void theFilterInForceStays() {
        QFETCH(QStringList, first);
        QFETCH(QString, error);
        Names w;
        QVERIFY(w.show());
        // Both passes use the same window. The recorded messages are cleared and the filter
        // removed at the start, so the second pass does not inherit the first one's error or its
        // filter.
        for (bool filteredBefore : {true, false}) {
            w.dialogs.clear();
            w.f().B_none->click();
            if (filteredBefore) {
                w.row1("HOPUR", "=", "B");
                w.f().B_activate->click();
            }
            // Moved off the first record on purpose: a filter applied or dropped by mistake would
            // most likely show as a return to position 0.
            w.t1().MoveToViewIndex(1);
            w.row1(first[0], first[1], first[2]);
            w.f().B_activate->click();
            QCOMPARE(w.errors(), error.isEmpty() ? QStringList{} : QStringList{error});
            QCOMPARE(w.t1().Filtered(), filteredBefore);
            QCOMPARE(w.filter(), filteredBefore ? QStringLiteral("[HOPUR] = 'B'") : QString());
            // Four records belong to group B, and the table has eleven in all.
            QCOMPARE(w.t1().RecordCount(), filteredBefore ? 4 : 11);
            QCOMPARE(w.t1().ViewIndex(), 1);
        }
    }

    // The command shows the dialog modally; when it closes the status panels tell the
    // filter. "Engin sía" takes it away again.
    void theCommandAndTheStatusPanels() {
        Names w;
        QVERIFY(w.show());
        // The command below does not return while the dialog is open, so the steps are queued
        // beforehand and run inside the dialog's own event loop. They must end by closing it, or
        // the command would never return.
        QTimer::singleShot(0, [&] {
            QVERIFY(w.f().isModal() && w.f().isVisible());
            w.row1("NAFN", "=", "Jón*");
            w.f().B_activate->click();
            // The dialog stays open for another try; the panel naming the filter waits
            // until it closes.
            QVERIFY(w.f().isVisible());
            QCOMPARE(w.form->StatusPanelText(1), QString());
            w.f().B_close->click();
        });
        w.action("TB_filter")->trigger();
        QVERIFY(!w.f().isVisible());
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færslur valdar: 6"));
        QCOMPARE(w.form->StatusPanelText(1), QStringLiteral(" Sía virk: [NAFN] = 'Jón*'"));
        // Moving keeps the count in the first panel.
        w.action("Mlast")->trigger();
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færslur valdar: 6"));

        // The first round removes the filter; the second shows that removing none is harmless and
        // gives the same result.
        for (int round = 0; round < 2; ++round) {  // the second time no filter is in force
            QTimer::singleShot(0, [&] {
                w.f().B_none->click();
                QVERIFY(w.f().isVisible());
                w.f().B_close->click();
            });
            w.action("Mfilter")->trigger();
            QVERIFY(!w.t1().Filtered());
            QCOMPARE(w.filter(), QString());
            QCOMPARE(w.form->StatusPanelText(1), QString());
            // Without a filter the first panel goes back to telling the current record instead of
            // the number selected.
            QVERIFY(w.form->StatusPanelText(0).startsWith(QStringLiteral(" Færsla ")));
            QCOMPARE(w.t1().RecordCount(), 11);
        }
        QVERIFY(w.errors().isEmpty());
    }

    // Every open resets the rows to the new table's fields and drops the filter; the option
    // boxes keep what the user chose.
    void openingATableResetsTheDialogAndTheFilter() {
        Names w;
        QVERIFY(w.show());
        // Everything is moved away from its starting value first, so that each reset, and each
        // option that is kept, can be seen afterwards.
        w.row1("NAFN", "=", "Jón*");
        w.row2("ALDUR", ">", "1");
        w.f().CB_relation->setCurrentIndex(1);
        // Has to follow the call that fills the first row, which sets the comparison to "="; index
        // 3 is "<".
        w.f().CB_cond1->setCurrentIndex(3);
        w.f().CB_part->setChecked(false);
        w.f().B_activate->click();
        QVERIFY(w.t1().Filtered());

        w.dialogs.answerOpenFile(table("icelandic/folk850.dbf"));
        w.action("Mopen")->trigger();
        QVERIFY(w.errors().isEmpty());
        QVERIFY(!w.t1().Filtered());
        QCOMPARE(w.filter(), QString());
        // All 300 records are back in view, so the old filter was not carried over to the new
        // table.
        QCOMPARE(w.t1().RecordCount(), 300);
        // Eight fields replace the three of names.dbf; index 7 below is the last, so the new list
        // is complete in the second box too.
        QCOMPARE(w.f().CB_field1->count(), 8);
        QCOMPARE(w.f().CB_field1->itemText(1), QStringLiteral("NAFN"));
        QCOMPARE(w.f().CB_field2->itemText(7), QStringLiteral("VIRKUR"));
        QVERIFY(w.f().CB_field1->currentText().isEmpty() &&
                w.f().CB_field2->currentText().isEmpty());
        QVERIFY(w.f().Fvalue1->text().isEmpty() && w.f().Fvalue2->text().isEmpty());
        QCOMPARE(w.f().CB_cond1->currentIndex(), 0);
        QCOMPARE(w.f().CB_relation->currentText(), QStringLiteral("og"));
        QVERIFY(w.f().CB_case->isChecked());
        // Unchecked above and still so after the open, while the conditions and the relation went
        // back to their defaults.
        QVERIFY(!w.f().CB_part->isChecked());
        QCOMPARE(w.form->StatusPanelText(1), QString());
    }
};

QTEST_MAIN(FilterTest)
#include "filter.moc"
