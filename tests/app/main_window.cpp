// The main window: menus, toolbar, pop-up menu, their texts, shortcuts and states, the
// option commands, the status panels, about, the web page and quitting.
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenuBar>
#include <QSettings>
#include <QToolTip>

#include "AppTestSupport.h"
#include "app/settings/RecentList.h"

using namespace apptest;
using torvek::app::TDBAdvNavigator;

namespace {
// "name|text|shortcut" for each item, "-" for a separator.
QStringList describe(QMenu* m) {
    // A separator becomes a lone dash, so the comparison also covers how the items are grouped. An
    // item without a shortcut keeps its trailing bar, as in "Mexport|&Flytja út ...|", because an
    // empty key sequence prints as an empty string.
    QStringList out;
    for (QAction* a : m->actions()) {
        if (a->isSeparator())
            out << "-";
        else
            out << a->objectName() + "|" + a->text() + "|" + a->shortcut().toString();
    }
    return out;
}
}  // namespace

// Qt Test runs each private slot as a test function, and a slot whose name ends in _data fills the
// rows for the slot of the same name without that ending. The tests build their own Window, so a
// toggled option or an open table does not pass from one to the next through the window. Commands
// are triggered through their actions, and dialogs are answered and recorded by the window's
// dialogs object, so nothing waits for a user.
class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void menus_data() {
        // The column names must match the names and types that menus() fetches. The ampersands in
        // the titles and texts are the keyboard mnemonics and take part in the comparison, so
        // moving one to another letter fails the row.
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("Skrá") << "Mfile"
                              << "&Skrá"
                              << QStringList{"Mopen|&Opna töflu ...|Ctrl+O",
                                             "Mclose|&Loka töflu|Ctrl+W",
                                             "-",
                                             "Mexport|&Flytja út ...|",
                                             "-",
                                             "Mclear|&Hreinsa listann|",
                                             "-",
                                             "Mquit|&Hætta|Alt+F4"};
        QTest::newRow("Leita") << "Msearch"
                               << "&Leita"
                               << QStringList{"Mfind|&Finna færslu ...|Ctrl+F",
                                              "Mfnext|Finna &næstu|Ctrl+L", "Mfprev|Finna fyrri|",
                                              "Mfilter|&Velja færslur með síu ...|Ctrl+S"};
        QTest::newRow("Flakka") << "Mbrowse"
                                << "&Flakka" << QStringList{"Mfirst|&Fremst|",
                                                            "Mnext|&Næsta færsla|",
                                                            "Mprior|F&yrri færsla|",
                                                            "Mlast|&Aftast|",
                                                            "-",
                                                            "Morder|&Röðun|"};
        QTest::newRow("Breyta") << "Meditmenu"
                                << "&Breyta"
                                << QStringList{"Minsert|&Skjóta inn færslu|Ctrl+Ins",
                                               "Mappend|&Bæta við færslu|",
                                               "Mdelete|&Eyða færslu|Ctrl+Del",
                                               "Mrecall|E&ndurheimta færslu|",
                                               "Mpost|&Festa breytingu|F2",
                                               "Mcancel|&Aflýsa breytingu|",
                                               "-",
                                               "Mcopy|Af&rita|Ctrl+C",
                                               "Mpaste|&Líma|Ctrl+V",
                                               "-",
                                               "Mditto|Afrita gildi úr fyrri færslu|Ctrl+D"};
        QTest::newRow("Valkostir") << "Valkostir1"
                                   << "&Valkostir"
                                   << QStringList{"Mfont|&Velja letur ...|",
                                                  "Medit|&Leyfa breytingar|F9",
                                                  "Mdelwarn|Vara við þegar færslu er eytt|",
                                                  "Mhints|&Birta ábendingar|",
                                                  "Mtoolbar|&Sýna tækjastiku|",
                                                  "Mdos861|Vinna með &DOS 861 töflur|",
                                                  "Mcodepage|&Kóðasíða töflunnar ...|",
                                                  "Mshowdeleted|Sýna &eyddar færslur|"};
        QTest::newRow("Hjálp") << "Mhelp"
                               << "&Hjálp"
                               << QStringList{"Mabout|&Um Torvek|",
                                              "Mkolvar|&Kolvar á vefnum ...|"};
    }

    void menus() {
        QFETCH(QString, menu);
        QFETCH(QString, title);
        QFETCH(QStringList, items);
        Window w;
        auto* m = w.menu(menu);
        // QVERIFY leaves the test function on failure, so a menu that is not found is reported
        // here and never dereferenced below.
        QVERIFY(m);
        QCOMPARE(m->title(), title);
        // One comparison covers names, texts, shortcuts, order and separators. An item added to a
        // menu must therefore be added to its row at the same position.
        QCOMPARE(describe(m), items);
    }

    void menuBarOrder() {
        Window w;
        QStringList names;
        // These are the object names of the bar's actions, which Qt keeps apart from the name of
        // the QMenu behind each, so the names must be set on the actions themselves.
        for (QAction* a : w.form->menuBar()->actions()) names << a->objectName();
        QCOMPARE(names,
                 (QStringList{"Mfile", "Msearch", "Mbrowse", "Meditmenu", "Valkostir1", "Mhelp"}));
    }

    void designedCheckMarksAndHints() {
        Window w;
        // These are the states of a new window. Other tests lean on them: toolbarOption() and
        // hintsOption() trigger an option once and expect it to be off afterwards, which works
        // because it starts checked.
        QVERIFY(w.action("Mdelwarn")->isChecked());
        QVERIFY(w.action("Mhints")->isChecked());
        QVERIFY(w.action("Mtoolbar")->isChecked());
        QVERIFY(!w.action("Mdos861")->isChecked());
        QVERIFY(!w.action("Medit")->isChecked());
        QCOMPARE(w.action("Mfind")->toolTip(), QStringLiteral("Leitar að færslu skv. leitargildi"));
        QCOMPARE(w.action("Mfnext")->toolTip(),
                 QStringLiteral("Finnur næstu færslu skv. leitargildi"));
        QCOMPARE(w.action("Mfilter")->toolTip(), QStringLiteral("Sía færslur"));
        QCOMPARE(w.action("Medit")->toolTip(),
                 QStringLiteral("Opnar færslu svo þú getir breytt henni"));
    }

    void toolbar() {
        Window w;
        QStringList seen;
        for (QAction* a : w.child<QToolBar>("ToolBar1")->actions()) {
            // The navigator is a widget placed in the toolbar, so its action has no useful name or
            // hint of its own. It is recognised by comparing the widget behind the action with the
            // window's navigator. For the other actions that widget is a different one, and they
            // fall through to the name and hint.
            if (a->isSeparator())
                seen << "-";
            else if (QWidget* wd = w.child<QToolBar>("ToolBar1")->widgetForAction(a);
                     wd == w.navigator())
                seen << "DBAdvNavigator1";
            else
                seen << a->objectName() + "|" + a->toolTip();
        }
        QCOMPARE(seen,
                 (QStringList{"TB_open|Opna töflu", "TB_close|Loka töflu", "-",
                              "TB_edit|Leyfa breytingar", "TB_font|Velja letur", "-",
                              "TB_filter|Sía færslur", "TB_findprev|Finna fyrri", "TB_find|Finna",
                              "TB_findnext|Finna næstu", "-", "DBAdvNavigator1"}));
        QVERIFY(w.action("TB_edit")->isCheckable());
    }

    // Without a table the grid is hidden and the toolbar stays at the top of the window.
    void toolbarStaysAtTheTopWithoutATable() {
        Window w;
        QVERIFY(w.show());
        QVERIFY(!w.grid()->isVisible());
        QToolBar* toolBar = w.child<QToolBar>("ToolBar1");
        QFrame* bevel = w.child<QFrame>("Bevel1");
        // QRect::bottom() is the last row inside the rectangle, top + height - 1, so one more is
        // the first row below it. A bevel at y 0 with height 2 has its bottom at 1 and puts the
        // toolbar at 2.
        QCOMPARE(toolBar->y(), bevel->geometry().bottom() + 1);
        // Opening and closing a table must lead back to the same layout as a window that never had
        // one. The check is retried because Qt may lay widgets out again later, from the event
        // loop.
        w.form->OpenTable(table("icelandic/folk850.dbf"));
        w.action("Mclose")->trigger();
        QTRY_COMPARE(toolBar->y(), bevel->geometry().bottom() + 1);
    }

    void popupMenu() {
        Window w;
        QStringList texts;
        // Separators are skipped here, so the order of the commands is fixed by this test but
        // their grouping is not.
        for (QAction* a : w.menu("PopupMenu1")->actions())
            if (!a->isSeparator()) texts << a->objectName() + "|" + a->text();
        QCOMPARE(texts, (QStringList{"PMinsert|Skjóta inn færslu", "PMadd|Bæta við færslu",
                                     "PMdelete|Eyða færslu", "PMrecall|Endurheimta færslu",
                                     "PMaccept|Festa breytingu", "PMcancel|Hætta við breytingu",
                                     "PMcopy|Afrita", "PMpaste|Líma", "PMfind|Finna ...",
                                     "PMfindnext|Finna næstu", "PMorder|Röðun"}));
        // With this policy Qt shows no menu by itself: a right click makes the grid emit
        // customContextMenuRequested, and the pop-up has to be shown in answer to that signal.
        QCOMPARE(w.grid()->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    // Unchecking "Sýna tækjastiku" hides the toolbar with the navigator, and the grid
    // takes the room.
    void toolbarOption() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        // The height is read after the window is shown, when the layout has given the grid its
        // real size. It is the reference for both directions: the grid must grow beyond it and
        // later return to exactly this value.
        const int gridHeight = w.grid()->height();
        w.action("Mtoolbar")->trigger();
        QVERIFY(!w.action("Mtoolbar")->isChecked());
        QVERIFY(!w.child<QToolBar>("ToolBar1")->isVisible());
        // A child widget counts as invisible when its parent is hidden, so the navigator goes and
        // comes back with the toolbar that holds it.
        QVERIFY(!w.navigator()->isVisible());
        // The new height is waited for, since the layout may act on the hidden toolbar only when
        // events are processed.
        QTRY_VERIFY(w.grid()->height() > gridHeight);
        w.action("Mtoolbar")->trigger();
        QVERIFY(w.child<QToolBar>("ToolBar1")->isVisible());
        QVERIFY(w.navigator()->isVisible());
        QTRY_COMPARE(w.grid()->height(), gridHeight);
    }

    void hintsOption_data() {
        QTest::addColumn<bool>("hintsOn");
        QTest::newRow("hints on") << true;
        QTest::newRow("hints off") << false;
    }

    void hintsOption() {
        QFETCH(bool, hintsOn);
        Window w;
        QVERIFY(w.show());
        // The option starts checked, so a single trigger turns it off. The "hints on" row leaves
        // it untouched and so tests the starting state.
        if (!hintsOn) w.action("Mhints")->trigger();
        QCOMPARE(w.action("Mhints")->isChecked(), hintsOn);
        QCOMPARE(w.form->ShowHint(), hintsOn);
        // Tool tips belong to the whole application, so one left over from an earlier row could be
        // mistaken for the one asked for below.
        QToolTip::hideText();
        QWidget* button = w.child<QToolBar>("ToolBar1")->widgetForAction(w.action("TB_open"));
        // The help event is built by hand instead of waiting for the mouse to rest on the button.
        // It carries the same point twice, in the button's coordinates and in the screen's.
        // sendEvent() delivers it at once, so the outcome can be checked straight after.
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(button, &help);
        QCOMPARE(QToolTip::isVisible(), hintsOn);
        if (hintsOn) QCOMPARE(QToolTip::text(), QStringLiteral("Opna töflu"));
        QToolTip::hideText();
    }

    void recordPositionInTheStatusBar_data() {
        // The panel counts from 1, so six steps forward from the first record show 7. Moving
        // beyond either end leaves the number where it was. The leading space is part of the text.
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("panel");
        QTest::newRow("opened") << QStringList{} << " Færsla 1 af 300";
        QTest::newRow("next") << QStringList{"Mnext"} << " Færsla 2 af 300";
        QTest::newRow("next six times")
            << QStringList{"Mnext", "Mnext", "Mnext", "Mnext", "Mnext", "Mnext"}
            << " Færsla 7 af 300";
        QTest::newRow("last") << QStringList{"Mlast"} << " Færsla 300 af 300";
        QTest::newRow("last, prior") << QStringList{"Mlast", "Mprior"} << " Færsla 299 af 300";
        QTest::newRow("last, first") << QStringList{"Mlast", "Mfirst"} << " Færsla 1 af 300";
        QTest::newRow("prior at the start") << QStringList{"Mprior"} << " Færsla 1 af 300";
        QTest::newRow("next at the end") << QStringList{"Mlast", "Mnext"} << " Færsla 300 af 300";
    }

    void recordPositionInTheStatusBar() {
        QFETCH(QStringList, commands);
        QFETCH(QString, panel);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        for (const QString& c : commands) w.action(c)->trigger();
        QCOMPARE(w.form->StatusPanelText(0), panel);
        // The second panel belongs to the filter and stays empty while none is in force. The check
        // after it makes sure that running into an end of the table raises no message.
        QCOMPARE(w.form->StatusPanelText(1), QString());
        QVERIFY(w.dialogs.calls().empty());
    }

    void emptyTableInTheStatusBar() {
        Window w({table("dbase/dbase-net/POST986.dbf")});
        QVERIFY(w.show());
        // Checked before the panel, so that a table that failed to open is reported as such and
        // not as a wrong count.
        QVERIFY(w.errors().isEmpty());
        QCOMPARE(w.form->StatusPanelText(0), QStringLiteral(" Færsla 0 af 0"));
    }

    // With a filter in force the first panel counts the selected records whatever record
    // is current, and the second shows the filter text.
    void filterInTheStatusBar() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        int expected = 0;  // counted over the unfiltered shadow cursor
        TTable& t2 = w.form->ShadowTable();
        TField* name = t2.FieldByName(u"NAFN");
        // The expected number is counted independently of the filter, by walking the shadow cursor
        // from first to last. This comparison respects case while the filter below ignores it, so
        // the two agree as long as the table has no name that begins with the same letters in
        // another case.
        for (t2.First(); !t2.Eof(); t2.Next())
            if (name->AsString().starts_with(u"Jón")) ++expected;
        // The bounds keep the test meaningful. With fewer than two matches Mnext would have no
        // other selected record to go to, and with 300 a filter that selected everything would go
        // unnoticed.
        QVERIFY(expected > 1 && expected < 300);

        // The filter is set on the cursor itself and not through the filter command, so the form
        // is then asked outright to refresh. Options and text come before SetFiltered(true), so
        // the filter is complete when it takes effect. The star matches any ending, which
        // corresponds to starts_with above.
        w.t1().SetFilterOptions({foCaseInsensitive});
        w.t1().SetFilter(u"[NAFN] = 'Jón*'");
        w.t1().SetFiltered(true);
        w.form->Update_user_interface();
        const QString count = QStringLiteral(" Færslur valdar: %1").arg(expected);
        QCOMPARE(w.form->StatusPanelText(0), count);
        QCOMPARE(w.form->StatusPanelText(1), QStringLiteral(" Sía virk: [NAFN] = 'Jón*'"));
        w.action("Mnext")->trigger();
        QCOMPARE(w.form->StatusPanelText(0), count);
        w.action("Mclose")->trigger();
        // Closing the table clears both panels, the filter text included, so nothing of the old
        // table stays on display.
        QCOMPARE(w.form->StatusPanelText(0), QString());
        QCOMPARE(w.form->StatusPanelText(1), QString());
    }

    void about() {
        Window w;
        w.action("Mabout")->trigger();
        // The adjoining literals form one string, and the lines are parted by carriage returns,
        // not newlines. Comparing with a one-element list also requires that exactly one
        // information box was shown.
        QCOMPARE(w.dialogs.messagesOf(Kind::Information),
                 QStringList{"Torvek - Útgáfa 2014.7.1.1\r\r"
                             "Einfalt forrit fyrir viðhald á Paradox-töflum\r\r"
                             "Höfundur: Kolvar"});
    }

    void webPage_data() {
        // An empty "stored" means that the setting is absent, and "opened" is then the built-in
        // address.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("opened");
        QTest::newRow("no setting") << QString() << "https://www.kolvar.is/";
        QTest::newRow("setting") << "https://example.org/torvek"
                                 << "https://example.org/torvek";
    }

    void webPage() {
        QFETCH(QString, stored);
        QFETCH(QString, opened);
        storeFolder();
        {
            // The inner scope ends the settings object before the window is built, and its
            // destructor writes out pending changes. The empty case removes the key instead of
            // storing an empty text, because a key with an empty value still exists.
            QSettings s(QStringLiteral("Kolvar"), QStringLiteral("Torvek"));
            if (stored.isEmpty())
                s.remove(QStringLiteral("Help/WebAddress"));
            else
                s.setValue(QStringLiteral("Help/WebAddress"), stored);
        }
        Window w;
        w.action("Mkolvar")->trigger();
        QCOMPARE(w.dialogs.messagesOf(Kind::OpenUrl), QStringList{opened});
        QVERIFY(w.errors().isEmpty());
        // No browser: an error box with the address.
        w.dialogs.setOpenUrlResult(false);
        w.action("Mkolvar")->trigger();
        // The error list was empty after the first try, so this single entry comes from the second
        // one, and it must name the address that was tried.
        QCOMPARE(w.errors(), QStringList{"Ekki tókst að opna vefsíðuna " + opened});
        // Removing the group removes the keys beneath it too, so the address stored by this row
        // does not outlive it.
        QSettings(QStringLiteral("Kolvar"), QStringLiteral("Torvek"))
            .remove(QStringLiteral("Help"));
    }

    void fontOption_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("font chosen") << true;
        QTest::newRow("dialog cancelled") << false;
    }

    void fontOption() {
        QFETCH(bool, confirm);
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        const QFont before = w.grid()->font();
        QFont chosen(QStringLiteral("DejaVu Serif"), 15);
        chosen.setItalic(true);
        // An empty optional stands for a cancelled dialog. The chosen font is wrapped explicitly
        // because the two branches of the conditional need a common type. The answer has to be in
        // place before the command is triggered.
        w.dialogs.answerFont(confirm ? std::optional<QFont>(chosen) : std::nullopt);
        w.action("TB_font")->trigger();
        // In both rows the dialog must be offered the font the grid had before, so that the user
        // starts from the current choice.
        QCOMPARE(w.dialogs.lastFontOffered, before);
        const QFont expected = confirm ? chosen : before;
        QCOMPARE(w.grid()->font(), expected);
        // The header is compared by family, size and slant and not as a whole font, so a
        // difference in another attribute, such as weight, does not fail the test.
        QCOMPARE(w.grid()->horizontalHeader()->font().family(), expected.family());
        QCOMPARE(w.grid()->horizontalHeader()->font().pointSize(), expected.pointSize());
        QCOMPARE(w.grid()->horizontalHeader()->font().italic(), expected.italic());
    }

    void clearRecentListFollowsTheList() {
        Window w;
        QVERIFY(w.show());
        // Emitting the signal stands in for opening the menu, without a pop-up on the screen. It
        // is repeated before each check of the state, so that a state worked out when the menu
        // opens is up to date.
        emit w.menu("Mfile")->aboutToShow();
        QVERIFY(!w.action("Mclear")->isEnabled());
        w.form->OpenTable(table("icelandic/folk850.dbf"));
        emit w.menu("Mfile")->aboutToShow();
        QVERIFY(w.action("Mclear")->isEnabled());
        w.action("Mclear")->trigger();
        QCOMPARE(w.recentList()->Count(), 0);
        emit w.menu("Mfile")->aboutToShow();
        QVERIFY(!w.action("Mclear")->isEnabled());
    }

    void findNextNeedsASearchText() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        emit w.menu("Msearch")->aboutToShow();
        // An open table alone is not enough for these two commands: a search text is needed as
        // well.
        QVERIFY(!w.action("Mfnext")->isEnabled());
        QVERIFY(!w.action("Mfprev")->isEnabled());
        // The text is placed straight into the search state held by the dialogs, so no search
        // dialog has to be run first.
        w.dialogs.findState().text = QStringLiteral("Jón");
        emit w.menu("Msearch")->aboutToShow();
        QVERIFY(w.action("Mfnext")->isEnabled());
        QVERIFY(w.action("Mfprev")->isEnabled());
    }

    void quitClosesWithoutAQuestionWhenNothingIsPending() {
        Window w({table("icelandic/folk850.dbf")});
        QVERIFY(w.show());
        w.action("Mquit")->trigger();
        QVERIFY(!w.form->isVisible());
        // No recorded call means that no dialog of any kind was raised on the way out, a
        // confirmation included.
        QVERIFY(w.dialogs.calls().empty());
    }
};

// The macro supplies main() with the application object and runs the slots. The moc output is
// included below it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(MainWindowTest)
#include "main_window.moc"
