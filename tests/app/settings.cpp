// Settings kept between runs: the four options, the grid font and the window's place, in
// the per-user store, read at start and written at the end, through the real window and
// the real QSettings on a temporary folder.
#include <unistd.h>

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>

#include "AppTestSupport.h"
#include "app/settings/ComponentState.h"
#include "app/settings/FormState.h"
#include "app/settings/SettingsStore.h"

using namespace apptest;

namespace {
QString storeFile() { return storeFolder() + QStringLiteral("/Kolvar/Torvek.conf"); }

// Puts a settings file in place as a user (or an older run) left it.
void writeStore(const QByteArray& ini) {
    QDir().mkpath(QFileInfo(storeFile()).path());
    QFile f(storeFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(ini);
}

QMap<QString, QString> section(const QString& name) {
    QSettings s(storeFile(), QSettings::IniFormat);
    s.beginGroup(name);
    QMap<QString, QString> out;
    for (const QString& k : s.childKeys()) out[k] = s.value(k).toString();
    return out;
}

QString stored(const QString& name, const QString& item) { return section(name).value(item); }

bool centred(QWidget& w) {
    const QPoint screenCentre = w.screen()->availableGeometry().center();
    return (w.frameGeometry().center() - screenCentre).manhattanLength() <= 2;
}

QString normalPosOf(const QRect& r) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(r.left())
        .arg(r.top())
        .arg(r.left() + r.width())
        .arg(r.top() + r.height());
}

int ppi() { return torvek::app::screenPixelsPerInch(); }
}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT
  private slots:
    // The store's operations: counted opening, sections with dots as one level, text
    // and integers, defaults, erasing a section.
    void storeOperations() {
        using torvek::app::SettingsStore;
        const QString sec = QStringLiteral("Form1.MRUlist.Items");
        storeFolder();
        SettingsStore store;
        store.Open();
        store.Open();
        store.Close();
        QVERIFY(store.IsOpen());
        store.WriteInteger(sec, "Count", -3);
        store.WriteString(sec, "0", " /a b.db ");
        store.WriteString(sec, "1", "");
        store.WriteString("Settings", "x", "12abc");
        QCOMPARE(store.ReadInteger(sec, "Count", 7), -3);
        QCOMPARE(store.ReadString(sec, "0", "d"), QStringLiteral(" /a b.db "));
        QCOMPARE(store.ReadString(sec, "1", "d"), QString(""));
        QCOMPARE(store.ReadString(sec, "2", "d"), QStringLiteral("d"));
        QCOMPARE(store.ReadString("Nowhere", "0", "d"), QStringLiteral("d"));
        QCOMPARE(store.ReadInteger("Settings", "x", 7), 7);
        store.EraseSection(sec);
        QCOMPARE(store.ReadString(sec, "0", "d"), QStringLiteral("d"));
        store.WriteString(sec, "Count", "0");
        store.Close();
        QVERIFY(!store.IsOpen());
        QVERIFY_THROWS_EXCEPTION(torvek::app::EStoreError, store.ReadString(sec, "0", ""));

        QFile f(storeFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY2(text.contains("[Form1.MRUlist.Items]\nCount=0\n"), text.constData());
        QVERIFY(!text.contains("a b.db"));
        QCOMPARE(section("Settings"), (QMap<QString, QString>{{"x", "12abc"}}));
    }

    // A new user: the store is created at start (empty until the end), the window is as
    // designed and centred, and the end writes every value in its text form.
    void firstStart() {
        QVERIFY(!QFileInfo::exists(storeFile()));
        auto w = run();
        QVERIFY(w);
        QVERIFY(QFileInfo::exists(storeFile()));
        QCOMPARE(QFileInfo(storeFile()).size(), 0);
        QVERIFY(w->action("Mhints")->isChecked());
        QVERIFY(w->action("Mtoolbar")->isChecked());
        QVERIFY(w->action("Mdelwarn")->isChecked());
        QVERIFY(!w->action("Mdos861")->isChecked());
        QCOMPARE(w->grid()->font().family(), QStringLiteral("Tahoma"));
        QVERIFY(centred(*w->form));
        QCOMPARE(w->form->width(), 729);
        QVERIFY(w->errors().isEmpty());
        const QRect normal = w->form->normalGeometry();
        quit(*w);

        QCOMPARE(ppi(), 96);  // the values below are those of a 96 pixels per inch screen
        const QMap<QString, QString> settings{
            {"Mhints.Checked", "True"},          {"Mtoolbar.Checked", "True"},
            {"Mdos861.Checked", "False"},        {"Mdelwarn.Checked", "True"},
            {"DBGrid.FontCharset", "1"},         {"DBGrid.FontColor", "-16777208"},
            {"DBGrid.FontHeight", "-11"},        {"DBGrid.FontName", "Tahoma"},
            {"DBGrid.FontOrientation", "0"},     {"DBGrid.FontPitch", "fpDefault"},
            {"DBGrid.FontQuality", "fqDefault"}, {"DBGrid.FontSize", "8"},
            {"DBGrid.FontStyle", "[]"}};
        QCOMPARE(section("Settings"), settings);
        const QMap<QString, QString> form{{"Flags", "0"},
                                          {"ShowCmd", "1"},
                                          {"NormalPos", normalPosOf(normal)},
                                          {"PixelsPerInch", "96"},
                                          {"Color", "-16777201"}};
        QCOMPARE(section("Form"), form);
        QCOMPARE(section("Form1.MRUlist.Items"), (QMap<QString, QString>{{"Count", "0"}}));
    }

    // What a user changes in one run is there in the next: options, font, place and size.
    void restartKeepsEverything() {
        auto w = run();
        QVERIFY(w);
        for (QAction* a : {w->action("Mhints"), w->action("Mtoolbar"), w->action("Mdelwarn"),
                           w->action("Mdos861")})
            a->trigger();
        QFont chosen(QStringLiteral("DejaVu Sans"), 14);
        chosen.setBold(true);
        chosen.setItalic(true);
        chosen.setUnderline(true);
        // Blue text: stored as 0x00BBGGRR.
        w->dialogs.answerFont(chosen, QColor(0, 0, 255));
        w->action("Mfont")->trigger();
        const QRect placed(60, 50, 520, 300);
        w->form->setGeometry(placed);
        QCOMPARE(w->form->normalGeometry(), placed);
        quit(*w);

        QCOMPARE(stored("Settings", "DBGrid.FontStyle"),
                 QStringLiteral("[fsBold,fsItalic,fsUnderline]"));
        QCOMPARE(stored("Settings", "DBGrid.FontSize"), QStringLiteral("14"));
        QCOMPARE(stored("Settings", "DBGrid.FontColor"), QString::number(0xFF0000));
        QCOMPARE(stored("Settings", "DBGrid.FontHeight"),
                 QString::number(-qRound(14.0 * ppi() / 72)));
        QCOMPARE(stored("Form", "NormalPos"), normalPosOf(placed));

        w = run();
        QVERIFY(w);
        QVERIFY(!w->action("Mhints")->isChecked());
        QVERIFY(!w->form->ShowHint());
        QVERIFY(!w->action("Mtoolbar")->isChecked());
        QVERIFY(!w->child<QToolBar>("ToolBar1")->isVisible());
        QVERIFY(!w->action("Mdelwarn")->isChecked());
        QVERIFY(w->action("Mdos861")->isChecked());
        const QFont f = w->grid()->font();
        QCOMPARE(f.family(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(f.pixelSize(), qRound(14.0 * ppi() / 72));
        QVERIFY(f.bold() && f.italic() && f.underline() && !f.strikeOut());
        QCOMPARE(w->grid()->palette().color(QPalette::Text), QColor(0, 0, 255));
        // The font dialog offers the colour the grid has.
        w->dialogs.answerFont(std::nullopt);
        w->action("Mfont")->trigger();
        QCOMPARE(w->dialogs.lastColorOffered, QColor(0, 0, 255));
        QCOMPARE(w->form->geometry(), placed);
        QVERIFY(w->errors().isEmpty());
    }

    // Nothing is saved while the close check keeps the window open; the close that goes
    // ahead saves.
    void refusedCloseSavesNothing() {
        auto w = run({table("icelandic/folk850.dbf")});
        QVERIFY(w);
        w->action("Mhints")->trigger();
        w->t1().Edit();
        QCOMPARE(w->t1().State(), dsEdit);
        w->dialogs.answerYesNo(false);
        w->action("Mquit")->trigger();
        QVERIFY(w->form->isVisible());
        QVERIFY(!w->child<torvek::app::ComponentState>("OvcComponentState1")->isSaved());
        QVERIFY(section("Settings").isEmpty());
        w->dialogs.answerYesNo(true);
        w->action("Mquit")->trigger();
        QVERIFY(!w->form->isVisible());
        QVERIFY(w->child<torvek::app::ComponentState>("OvcComponentState1")->isSaved());
        QVERIFY(w->child<torvek::app::FormState>("OvcFormState1")->isSaved());
        QCOMPARE(stored("Settings", "Mhints.Checked"), QStringLiteral("False"));
    }

    // An end without a close (the window destroyed at once) saves as well.
    void endWithoutCloseSaves() {
        auto w = run({table("icelandic/folk850.dbf")});
        QVERIFY(w);
        w->action("Mtoolbar")->trigger();
        w->form.reset();
        QCOMPARE(stored("Settings", "Mtoolbar.Checked"), QStringLiteral("False"));
        QVERIFY(!stored("Form", "NormalPos").isEmpty());
        QCOMPARE(stored("Form1.MRUlist.Items", "0"), table("icelandic/folk850.dbf"));
        QVERIFY(w->errors().isEmpty());
    }

    // Each value of "Settings" read by its own rules and written back in its text form.
    void settingsValues_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("writtenBack");
        QTest::newRow("true in lower case") << "Mdos861.Checked"
                                            << "true"
                                            << "True";
        QTest::newRow("1 is no truth value") << "Mdos861.Checked"
                                             << "1"
                                             << "False";
        QTest::newRow("yes is no truth value") << "Mdos861.Checked"
                                               << "yes"
                                               << "False";
        QTest::newRow("FALSE with blanks") << "Mhints.Checked"
                                           << "  FALSE "
                                           << "False";
        QTest::newRow("style without brackets") << "DBGrid.FontStyle"
                                                << "fsBold fsItalic"
                                                << "[fsBold,fsItalic]";
        QTest::newRow("style, one name unknown") << "DBGrid.FontStyle"
                                                 << "[fsBold,fsWide]"
                                                 << "[fsBold]";
        QTest::newRow("style in lower case") << "DBGrid.FontStyle"
                                             << "[fsstrikeout]"
                                             << "[fsStrikeOut]";
        QTest::newRow("style of no known name") << "DBGrid.FontStyle"
                                                << "bold"
                                                << "[]";
        QTest::newRow("size x becomes 0") << "DBGrid.FontSize"
                                          << "x"
                                          << "0";
        QTest::newRow("size decides the height") << "DBGrid.FontSize"
                                                 << "12"
                                                 << "12";
        QTest::newRow("charset kept") << "DBGrid.FontCharset"
                                      << "238"
                                      << "238";
        QTest::newRow("charset no number") << "DBGrid.FontCharset"
                                           << "ANSI"
                                           << "0";
        QTest::newRow("system colour kept") << "DBGrid.FontColor"
                                            << "-16777203"
                                            << "-16777203";
        QTest::newRow("orientation kept") << "DBGrid.FontOrientation"
                                          << "900"
                                          << "900";
        QTest::newRow("pitch any case") << "DBGrid.FontPitch"
                                        << "FPVARIABLE"
                                        << "fpVariable";
        QTest::newRow("pitch unknown") << "DBGrid.FontPitch"
                                       << "fpWide"
                                       << "fpDefault";
        QTest::newRow("quality kept") << "DBGrid.FontQuality"
                                      << "fqClearTypeNatural"
                                      << "fqClearTypeNatural";
        QTest::newRow("empty name keeps Tahoma") << "DBGrid.FontName"
                                                 << ""
                                                 << "Tahoma";
        QTest::newRow("name trimmed") << "DBGrid.FontName"
                                      << " DejaVu Sans "
                                      << "DejaVu Sans";
    }

    void settingsValues() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, writtenBack);
        // Quoted, as the store writes every value, so that blanks and commas stay.
        writeStore("[Settings]\n" + name.toUtf8() + "=\"" + text.toUtf8() + "\"\n");
        auto w = run();
        QVERIFY(w);
        QVERIFY(w->errors().isEmpty());
        quit(*w);
        QCOMPARE(stored("Settings", name), writtenBack);
    }

    // What the restored values do to the window.
    void settingsTakeEffect() {
        writeStore(
            "[Settings]\n"
            "Mhints.Checked=false\nMtoolbar.Checked=False\n"
            "DBGrid.FontColor=255\nDBGrid.FontHeight=-16\nDBGrid.FontSize=12\n"
            "DBGrid.FontStyle=\"fsBold fsItalic\"\nDBGrid.FontPitch=fpFixed\n"
            "DBGrid.FontQuality=fqNonAntialiased\n");
        auto w = run();
        QVERIFY(w);
        QVERIFY(!w->form->ShowHint());
        QVERIFY(!w->child<QToolBar>("ToolBar1")->isVisible());
        const QFont f = w->grid()->font();
        QCOMPARE(f.pixelSize(), qRound(12.0 * ppi() / 72));
        QVERIFY(f.bold() && f.italic() && !f.underline());
        QVERIFY(f.fixedPitch());
        QVERIFY(f.styleStrategy() & QFont::NoAntialias);
        QCOMPARE(w->grid()->palette().color(QPalette::Text), QColor(255, 0, 0));
        // The titles follow the grid's font.
        QCOMPARE(w->grid()->horizontalHeader()->font().pixelSize(), f.pixelSize());
    }

    // Size "x" gives a height of 0: the typeface's default height.
    void fontSizeOfNoNumber() {
        writeStore("[Settings]\nDBGrid.FontSize=x\n");
        auto w = run();
        QVERIFY(w);
        QCOMPARE(w->grid()->font().pointSizeF(), QApplication::font().pointSizeF());
        quit(*w);
        QCOMPARE(stored("Settings", "DBGrid.FontHeight"), QStringLiteral("0"));
    }

    // A list where text belongs (a hand edit without quotes) is skipped in "Settings"; in
    // "Form" it stops the restore with an error box, and the placement stays unsaved.
    void valueThatIsNoText() {
        writeStore(
            "[Settings]\nMhints.Checked=False,True\nMtoolbar.Checked=False\n"
            "[Form]\nNormalPos=100,80,700,480\n");
        auto w = run();
        QVERIFY(w);
        QCOMPARE(w->errors(), QStringList{"Invalid data type for 'NormalPos'"});
        QVERIFY(w->action("Mhints")->isChecked());
        QVERIFY(!w->action("Mtoolbar")->isChecked());
        QVERIFY(!w->child<torvek::app::FormState>("OvcFormState1")->isRestored());
        QVERIFY(w->child<torvek::app::ComponentState>("OvcComponentState1")->isRestored());
        QVERIFY(centred(*w->form));
        quit(*w);
        QCOMPARE(stored("Settings", "Mhints.Checked"), QStringLiteral("True"));
        QSettings s(storeFile(), QSettings::IniFormat);
        QCOMPARE(s.value("Form/NormalPos").toStringList(),
                 (QStringList{"100", "80", "700", "480"}));
        QVERIFY(!s.contains("Form/ShowCmd"));
    }

    void normalPos_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");  // "x,y,w,h", "centred" or "designed"
        QTest::newRow("plain") << "100,80,700,480"
                               << "100,80,600,400";
        QTest::newRow("runs of commas and blanks") << " 100 ,, 80 , 700   480"
                                                   << "100,80,600,400";
        QTest::newRow("fields past the fourth ignored") << "100,80,700,480,9,9"
                                                        << "100,80,600,400";
        QTest::newRow("too small takes the minimum size") << "100,80,150,90"
                                                          << "100,80,400,200";
        QTest::newRow("bottom above top takes the minimum height") << "100,480,700,80"
                                                                   << "100,480,600,200";
        QTest::newRow("off every screen comes back") << "5000,5000,5600,5400"
                                                     << "on screen";
        QTest::newRow("left not less than right") << "700,80,700,480"
                                                  << "designed";
        QTest::newRow("empty") << ""
                               << "centred";
        QTest::newRow("unreadable left and missing bottom") << "x,80,700"
                                                            << "fallback";
    }

    void normalPos() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QRect designed = Window().form->geometry();  // before any placement
        QVERIFY(QFile::remove(storeFile()));
        writeStore("[Form]\nPixelsPerInch=" + QByteArray::number(ppi()) + "\nNormalPos=\"" +
                   text.toUtf8() + "\"\n");
        auto w = run();
        QVERIFY(w);
        QVERIFY(w->errors().isEmpty());
        if (expected == "centred") {
            QVERIFY(centred(*w->form));
        } else if (expected == "designed") {
            // Where a window goes that nobody placed, at its designed size.
            QVERIFY(!centred(*w->form));
            QCOMPARE(w->form->size(), designed.size());
        } else if (expected == "fallback") {
            QCOMPARE(w->form->geometry().top(), 80);
            QCOMPARE(w->form->size(),
                     QSize(700 - designed.left(), designed.top() + designed.height() - 80));
        } else if (expected == "on screen") {
            QVERIFY(w->form->screen()->availableGeometry().contains(w->form->frameGeometry()));
            QCOMPARE(w->form->size(), QSize(600, 400));
        } else {
            const QStringList v = expected.split(',');
            QCOMPARE(w->form->geometry(),
                     QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()));
        }
    }

    // The placement's flags are kept as read (Qt has no use for them); a text that is no
    // number keeps what the window had.
    void flags_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("writtenBack");
        QTest::newRow("number kept") << "2"
                                     << "2";
        QTest::newRow("no number") << "x"
                                   << "0";
    }

    void flags() {
        QFETCH(QString, text);
        QFETCH(QString, writtenBack);
        writeStore("[Form]\nPixelsPerInch=" + QByteArray::number(ppi()) +
                   "\nFlags=" + text.toUtf8() + "\n");
        auto w = run();
        QVERIFY(w);
        QVERIFY(centred(*w->form));  // no NormalPos: nothing placed
        quit(*w);
        QCOMPARE(stored("Form", "Flags"), writtenBack);
    }

    // After a change of the screen's pixels per inch the window opens centred at its
    // designed size once, the font keeps its point size, and the end stores the new value.
    void pixelsPerInchChanged() {
        const int before = ppi() * 3 / 2;
        writeStore(
            "[Settings]\nDBGrid.FontHeight=" + QByteArray::number(-qRound(10.0 * before / 72)) +
            "\nDBGrid.FontSize=10\n[Form]\nPixelsPerInch=" + QByteArray::number(before) +
            "\nNormalPos=\"100,80,700,480\"\n");
        auto w = run();
        QVERIFY(w);
        QVERIFY(centred(*w->form));
        QCOMPARE(w->form->width(), 729);
        QCOMPARE(w->grid()->font().pixelSize(), qRound(10.0 * ppi() / 72));
        const QRect there = w->form->geometry();
        quit(*w);
        QCOMPARE(stored("Form", "PixelsPerInch"), QString::number(ppi()));
        QCOMPARE(stored("Settings", "DBGrid.FontSize"), QStringLiteral("10"));

        w = run();
        QVERIFY(w);
        QCOMPARE(w->form->geometry(), there);
        QVERIFY(!w->form->CentredOnScreen());
    }

    // A window closed maximized or minimized reopens normal at its normal rectangle.
    void closedMaximizedOrMinimized_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("showCmd");
        QTest::newRow("maximized") << int(Qt::WindowMaximized) << "3";
        QTest::newRow("minimized") << int(Qt::WindowMinimized) << "2";
    }

    void closedMaximizedOrMinimized() {
        QFETCH(int, state);
        QFETCH(QString, showCmd);
        auto w = run();
        QVERIFY(w);
        const QRect normal(70, 40, 500, 300);
        w->form->setGeometry(normal);
        w->form->setWindowState(Qt::WindowState(state));
        QTRY_VERIFY(w->form->windowState() & Qt::WindowState(state));
        quit(*w);
        QCOMPARE(stored("Form", "ShowCmd"), showCmd);
        QCOMPARE(stored("Form", "NormalPos"), normalPosOf(normal));

        w = run();
        QVERIFY(w);
        QCOMPARE(w->form->windowState(), Qt::WindowNoState);
        QCOMPARE(w->form->geometry(), normal);
    }

    // "/CP861" checks DOS 861 mode for its run whatever the store says, and leaves the
    // stored option as it was unless the user changes the option in that run.
    void dos861Switch_data() {
        QTest::addColumn<QString>("storedText");  // empty: no value
        QTest::addColumn<bool>("switched");
        QTest::addColumn<bool>("userToggles");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("savedText");
        QTest::newRow("switch over stored False") << "False" << true << false << true << "False";
        QTest::newRow("switch, nothing stored") << "" << true << false << true << "False";
        QTest::newRow("switch, stored True") << "True" << true << false << true << "True";
        QTest::newRow("switch, then user turns it off")
            << "True" << true << true << false << "False";
        QTest::newRow("stored True, no switch") << "True" << false << false << true << "True";
    }

    void dos861Switch() {
        QFETCH(QString, storedText);
        QFETCH(bool, switched);
        QFETCH(bool, userToggles);
        QFETCH(bool, checked);
        QFETCH(QString, savedText);
        if (!storedText.isEmpty())
            writeStore("[Settings]\nMdos861.Checked=" + storedText.toUtf8() + "\n");
        QStringList args{table("icelandic/folk850.dbf")};
        if (switched) args << "/CP861";
        auto w = run(args);
        QVERIFY(w);
        QVERIFY(w->action("Mdos861")->isChecked());
        if (userToggles) w->action("Mdos861")->trigger();
        QCOMPARE(w->action("Mdos861")->isChecked(), checked);
        quit(*w);
        QCOMPARE(stored("Settings", "Mdos861.Checked"), savedText);
    }

    // A store that cannot be created: the window starts as designed and says nothing; at
    // the end the one save that is tried (the recent list) reports, and the window closes.
    void storeCannotBeCreated() {
        QFile blocker(storeFolder() + QStringLiteral("/Kolvar"));  // a file where the folder goes
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto w = run();
        QVERIFY(w);
        QVERIFY(w->errors().isEmpty());
        QVERIFY(centred(*w->form));
        QVERIFY(!w->child<torvek::app::ComponentState>("OvcComponentState1")->isRestored());
        QVERIFY(!w->child<torvek::app::FormState>("OvcFormState1")->isRestored());
        quit(*w);
        QCOMPARE(w->errors(), QStringList{"Failed to create key " + storeFile()});
    }

    // A store that reads but cannot be written (its folder is read-only): the stored
    // options apply; at the end each failed save says which write failed, the two at the
    // close once more at the window's end, and the window closes all the same.
    void storeCannotBeWritten() {
        // File modes do not stop root; a folder whose path leaves no room for another
        // name in it does (the store writes through new files beside its own), so the
        // read-only folder lies that deep.
        QString deep = storeFolder();
        const int wanted = 4093 - int(QStringLiteral("/Kolvar/Torvek.conf").size());
        while (deep.size() < wanted)
            deep += '/' + QString(std::min<qsizetype>(200, wanted - deep.size() - 1), 'd');
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, deep);
        const QString file = deep + QStringLiteral("/Kolvar/Torvek.conf");
        QVERIFY(QDir().mkpath(deep + QStringLiteral("/Kolvar")));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Settings]\nMhints.Checked=False\n");
        }
        const QString folder = deep + QStringLiteral("/Kolvar");
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

        auto w = run();
        QVERIFY(w);
        QVERIFY(w->errors().isEmpty());
        QVERIFY(!w->action("Mhints")->isChecked());
        quit(*w);
        const QString setData = QStringLiteral("Failed to set data for 'Mhints.Checked'");
        const QString createForm = "Failed to create key " + file + " [Form]";
        QCOMPARE(w->errors(),
                 (QStringList{setData, createForm, setData, createForm,
                              "Failed to create key " + file + " [Form1.MRUlist.Items]"}));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeFolder());
    }
};

QTEST_MAIN(SettingsTest)
#include "settings.moc"
