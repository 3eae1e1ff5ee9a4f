// What a user meets in the window beyond the commands themselves: where the keyboard focus
// goes after a menu chosen with the keyboard, menu letters beside a disabled item, row
// heights after font changes, the status bar's record place and widths, read-only tables
// and damaged ones told at once, Icelandic dialog buttons, and long paths in message boxes.
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "AppTestSupport.h"
#include "app/IcelandicTexts.h"
#include "app/dialogs/FindDialog.h"
#include "app/dialogs/QtDialogs.h"

using namespace apptest;
using torvek::app::QtDialogs;
using torvek::app::TDBGrid;

namespace {

// folk850.dbf cut after its 84th record, its header still counting 300.
QString truncatedTable(const QTemporaryDir& dir) {
    QFile src(table("icelandic/folk850.dbf"));
    if (!src.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = src.readAll();
    const DbfLayout l = dbfLayout(all);
    const QString to = dir.filePath(QStringLiteral("cut.dbf"));
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(all.left(l.header + 84 * l.recordLength));
    return to;
}
}  // namespace

class WindowDetailsTest : public QObject {
    Q_OBJECT
  private slots:
    // Post, cancel or move chosen from the menus with the keyboard: the keyboard is the
    // grid's again, so the next letters go to the cells and open no menu.
    void focusGoesBackToTheGridAfterAKeyboardMenu_data() {
        QTest::addColumn<int>("menuKey");
        QTest::addColumn<int>("itemKey");
        QTest::addColumn<int>("state");
        QTest::newRow("Alt+B, F: post") << int(Qt::Key_B) << int(Qt::Key_F) << int(dsBrowse);
        QTest::newRow("Alt+B, A: cancel") << int(Qt::Key_B) << int(Qt::Key_A) << int(dsBrowse);
        QTest::newRow("Alt+F, N: next") << int(Qt::Key_F) << int(Qt::Key_N) << int(dsBrowse);
    }

    void focusGoesBackToTheGridAfterAKeyboardMenu() {
        QFETCH(int, menuKey);
        QFETCH(int, itemKey);
        QFETCH(int, state);
        Editable w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        REQUIRE_WRITABLE(w);
        QTest::keyClick(w.grid(), Qt::Key_F9);
        w.grid()->SetSelectedIndex(1);
        typeText(QStringLiteral("Ný"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(menuKey), Qt::AltModifier);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key(itemKey));
        QTRY_VERIFY(!QApplication::activePopupWidget());
        // The window's own focus, which it has again when active (the offscreen platform
        // leaves the closed menu as the active window).
        QTRY_COMPARE(w.form->focusWidget(), static_cast<QWidget*>(w.grid()));
        QCOMPARE(int(w.t1().State()), state);
        QVERIFY(w.errors().isEmpty());
        QVERIFY(w.activate());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.grid()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O);
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(w.dialogs.callsOf(Kind::OpenFile).empty());
    }

    // "Hreinsa listann" is disabled with no recent tables; H still chooses "Hætta".
    void aDisabledItemDoesNotTakeAnothersLetter() {
        Window w;
        QVERIFY(w.show());
        QVERIFY(w.activate());
        bool quit = false;
        connect(w.action("Mquit"), &QAction::triggered, [&] { quit = true; });
        QTest::keyClick(w.form.get(), Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget*>(w.menu("Mfile")));
        QVERIFY(!w.action("Mclear")->isEnabled());
        QTest::keyClick(w.menu("Mfile"), Qt::Key_H);
        QVERIFY(quit);
        QTRY_VERIFY(!w.form->isVisible());
    }

    // Rows follow the font both ways, and the current record stays in view.
    void rowHeightFollowsTheFont() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        TDBGrid* g = w.grid();
        w.t1().MoveToViewIndex(150);
        QFont f = g->font();
        QList<int> heights;
        for (int points : {20, 7, 14, 20}) {
            w.dialogs.answerFont(QFont(f.family(), points));
            w.action("Mfont")->trigger();
            QTRY_VERIFY(g->viewport()->rect().contains(g->visualRect(g->currentIndex()).center()));
            QCOMPARE(g->CurrentRow(), 150);
            // The current record's row, and every other row of the window, the same height.
            heights << g->rowHeight(g->currentIndex().row());
            for (int r = 0; r < g->Model()->rowCount(); ++r)
                QCOMPARE(g->rowHeight(r), heights.last());
        }
        // Smaller after larger, and back again: the rows never keep an earlier font's height.
        QVERIFY2(
            heights[1] < heights[2] && heights[2] < heights[0],
            qPrintable(QStringLiteral("%1 %2 %3").arg(heights[0]).arg(heights[1]).arg(heights[2])));
        QCOMPARE(heights[3], heights[0]);
    }

    // The first panel tells the place in the view, never more than the count, also on a
    // dBASE table with deleted records; the row indicator tells the number in the file.
    void theRecordsPlaceInTheStatusBar() {
        QTemporaryDir dir;
        // people.dbf: ten records, the fifth marked deleted.
        Window w({copyFixture("cursor/people.dbf", dir)});
        QVERIFY(w.show());
        w.action("Mlast")->trigger();
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 9 af 9"));
        QCOMPARE(w.t1().RecNo(), 10);
        TDBGrid* g = w.grid();
        QCOMPARE(g->RowHeaderData(8, Qt::ToolTipRole).toString(),
                 QStringLiteral("Færsla nr. 10 í skránni"));
        QCOMPARE(g->RowHeaderData(3, Qt::ToolTipRole).toString(),
                 QStringLiteral("Færsla nr. 4 í skránni"));
    }

    // The designed widths are the least; a long text widens its panel instead of being cut.
    void statusPanelsGrowToTheirText() {
        Window w({table("paradox/paradoxdriver-areas/ZIPCODES.DB")});
        QVERIFY(w.show());
        w.action("Mlast")->trigger();
        auto* p0 = w.child<QLabel>("StatusPanel0");
        auto* p1 = w.child<QLabel>("StatusPanel1");
        QCOMPARE(p0->text(), QStringLiteral(" Færsla 43185 af 43185"));
        QTRY_VERIFY(p0->width() >= p0->fontMetrics().horizontalAdvance(p0->text()));
        QVERIFY(p0->width() >= 120);
        QVERIFY(p1->width() >= 50);
        // The second panel is as wide as its text, not the whole bar.
        QVERIFY(p1->width() < w.child<QStatusBar>("StatusBar")->width() / 2);
    }

    // A table that cannot change says so at once, with the reason, and so does a refusal;
    // a damaged table shows what was found.
    void readOnlyAndDamageAreToldAtOnce() {
        Window ro({readOnlyTable()});
        QVERIFY(ro.show());
        const std::string reason = ro.t1().ReadOnlyReason();
        QVERIFY(!reason.empty());
        QLabel* readOnly = ro.child<QLabel>("ReadOnlyPanel");
        QVERIFY(readOnly->isVisible());
        QCOMPARE(readOnly->text(), QStringLiteral(" Aðeins lestur "));
        QVERIFY(readOnly->toolTip().contains(QString::fromStdString(reason)));
        ro.action("Medit")->trigger();
        ro.action("Minsert")->trigger();
        QCOMPARE(ro.errors(), QStringList{"Table1: Cannot modify a read-only dataset (" +
                                          QString::fromStdString(reason) + ")"});

        QTemporaryDir dir;
        Window cut({truncatedTable(dir)});
        QVERIFY(cut.show());
        QVERIFY(cut.errors().isEmpty());
        QVERIFY(cut.child<QLabel>("NotesPanel")->isVisible());
        QVERIFY(cut.child<QLabel>("NotesPanel")->toolTip().contains(QStringLiteral("84")));
        QVERIFY(cut.child<QLabel>("ReadOnlyPanel")->isVisible());

        // With hints off the tooltips are gone; a click on either panel, or Enter on it,
        // shows the reason and every note in full.
        cut.action("Mhints")->trigger();
        QVERIFY(!cut.form->ShowHint());
        QString expected = QStringLiteral("Ekki er hægt að breyta töflunni: ") +
                           QString::fromStdString(cut.t1().ReadOnlyReason()) +
                           QStringLiteral("\n\nAthugið:");
        for (const std::string& n : cut.t1().Info().notes)
            expected += QLatin1Char('\n') + QString::fromStdString(n);
        QTest::mouseClick(cut.child<QLabel>("NotesPanel"), Qt::LeftButton);
        QTRY_COMPARE(cut.dialogs.messagesOf(Kind::Information), QStringList{expected});
        // From the keyboard: Ctrl+Tab leaves the grid for the panels, Enter opens the box,
        // Escape gives the keyboard back to the grid.
        cut.dialogs.clear();
        QVERIFY(cut.activate());
        cut.grid()->setFocus();
        QTest::keyClick(cut.grid(), Qt::Key_Tab, Qt::ControlModifier);
        auto* panel = qobject_cast<QLabel*>(QApplication::focusWidget());
        QVERIFY(panel == cut.child<QLabel>("NotesPanel") ||
                panel == cut.child<QLabel>("ReadOnlyPanel"));
        QTest::keyClick(panel, Qt::Key_Return);
        QTRY_COMPARE(cut.dialogs.messagesOf(Kind::Information), QStringList{expected});
        QTest::keyClick(panel, Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget(), cut.grid());

        Window fine({table("icelandic/folk850.dbf")});
        QVERIFY(fine.show());
        QVERIFY(!fine.child<QLabel>("ReadOnlyPanel")->isVisible());
        QVERIFY(!fine.child<QLabel>("NotesPanel")->isVisible());
        // A Paradox table's layout facts are no warning.
        fine.dialogs.answerOpenFile(table("icelandic/FOLK861.DB"));
        fine.action("Mopen")->trigger();
        QVERIFY(!fine.child<QLabel>("NotesPanel")->isVisible());
        fine.action("Mclose")->trigger();
        QVERIFY(!fine.child<QLabel>("ReadOnlyPanel")->isVisible());
    }

    void dialogButtonsInIcelandic_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("yes") << int(QMessageBox::Yes) << "&Já";
        QTest::newRow("no") << int(QMessageBox::No) << "&Nei";
        QTest::newRow("ok") << int(QMessageBox::Ok) << "Í lagi";
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << "Hætta við";
    }

    void dialogButtonsInIcelandic() {
        QFETCH(int, button);
        QFETCH(QString, text);
        torvek::app::installIcelandicTexts(*qApp);
        auto box = QtDialogs::makeBox(nullptr, QMessageBox::Warning, QStringLiteral("Viltu?"),
                                      QMessageBox::StandardButton(button), QMessageBox::NoButton);
        QCOMPARE(box->button(QMessageBox::StandardButton(button))->text(), text);
        QFontDialog font;
        QCOMPARE(font.windowTitle(), QStringLiteral("Velja letur"));
        torvek::app::FindState state;
        torvek::app::FindDialog find(state, nullptr);
        QCOMPARE(find.windowTitle(), QStringLiteral("Leita"));
    }

    // The open dialog is Qt's own, in Icelandic: its labels and buttons, and the message
    // for a file name that does not exist; a table chosen in it is returned.
    void openDialogInIcelandic() {
        torvek::app::installIcelandicTexts(*qApp);
        const QString wanted = table("icelandic/folk850.dbf");
        QStringList texts, message;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
            for (QAbstractButton* b : d->findChildren<QAbstractButton*>())
                if (b->isVisible() && !b->text().isEmpty()) texts << b->text();
            auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(QStringLiteral("engin-slík-tafla.db"));
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    message << box->text();
                    box->accept();
                }
            });
            QTest::keyClick(name, Qt::Key_Return);
            name->setText(wanted);
            QTest::keyClick(name, Qt::Key_Return);
        });
        QtDialogs dialogs;
        torvek::app::OpenFileRequest request;
        request.title = QStringLiteral("Veldu töflu");
        request.filters = {QStringLiteral("Dbase töflur (*.dbf)"),
                           QStringLiteral("Allar skrár (*.*)")};
        const auto path = dialogs.openFile(nullptr, request);
        for (const char* t : {"Leita í:", "Skráagerð:", "&Skráarheiti:", "&Opna", "Hætta við"})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), qPrintable(texts.join('|')));
        QCOMPARE(message, QStringList{QStringLiteral("engin-slík-tafla.db\nSkráin finnst ekki.\n"
                                                     "Gættu að því hvort skráarheitið er rétt.")});
        QCOMPARE(path, std::optional<QString>(wanted));
    }

    // The font dialog speaks Icelandic and offers the text colour: the grid's colour is
    // chosen when it opens, and the colour picked comes back with the font.
    void fontDialogWithColour() {
        torvek::app::installIcelandicTexts(*qApp);
        QString offered, writingSystem;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            auto* color = d->findChild<QComboBox*>(QStringLiteral("FontColor"));
            offered = color->currentText();
            for (QComboBox* c : d->findChildren<QComboBox*>())
                if (c != color) writingSystem = c->itemText(0);
            color->setCurrentIndex(color->findText(QStringLiteral("Blár")));
            d->accept();
        });
        QtDialogs dialogs;
        const auto chosen = dialogs.chooseFont(
            nullptr, {QFont(QStringLiteral("DejaVu Sans"), 12), QColor(0x800000)});
        QCOMPARE(offered, QStringLiteral("Rauðbrúnn"));
        QCOMPARE(writingSystem, QStringLiteral("Öll"));
        QVERIFY(chosen);
        QCOMPARE(chosen->color, QColor(0, 0, 255));
        QCOMPARE(chosen->font.family(), QStringLiteral("DejaVu Sans"));
    }

    // A long path stays on one line where the screen has room, and where it must wrap, the
    // text may break only after a '/'.
    void longPathsInMessageBoxes() {
        const QString path =
            QStringLiteral("/home/notandi/gögn/bókhald/2014/viðskiptamenn/skrá.db");
        const QString text = QStringLiteral("Ekki var unnt að opna töfluna ") + path +
                             QStringLiteral("\n\rOrsök: engin slík skrá");
        auto box = QtDialogs::makeBox(nullptr, QMessageBox::Critical, text, QMessageBox::Ok,
                                      QMessageBox::Ok);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        const QString firstLine = QtDialogs::displayText(text).section(QLatin1Char('\n'), 0, 0);
        const int needed = label->fontMetrics().horizontalAdvance(firstLine);
        QVERIFY2(needed < box->screen()->availableGeometry().width() * 7 / 10,
                 "the screen is too narrow for this check");
        QVERIFY2(label->width() >= needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(label->width()).arg(needed)));
        QVERIFY(label->text().contains(QStringLiteral("/\u200Bbókhald/\u200B")));
    }
};

QTEST_MAIN(WindowDetailsTest)
#include "window_details.moc"
