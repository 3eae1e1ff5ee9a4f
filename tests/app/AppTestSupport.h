#pragma once
// Shared helpers of the program's tests: the real main window with scripted dialogs, real
// tables from the test corpus.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "app/Unit1.h"
#include "app/Unit10.h"
#include "app/grid/TDBAdvNavigator.h"
#include "app/grid/TDBGrid.h"
#include "app/settings/RecentList.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"
#include "tests/support/FakeDialogs.h"

namespace apptest {

using torvek::app::FakeDialogs;
using Kind = torvek::app::FakeDialogs::Kind;

// A table of the test corpus, by its path under the corpus folder. The program may
// change what it opens, so the tests work on copies: the table's folder is copied once per
// test program into a temporary folder, and the copy's path is returned.
inline QString table(const char* relative) {
    static QTemporaryDir root;
    const QString rel = QString::fromUtf8(relative);
    const QFileInfo src(QStringLiteral(TORVEK_TABLES_DIR "/") + rel);
    const QString folder = QDir::cleanPath(root.filePath(QFileInfo(rel).path()));
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        for (const QFileInfo& f : src.dir().entryInfoList(QDir::Files)) {
            const QString to = folder + QLatin1Char('/') + f.fileName();
            QFile::copy(f.filePath(), to);
            QFile::setPermissions(
                to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        }
    }
    return folder + QLatin1Char('/') + src.fileName();
}

// A table the engine will not change whatever the program asks: a FoxPro table whose
// production index is missing.
inline QString readOnlyTable() { return table("dbase/infused-dbf/dbase_31.dbf"); }

// The folder of the per-user settings store. Every test function (and every row of its
// data) starts as a new user's first run: the store moves to a new, empty temporary
// folder. Windows within one test function share it, as one run after another would.
inline QString storeFolder() {
    static std::unique_ptr<QTemporaryDir> dir;
    static QByteArray owner;
    const QByteArray current =
        QByteArray(QTest::currentTestFunction()) + '/' + QByteArray(QTest::currentDataTag());
    if (!dir || owner != current) {
        dir = std::make_unique<QTemporaryDir>();
        owner = current;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir->path());
    }
    return dir->path();
}

// A component of the window by its object name (its member's name in the window's code),
// of the given type. The tests reach the window's components this way; a name the window does not
// have, or has more than once, stops the test program with the name in the message.
template <class T>
T* child(TForm1& f, const QString& name) {
    const QList<T*> found = f.findChildren<T*>(name);
    if (found.size() != 1)
        qFatal("The main window has %d %s named \"%s\", where the test needs one",
               int(found.size()), T::staticMetaObject.className(), qPrintable(name));
    return found.front();
}
inline QAction* action(TForm1& f, const QString& name) { return child<QAction>(f, name); }
inline QMenu* menu(TForm1& f, const QString& name) { return child<QMenu>(f, name); }
inline torvek::app::TDBGrid* grid(TForm1& f) { return child<torvek::app::TDBGrid>(f, "DBGrid"); }

// A main window started with `args`, shown, with its first-show work done.
struct Window {
    FakeDialogs dialogs;
    std::unique_ptr<TForm1> form;

    explicit Window(const QStringList& args = {}) {
        storeFolder();
        form = std::make_unique<TForm1>(args, dialogs);
    }
    bool show() {
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get())) return false;
        return QTest::qWaitFor([&] { return form->FormShowDone(); });
    }
    bool activate() {
        QApplication::setActiveWindow(form.get());
        return QTest::qWaitForWindowActive(form.get());
    }
    TTable& t1() { return form->MainTable(); }
    template <class T>
    T* child(const QString& name) {
        return apptest::child<T>(*form, name);
    }
    QAction* action(const QString& name) { return apptest::action(*form, name); }
    QMenu* menu(const QString& name) { return apptest::menu(*form, name); }
    torvek::app::TDBGrid* grid() { return apptest::grid(*form); }
    torvek::app::TDBAdvNavigator* navigator() {
        return child<torvek::app::TDBAdvNavigator>("DBAdvNavigator1");
    }
    TFilterForm* filterForm() { return child<TFilterForm>("FilterForm"); }
    torvek::app::RecentList* recentList() { return child<torvek::app::RecentList>("MRUlist"); }
    QStringList errors() const { return dialogs.messagesOf(Kind::Error); }
};

// Copies a table file with its companion files (same base name) into `dir`.
inline QString copyWithCompanions(const QFileInfo& src, const QTemporaryDir& dir) {
    const QString base = src.completeBaseName();
    for (const QFileInfo& f : src.dir().entryInfoList(QDir::Files))
        if (f.completeBaseName().compare(base, Qt::CaseInsensitive) == 0)
            QFile::copy(f.filePath(), dir.filePath(f.fileName()));
    const QString out = dir.filePath(src.fileName());
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner);
    return out;
}

// A table of the corpus, with its companions, copied into `dir`.
inline QString copyTable(const char* relative, const QTemporaryDir& dir) {
    return copyWithCompanions(QFileInfo(table(relative)), dir);
}

// A table of the tests' own fixtures (tests/fixtures), with its companions, copied into `dir`.
inline QString copyFixture(const char* relative, const QTemporaryDir& dir) {
    return copyWithCompanions(
        QFileInfo(QStringLiteral(TORVEK_FIXTURES_DIR "/") + QString::fromUtf8(relative)), dir);
}

// Where a dBASE file's records start and how long each is, from its header bytes.
struct DbfLayout {
    int header = 0;
    int recordLength = 0;
};
inline DbfLayout dbfLayout(const QByteArray& file) {
    if (file.size() < 12) return {};
    return {uint8_t(file[8]) | uint8_t(file[9]) << 8, uint8_t(file[10]) | uint8_t(file[11]) << 8};
}

// What the grid shows in a cell of a view row (or offers for editing, with Qt::EditRole).
inline QString cell(TForm1& f, int64_t row, int column, int role = Qt::DisplayRole) {
    return grid(f)->CellText(row, column, role);
}

// Quits through the menu, as a user does, and ends the window.
inline void quit(Window& w) {
    w.action("Mquit")->trigger();
    QVERIFY(!w.form->isVisible());
    w.form.reset();
}

// A window for one more run on the same settings store, shown.
inline std::unique_ptr<Window> run(const QStringList& args = {}) {
    auto w = std::make_unique<Window>(args);
    if (!w->show()) return nullptr;
    return w;
}

// The text of a field of the record at a view position, read by a cursor of its own.
inline QString fileText(const QString& path, int64_t index, const char16_t* field) {
    TTable t("Check");
    t.SetTableName(path.toStdString());
    t.Open();
    t.MoveToViewIndex(index);
    return QString::fromStdU16String(t.FieldByName(field)->AsString());
}

inline int64_t fileCount(const QString& path) {
    TTable t("Check");
    t.SetTableName(path.toStdString());
    t.Open();
    return t.RecordCount();
}

// Types text into whatever has the keyboard, Icelandic letters included.
inline void typeText(const QString& s) {
    for (QChar ch : s)
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(ch),
                            Qt::NoModifier);
}

struct Editable : Window {
    QTemporaryDir dir;
    QString path;
    explicit Editable(QStringList extra = {}, const char* relative = "icelandic/folk850.dbf")
        : Window(), path(copyTable(relative, dir)) {
        form.reset();
        form = std::make_unique<TForm1>(QStringList{path} + extra, dialogs);
    }
};

#define REQUIRE_WRITABLE(w) QVERIFY2((w).t1().CanModify(), (w).t1().ReadOnlyReason().c_str())

inline bool menuEnabled(QMenu* m) { return m->menuAction()->isEnabled(); }

// What the window's commands look like: enabled states by object name.
inline QStringList enabledNames(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
        if (a->isEnabled()) out << a->objectName();
    return out;
}

}  // namespace apptest
