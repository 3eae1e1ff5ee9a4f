// The DOS 861 translation tables, without a window: the ten letters both ways, the letters
// that stay, the letters with no stored form, and that nothing has to build the tables
// before they are used.
#include <QtTest>

#include "app/Dos861.h"
#include "engine/table/Errors.h"

using namespace torvek::app;

class Dos861TablesTest : public QObject {
    Q_OBJECT
  private slots:
    // The first use builds them: this test asks before anything else could have.
    void builtOnFirstUse() {
        QCOMPARE(Dos861DisplayTable().size(), 10);
        QCOMPARE(Dos861StoreTable().size(), 10);
        QCOMPARE(&Dos861DisplayTable(), &Dos861DisplayTable());
        QCOMPARE(&Dos861StoreTable(), &Dos861StoreTable());
    }

    void theTenLettersBothWays_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("display");
        QTest::newRow("ten letters") << "òîÿìïñÑªºù"
                                     << "þðýÞÐÁÍÓÚÝ";
        QTest::newRow("a name") << "ìórîur Bîrnsson"
                                << "Þórður Bðrnsson";
        // Code page 861's ø and Ø, and letters the two code pages share, stay as they are.
        QTest::newRow("untouched") << "øØ¢¥æÆöÖéáó€"
                                   << "øØ¢¥æÆöÖéáó€";
        QTest::newRow("beyond Latin-1") << "Ωò—"
                                        << "Ωþ—";
        QTest::newRow("empty") << ""
                               << "";
    }

    void theTenLettersBothWays() {
        QFETCH(QString, stored);
        QFETCH(QString, display);
        QCOMPARE(ToDisplayForm(stored), display);
        QCOMPARE(ToStoredForm(display), stored);
        QCOMPARE(Dos861DisplayTable().size(), 10);
        QCOMPARE(Dos861StoreTable().size(), 10);
    }

    // The engine's stand-ins (ò for þ, ...) cannot be stored: they would read back as the
    // Icelandic letter. The first of them is named, and the checked form refuses it.
    void lettersWithNoStoredForm_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("refused");  // empty: stored as ToStoredForm gives it
        QTest::newRow("Icelandic letters") << "Þórður Ýr Ásta"
                                           << "";
        QTest::newRow("plain text") << "Anna 12 *'"
                                    << "";
        QTest::newRow("ø and æ") << "øæØÆ"
                                 << "";
        QTest::newRow("ò") << "Jòn"
                           << "ò";
        QTest::newRow("the first of two") << "añì"
                                          << "ñ";
        QTest::newRow("Ñ") << "Ñ"
                           << "Ñ";
        QTest::newRow("ª and º") << "xºª"
                                 << "º";
        QTest::newRow("ÿ") << "ÿ"
                           << "ÿ";
        QTest::newRow("ù after Ý") << "Ýù"
                                   << "ù";
        QTest::newRow("î and ï") << "ïî"
                                 << "ï";
    }

    void lettersWithNoStoredForm() {
        QFETCH(QString, display);
        QFETCH(QString, refused);
        const std::optional<QChar> bad = UnstorableLetter(display);
        QCOMPARE(bad ? QString(*bad) : QString(), refused);
        if (refused.isEmpty()) {
            QCOMPARE(ToStoredFormChecked(display), ToStoredForm(display));
            return;
        }
        try {
            ToStoredFormChecked(display);
            QFAIL("the letter was not refused");
        } catch (const EDatabaseError& e) {
            QCOMPARE(QString::fromStdString(e.what()), UnstorableLetterMessage(refused[0]));
        }
    }
};

QTEST_APPLESS_MAIN(Dos861TablesTest)
#include "dos861_tables.moc"
