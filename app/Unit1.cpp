// The main window: construction, layout, menus, toolbar, pop-up menu and status bar, and
// start-up (command line, first show) and close.
#include "app/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/DebugAids.h"
#include "app/Dos861.h"
#include "app/ErrorReport.h"
#include "app/Icons.h"
#include "app/MenuMnemonics.h"
#include "app/MenuShortcutGuard.h"
#include "app/StatusPanel.h"
#include "app/Unit10.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBAdvNavigator.h"
#include "app/grid/TDBGrid.h"
#include "app/settings/MainWindowSettings.h"
#include "app/settings/RecentList.h"
#include "engine/cursor/TDataSource.h"
#include "engine/cursor/TTable.h"

// Registers the compiled-in resources, which hold our own icons. The macro declares an outside
// function and cannot be used inside a namespace, so it has this plain function to itself.
static void initTorvekResources() { Q_INIT_RESOURCE(resources); }

using namespace torvek::app;

namespace {
// The size of the window without its menu bar, whose height createComponents adds: with a bar 22
// pixels high the window starts at 334 + 22 = 356.
constexpr int kClientWidth = 729;
constexpr int kClientHeight = 334;

// The owner deletes the action. Shortcut and hint are set only when given; without a hint Qt makes
// the tooltip from the text, which is what the toolbar buttons rely on.
QAction* makeAction(QObject* owner, const char* name, const QString& text,
                    const QKeySequence& shortcut = QKeySequence(),
                    const QString& hint = QString()) {
    auto* a = new QAction(text, owner);
    a->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    if (!hint.isEmpty()) a->setToolTip(hint);
    return a;
}

// A menu and the action that stands for it in the bar are two objects, and both get the name, so a
// search by name has to give the type as well.
QMenu* makeMenu(QMenuBar* bar, const char* name, const QString& title) {
    QMenu* m = bar->addMenu(title);
    m->setObjectName(QString::fromLatin1(name));
    m->menuAction()->setObjectName(QString::fromLatin1(name));
    return m;
}

// Switches compare after folding a to z to upper case, and nothing else.
QString foldAsciiUpper(const QString& s) {
    QString out = s;
    // The two cases lie 32 apart: "r" is 114 and "R" is 82, so "/r" becomes "/R", while a letter
    // such as ð stays as it is.
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return out;
}
}  // namespace

// The steps depend on each other: the resources come before the icons, the components before the
// settings object that is handed them, and the switches are read before Restore. No table is
// opened here; that waits for FormShow, after the window has appeared.
TForm1::TForm1(const QStringList& args, Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs) {
    initTorvekResources();
    setObjectName(QStringLiteral("Form1"));
    createComponents();
    // These widgets and PositionCentred have to exist by now, since the settings object works on
    // them directly. PositionCentred is read later, at the first showEvent.
    settings_ = new MainWindowSettings(
        {*this, dialogs_, *DBGrid, *MRUlist, Mhints, Mtoolbar, Mdos861, Mdelwarn, PositionCentred},
        this);
    FormCreate(args);
    settings_->Restore();
    // The DOS 861 mode is handed over as a function, so the filter form can ask for the current
    // mode instead of keeping the one from start-up.
    FilterForm = new TFilterForm(
        Table1.get(), dialogs_, [this] { return Dos861ForTable(); }, this);
}

// The members, the tables and DataSource1 among them, are destroyed before the QMainWindow base
// deletes the child widgets. For a while the grid and the navigator therefore outlive the source
// they observe, and they must be detached here. The settings are saved first, while the widgets
// are still attached and whole.
TForm1::~TForm1() {
    settings_->SaveAtDestruction();
    qApp->removeEventFilter(this);
    // The grid and navigator observe DataSource1; they let go of it before it goes.
    DBGrid->SetDataSource(nullptr);
    DBAdvNavigator1->SetDataSource(nullptr);
    // The source lets go of its table too, so neither of them depends on which is destroyed first.
    DataSource1->SetDataSet(nullptr);
}

// Makes the tables and the data source first, then the widgets from top to bottom, then the menus
// and the status bar. The order is partly forced: the toolbar takes in the navigator, the pop-up
// menu connects to the grid, and the mnemonics loop needs all the menus to exist.
void TForm1::createComponents() {
    setWindowTitle(QStringLiteral("Torvek"));
    setWindowIcon(themedIcon("is.kolvar.Torvek", "torvek"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    Table1 = std::make_unique<TTable>("Table1");
    Table2 = std::make_unique<TTable>("Table2");
    DataSource1 = std::make_unique<TDataSource>();
    DataSource1->SetDataSet(Table1.get());
    DataSource1->OnDataChange = [this](TDataSource&, TField*) { DataSource1DataChange(); };
    // The first panel names a new record as such, so a change of state counts as well.
    DataSource1->OnStateChange = [this](TDataSource&) { DataSource1DataChange(); };
    // The hooks sit on the table rather than on the commands, so they do not depend on which menu
    // item, button or key started the change.
    Table1->BeforeEdit = [this](TTable&) { Table1BeforeEdit(); };
    // A memo the table refused is tried again whenever the record is posted, also by a
    // move to another record: still refused, the record is not posted.
    Table1->BeforePost = [this](TTable&) { applyMemoDrafts(); };
    Table1->BeforeInsert = [this](TTable&) { Table1BeforeInsert(); };
    Table1->BeforeDelete = [this](TTable&) { Table1BeforeDelete(); };

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Bevel1 = new QFrame(central);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Bevel1->setFixedHeight(2);
    column->addWidget(Bevel1);

    // Made ahead of createToolBar, which puts it at the end of the toolbar.
    DBAdvNavigator1 = new TDBAdvNavigator(dialogs_, central);
    createToolBar();
    // The toolbar becomes an ordinary widget in the column, below the bevel, instead of being
    // docked by the main window.
    ToolBar1->setParent(central);
    column->addWidget(ToolBar1);

    DBGrid = new TDBGrid(central);
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    DBGrid->SetDataSource(DataSource1.get());
    DBGrid->setVisible(false);
    column->addWidget(DBGrid, 1);
    // Keeps the toolbar at the top while the grid is hidden (no table open).
    column->addStretch(0);
    setCentralWidget(central);

    DBAdvNavigator1->SetDataSource(DataSource1.get());
    // Takes over the text of an open cell before the navigator moves or changes anything. When
    // that fails, EAbort stops the action without a message of its own, because showException
    // shows nothing for it.
    DBAdvNavigator1->beforeAction = [this] {
        if (!DBGrid->UpdateData()) throw EAbort();
    };
    DBAdvNavigator1->onError = [this](std::exception_ptr e) { ShowException(e); };
    DBGrid->onError = [this](std::exception_ptr e) { ShowException(e); };
    connect(DBGrid, &TDBGrid::valueCellOpened, this, [this](int gridColumn) {
        // An exception must not travel back through Qt's signal code, so the slot's work runs
        // inside guarded.
        guarded(dialogs_, this, [&] { DBGridValueCellOpened(gridColumn); });
    });

    createMenus();
    createGridPopup();
    createStatusBar();
    // The guard searches the menu bar afresh at each key press, so items added or changed later
    // are covered without telling it.
    shortcutGuard_ = new MenuShortcutGuard(this, menuBar());
    auto* mnemonics = new MenuMnemonics(this);
    for (QMenu* m : {Mfile, Msearch, Mbrowse, Meditmenu, Valkostir1, Mhelp, PopupMenu1})
        mnemonics->watch(m);
    // Tooltip events go to the widget under the mouse, so the window has to watch the whole
    // application to stop them; the destructor removes the filter again.
    qApp->installEventFilter(this);

    // Returns false when the user cancels and then leaves the password untouched; an empty
    // password is still an answer and is passed on.
    passwords_.ask = [this](const std::string& path, std::string& password) {
        const QString name = QString::fromUtf8(path.c_str());
        auto answer = dialogs_.password(this, QStringLiteral("Enter password"),
                                        QStringLiteral("Password for table %1:").arg(name));
        if (!answer) return false;
        password = answer->toStdString();
        return true;
    };

    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    setMinimumSize(400, 200);
}

// The buttons have actions of their own beside the menu items and share only the handlers.
// Whatever enables or checks a command must therefore set both, for instance TB_edit as well as
// Medit.
void TForm1::createToolBar() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setContentsMargins(0, 0, 0, 0);
    ToolBar1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    TB_open = makeAction(this, "TB_open", QStringLiteral("Opna töflu"));
    TB_close = makeAction(this, "TB_close", QStringLiteral("Loka töflu"));
    TB_edit = makeAction(this, "TB_edit", QStringLiteral("Leyfa breytingar"));
    TB_edit->setCheckable(true);
    TB_font = makeAction(this, "TB_font", QStringLiteral("Velja letur"));
    TB_filter = makeAction(this, "TB_filter", QStringLiteral("Sía færslur"));
    TB_findprev = makeAction(this, "TB_findprev", QStringLiteral("Finna fyrri"));
    TB_find = makeAction(this, "TB_find", QStringLiteral("Finna"));
    TB_findnext = makeAction(this, "TB_findnext", QStringLiteral("Finna næstu"));

    TB_open->setIcon(themedIcon("document-open", "tb-open"));
    TB_close->setIcon(themedIcon("window-close", "tb-close"));
    TB_edit->setIcon(themedIcon("document-edit", "tb-edit"));
    TB_font->setIcon(themedIcon("preferences-desktop-font", "tb-font"));
    TB_filter->setIcon(themedIcon("view-filter", "tb-filter"));
    TB_findprev->setIcon(themedIcon("go-up-search", "tb-findprev"));
    TB_find->setIcon(themedIcon("edit-find", "tb-find"));
    TB_findnext->setIcon(themedIcon("go-down-search", "tb-findnext"));

    ToolBar1->addAction(TB_open);
    ToolBar1->addAction(TB_close);
    ToolBar1->addSeparator();
    ToolBar1->addAction(TB_edit);
    ToolBar1->addAction(TB_font);
    ToolBar1->addSeparator();
    ToolBar1->addAction(TB_filter);
    ToolBar1->addAction(TB_findprev);
    ToolBar1->addAction(TB_find);
    ToolBar1->addAction(TB_findnext);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(DBAdvNavigator1);
    // The toolbar's buttons never take the focus from the grid.
    for (QAction* a : ToolBar1->actions())
        if (QWidget* w = ToolBar1->widgetForAction(a)) w->setFocusPolicy(Qt::NoFocus);

    // Connected after the focus loop above, but the order does not matter here; what matters is
    // that each button goes through on, like the menu items.
    on(TB_open, &TForm1::MopenClick);
    on(TB_close, &TForm1::McloseClick);
    on(TB_edit, &TForm1::BeditallowedClick);
    on(TB_font, &TForm1::MfontClick);
    on(TB_filter, &TForm1::MfilterClick);
    on(TB_findprev, &TForm1::MfprevClick);
    on(TB_find, &TForm1::MfindClick);
    on(TB_findnext, &TForm1::MfnextClick);
}

// Fills the menus from left to right, then connects the commands, and last sets the state for no
// open table. That last step has to stay at the end, since it works on actions made further up.
void TForm1::createMenus() {
    QMenuBar* bar = menuBar();

    Mfile = makeMenu(bar, "Mfile", QStringLiteral("&Skrá"));
    Mopen = makeAction(this, "Mopen", QStringLiteral("&Opna töflu ..."),
                       QKeySequence(Qt::CTRL | Qt::Key_O));
    Mclose = makeAction(this, "Mclose", QStringLiteral("&Loka töflu"),
                        QKeySequence(Qt::CTRL | Qt::Key_W));
    Mexport = makeAction(this, "Mexport", QStringLiteral("&Flytja út ..."));
    Mclear = makeAction(this, "Mclear", QStringLiteral("&Hreinsa listann"));
    Mquit = makeAction(this, "Mquit", QStringLiteral("&Hætta"), QKeySequence(Qt::ALT | Qt::Key_F4));
    Mfile->addAction(Mopen);
    Mfile->addAction(Mclose);
    Mfile->addSeparator();
    Mfile->addAction(Mexport);
    Mfile->addSeparator();
    Mfile->addAction(Mclear);
    Mfile->addSeparator();
    Mfile->addAction(Mquit);
    MRUlist = new RecentList(Mfile, Mclear, this);
    MRUlist->setObjectName(QStringLiteral("MRUlist"));
    // on takes only handlers without arguments, and this one needs the chosen path, so guarded is
    // applied directly.
    connect(MRUlist, &RecentList::clicked, this,
            [this](const QString& path) { guarded(dialogs_, this, [&] { MRUlistClick(path); }); });

    Msearch = makeMenu(bar, "Msearch", QStringLiteral("&Leita"));
    Mfind = makeAction(this, "Mfind", QStringLiteral("&Finna færslu ..."),
                       QKeySequence(Qt::CTRL | Qt::Key_F),
                       QStringLiteral("Leitar að færslu skv. leitargildi"));
    Mfnext = makeAction(this, "Mfnext", QStringLiteral("Finna &næstu"),
                        QKeySequence(Qt::CTRL | Qt::Key_L),
                        QStringLiteral("Finnur næstu færslu skv. leitargildi"));
    Mfprev = makeAction(this, "Mfprev", QStringLiteral("Finna fyrri"));
    Mfilter = makeAction(this, "Mfilter", QStringLiteral("&Velja færslur með síu ..."),
                         QKeySequence(Qt::CTRL | Qt::Key_S), QStringLiteral("Sía færslur"));
    Msearch->addActions({Mfind, Mfnext, Mfprev, Mfilter});

    Mbrowse = makeMenu(bar, "Mbrowse", QStringLiteral("&Flakka"));
    Mfirst = makeAction(this, "Mfirst", QStringLiteral("&Fremst"));
    Mnext = makeAction(this, "Mnext", QStringLiteral("&Næsta færsla"));
    Mprior = makeAction(this, "Mprior", QStringLiteral("F&yrri færsla"));
    Mlast = makeAction(this, "Mlast", QStringLiteral("&Aftast"));
    Mbrowse->addActions({Mfirst, Mnext, Mprior, Mlast});
    Mbrowse->addSeparator();
    Morder = Mbrowse->addMenu(QStringLiteral("&Röðun"));
    Morder->setObjectName(QStringLiteral("Morder"));
    Morder->menuAction()->setObjectName(QStringLiteral("Morder"));
    // The orders are filled in as the menu opens, not here. PMorder in the pop-up menu uses the
    // same function, so the two are filled alike.
    connect(Morder, &QMenu::aboutToShow, this, [this] { fillOrderMenu(Morder); });

    Meditmenu = makeMenu(bar, "Meditmenu", QStringLiteral("&Breyta"));
    Minsert = makeAction(this, "Minsert", QStringLiteral("&Skjóta inn færslu"),
                         QKeySequence(Qt::CTRL | Qt::Key_Insert));
    Mappend = makeAction(this, "Mappend", QStringLiteral("&Bæta við færslu"));
    Mdelete = makeAction(this, "Mdelete", QStringLiteral("&Eyða færslu"),
                         QKeySequence(Qt::CTRL | Qt::Key_Delete));
    Mrecall = makeAction(this, "Mrecall", QStringLiteral("E&ndurheimta færslu"), QKeySequence(),
                         QStringLiteral("Tekur eyðingarmerkið af færslunni"));
    Mpost = makeAction(this, "Mpost", QStringLiteral("&Festa breytingu"), QKeySequence(Qt::Key_F2));
    Mcancel = makeAction(this, "Mcancel", QStringLiteral("&Aflýsa breytingu"));
    Mditto = makeAction(this, "Mditto", QStringLiteral("Afrita gildi úr fyrri færslu"),
                        QKeySequence(Qt::CTRL | Qt::Key_D));
    Mcopy = makeAction(this, "Mcopy", QStringLiteral("Af&rita"), QKeySequence(Qt::CTRL | Qt::Key_C),
                       QStringLiteral("Afritar valda reiti með dálkaheitum"));
    Mpaste = makeAction(this, "Mpaste", QStringLiteral("&Líma"), QKeySequence(Qt::CTRL | Qt::Key_V),
                        QStringLiteral("Límir texta í reitinn"));
    // While the menu is disabled (no changes in a run started with /R) the keys still
    // reach the grid, which copies as the menu item would, and a cell editor.
    MenuShortcutGuard::passKeyWhenDisabled(Mcopy);
    MenuShortcutGuard::passKeyWhenDisabled(Mpaste);
    Meditmenu->addActions({Minsert, Mappend, Mdelete, Mrecall, Mpost, Mcancel});
    Meditmenu->addSeparator();
    Meditmenu->addActions({Mcopy, Mpaste});
    Meditmenu->addSeparator();
    Meditmenu->addAction(Mditto);

    Valkostir1 = makeMenu(bar, "Valkostir1", QStringLiteral("&Valkostir"));
    Mfont = makeAction(this, "Mfont", QStringLiteral("&Velja letur ..."));
    Medit = makeAction(this, "Medit", QStringLiteral("&Leyfa breytingar"), QKeySequence(Qt::Key_F9),
                       QStringLiteral("Opnar færslu svo þú getir breytt henni"));
    Mdelwarn = makeAction(this, "Mdelwarn", QStringLiteral("Vara við þegar færslu er eytt"));
    Mhints = makeAction(this, "Mhints", QStringLiteral("&Birta ábendingar"));
    Mtoolbar = makeAction(this, "Mtoolbar", QStringLiteral("&Sýna tækjastiku"));
    Mdos861 = makeAction(this, "Mdos861", QStringLiteral("Vinna með &DOS 861 töflur"));
    Mcodepage = makeAction(this, "Mcodepage", QStringLiteral("&Kóðasíða töflunnar ..."));
    Mshowdeleted =
        makeAction(this, "Mshowdeleted", QStringLiteral("Sýna &eyddar færslur"), QKeySequence(),
                   QStringLiteral("Sýnir færslur dBASE töflu sem merktar eru eyddar"));
    // Qt flips the mark of a checkable item before it sends triggered, so the handlers of these
    // items find the new state already in place.
    for (QAction* a : {Medit, Mdelwarn, Mhints, Mtoolbar, Mdos861, Mshowdeleted})
        a->setCheckable(true);
    // Starting marks for these three; the constructor runs Restore after this point.
    Mdelwarn->setChecked(true);
    Mhints->setChecked(true);
    Mtoolbar->setChecked(true);
    Valkostir1->addActions(
        {Mfont, Medit, Mdelwarn, Mhints, Mtoolbar, Mdos861, Mcodepage, Mshowdeleted});

    Mhelp = makeMenu(bar, "Mhelp", QStringLiteral("&Hjálp"));
    Mabout = makeAction(this, "Mabout", QStringLiteral("&Um Torvek"));
    Mkolvar = makeAction(this, "Mkolvar", QStringLiteral("&Kolvar á vefnum ..."));
    Mhelp->addActions({Mabout, Mkolvar});

    on(Mopen, &TForm1::MopenClick);
    on(Mclose, &TForm1::McloseClick);
    on(Mexport, &TForm1::MexportClick);
    on(Mclear, &TForm1::MclearClick);
    on(Mquit, &TForm1::MquitClick);
    on(Mfirst, &TForm1::MfirstClick);
    on(Mnext, &TForm1::MnextClick);
    on(Mprior, &TForm1::MpriorClick);
    on(Mlast, &TForm1::MlastClick);
    on(Minsert, &TForm1::MinsertClick);
    on(Mappend, &TForm1::MappendClick);
    on(Mdelete, &TForm1::MdeleteClick);
    on(Mrecall, &TForm1::MrecallClick);
    on(Mshowdeleted, &TForm1::MshowdeletedClick);
    on(Mpost, &TForm1::MpostClick);
    on(Mcancel, &TForm1::McancelClick);
    on(Mditto, &TForm1::MdittoClick);
    onClipboardCommand(Mcopy, &TForm1::McopyClick);
    onClipboardCommand(Mpaste, &TForm1::MpasteClick);
    on(Mfont, &TForm1::MfontClick);
    on(Medit, &TForm1::BeditallowedClick);
    on(Mhints, &TForm1::MhintsClick);
    on(Mtoolbar, &TForm1::MtoolbarClick);
    on(Mfind, &TForm1::MfindClick);
    on(Mfnext, &TForm1::MfnextClick);
    on(Mfprev, &TForm1::MfprevClick);
    on(Mfilter, &TForm1::MfilterClick);
    on(Mdos861, &TForm1::Mdos861Click);
    on(Mcodepage, &TForm1::McodepageClick);
    on(Mabout, &TForm1::MaboutClick);
    on(Mkolvar, &TForm1::MkolvarClick);
    // aboutToShow comes before the menu is drawn, so what these handlers change is seen at once.
    // Opening a menu is not yet a command, so it does not go through on and leaves an open cell
    // alone.
    connect(Mfile, &QMenu::aboutToShow, this, [this] { MfileClick(); });
    connect(Msearch, &QMenu::aboutToShow, this, [this] { MsearchClick(); });

    setTableCommandsEnabled(false);
    // Switching off the menu is enough to silence the shortcuts of its items too, because
    // MenuShortcutGuard looks at the menus above an item. Ctrl+C and Ctrl+V are the exceptions,
    // marked above to pass.
    setMenuEnabled(Meditmenu, false);
    Mrecall->setEnabled(false);
    Mshowdeleted->setEnabled(false);
}

// The pop-up items share the handlers of the main menu but carry no shortcuts: with the same key
// on two active actions Qt would find it ambiguous and trigger neither. The grid must exist by
// now, since its signals are connected here.
void TForm1::createGridPopup() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PMinsert = makeAction(this, "PMinsert", QStringLiteral("Skjóta inn færslu"));
    PMadd = makeAction(this, "PMadd", QStringLiteral("Bæta við færslu"));
    PMdelete = makeAction(this, "PMdelete", QStringLiteral("Eyða færslu"));
    PMrecall = makeAction(this, "PMrecall", QStringLiteral("Endurheimta færslu"));
    PMaccept = makeAction(this, "PMaccept", QStringLiteral("Festa breytingu"));
    PMcancel = makeAction(this, "PMcancel", QStringLiteral("Hætta við breytingu"));
    PMcopy = makeAction(this, "PMcopy", QStringLiteral("Afrita"));
    PMpaste = makeAction(this, "PMpaste", QStringLiteral("Líma"));
    PMfind = makeAction(this, "PMfind", QStringLiteral("Finna ..."));
    PMfindnext = makeAction(this, "PMfindnext", QStringLiteral("Finna næstu"));
    PopupMenu1->addActions({PMinsert, PMadd, PMdelete, PMrecall});
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({PMaccept, PMcancel});
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({PMcopy, PMpaste});
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({PMfind, PMfindnext});
    PopupMenu1->addSeparator();
    PMorder = PopupMenu1->addMenu(QStringLiteral("Röðun"));
    PMorder->setObjectName(QStringLiteral("PMorder"));
    PMorder->menuAction()->setObjectName(QStringLiteral("PMorder"));
    connect(PMorder, &QMenu::aboutToShow, this, [this] { fillOrderMenu(PMorder); });
    on(PMinsert, &TForm1::MinsertClick);
    on(PMadd, &TForm1::MappendClick);
    on(PMdelete, &TForm1::MdeleteClick);
    on(PMrecall, &TForm1::MrecallClick);
    on(PMaccept, &TForm1::MpostClick);
    on(PMcancel, &TForm1::McancelClick);
    on(PMfind, &TForm1::MfindClick);
    on(PMfindnext, &TForm1::MfnextClick);
    onClipboardCommand(PMcopy, &TForm1::McopyClick);
    onClipboardCommand(PMpaste, &TForm1::MpasteClick);
    // Copy and paste asked for by the grid itself end in the same handlers as the menu items, so
    // both ways give the same result.
    connect(DBGrid, &TDBGrid::copyRequested, this,
            [this] { guarded(dialogs_, this, [this] { McopyClick(); }); });
    connect(DBGrid, &TDBGrid::pasteRequested, this,
            [this] { guarded(dialogs_, this, [this] { MpasteClick(); }); });

    DBGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position is relative to the grid's viewport, while popup wants screen coordinates. popup
    // returns at once instead of waiting for a choice.
    connect(DBGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(DBGrid->viewport()->mapToGlobal(pos)); });
}

// Ordinary widgets line up from the left and give way to temporary messages; permanent ones stay
// visible at the right. From left to right the permanent ones are order, DOS 861, notes and
// read-only, which is the order they are added in.
void TForm1::createStatusBar() {
    StatusBar = statusBar();
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    for (int i = 0; i < 2; ++i) {
        panels_[i] = new QLabel(StatusBar);
        panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Left to guess, QLabel would take text that looks like markup for rich text; as plain
        // text it appears exactly as given.
        panels_[i]->setTextFormat(Qt::PlainText);
    }
    // The designed widths are the least: a panel grows to its text rather than clip it.
    panels_[0]->setMinimumWidth(120);
    panels_[1]->setMinimumWidth(50);
    StatusBar->addWidget(panels_[0]);
    StatusBar->addWidget(panels_[1]);
    exportPanel_ = new QLabel(StatusBar);
    exportPanel_->setObjectName(QStringLiteral("ExportPanel"));
    exportPanel_->setTextFormat(Qt::PlainText);
    // The stretch of 1 gives this panel the free width in the middle, since the two before it have
    // none.
    StatusBar->addWidget(exportPanel_, 1);
    exportPanel_->hide();
    // What the open table cannot do, and what was found wrong with it, at once rather
    // than at the first refused change.
    // Either of them, clicked (or Enter on it), shows the whole of both in a box.
    readOnlyPanel_ = new StatusPanel(StatusBar);
    readOnlyPanel_->setObjectName(QStringLiteral("ReadOnlyPanel"));
    notesPanel_ = new StatusPanel(StatusBar);
    notesPanel_->setObjectName(QStringLiteral("NotesPanel"));
    for (StatusPanel* p : {readOnlyPanel_, notesPanel_}) {
        // Either panel opens the same box, so the user need not know which of them holds the
        // fuller text.
        connect(p, &StatusPanel::activated, this,
                [this] { guarded(dialogs_, this, [this] { showTableConditionDetails(); }); });
        connect(p, &StatusPanel::dismissed, this, [this] { DBGrid->setFocus(); });
    }
    dos861Panel_ = new QLabel(StatusBar);
    dos861Panel_->setObjectName(QStringLiteral("Dos861Panel"));
    dos861Panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    dos861Panel_->setTextFormat(Qt::PlainText);
    orderPanel_ = new QLabel(StatusBar);
    orderPanel_->setObjectName(QStringLiteral("OrderPanel"));
    orderPanel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    orderPanel_->setTextFormat(Qt::PlainText);
    StatusBar->addPermanentWidget(orderPanel_);
    orderPanel_->hide();
    StatusBar->addPermanentWidget(dos861Panel_);
    StatusBar->addPermanentWidget(notesPanel_);
    StatusBar->addPermanentWidget(readOnlyPanel_);
    readOnlyPanel_->hide();
    notesPanel_->hide();
    dos861Panel_->hide();
}

// The common path of the commands, whether chosen by menu, button or shortcut. The text of an open
// cell is taken over first, and when UpdateData refuses it the command is dropped. That return
// leaves only the inner function, so the focus still goes back to the grid afterwards. Anything
// the handler throws ends in an error box through guarded.
void TForm1::on(QAction* action, void (TForm1::*handler)()) {
    connect(action, &QAction::triggered, this, [this, handler] {
        guarded(dialogs_, this, [&] {
            // A command acts on what the user typed into a cell, too.
            if (!DBGrid->UpdateData()) return;
            (this->*handler)();
        });
        // A menu chosen with the keyboard leaves the focus on the menu bar, where the next
        // letters typed would open menus; it goes back to the grid once the menu is gone.
        QTimer::singleShot(0, this, [this] { returnFocusToGrid(); });
    });
}

void TForm1::returnFocusToGrid() {
    // A hidden grid cannot take the keyboard, and an open pop-up still needs it.
    if (!DBGrid->isVisible() || QApplication::activePopupWidget()) return;
    // Only the menu bar's hold is undone: a dialog or another control keeps the keyboard.
    QWidget* f = QApplication::focusWidget();
    // With no focused widget at all, the grid gets the keyboard as well.
    if (f && f != menuBar()) return;
    DBGrid->setFocus(Qt::OtherFocusReason);
}

void TForm1::InstallDebugAids(const QElapsedTimer& sinceStart) {
    // The values fill DebugControls by position: window, grid, first, last, table. The two actions
    // have the same type, so swapping them would still compile but time the scrolling the wrong
    // way round. The scroll check triggers them directly, which does nothing while they are
    // disabled.
    installDebugAids({this, DBGrid, Mfirst, Mlast, Table1.get()}, sinceStart);
}

void TForm1::ShowException(std::exception_ptr e) { showException(dialogs_, this, e); }

// Works on the menu's action, the same one MenuShortcutGuard asks; the items inside keep their own
// enabled state for when the menu comes back.
void TForm1::setMenuEnabled(QMenu* m, bool on) { m->menuAction()->setEnabled(on); }

// Only 0 and 1 are valid here and in setPanel, as createStatusBar makes two of these panels.
QString TForm1::StatusPanelText(int panel) const { return panels_[panel]->text(); }

void TForm1::setPanel(int panel, const QString& text) { panels_[panel]->setText(text); }

// --- start-up --------------------------------------------------------------------------

void TForm1::FormCreate(const QStringList& args) {
    // The first argument is taken as the table whatever it looks like, and switches count from the
    // second on. With "stock.db /r /cp861" the path is stock.db, editing goes off and the DOS 861
    // mark is set. A lone "/R" would be read as a table name, and unknown switches are passed
    // over.
    if (!args.isEmpty()) tablePath_ = args.front();
    for (int i = 1; i < args.size(); ++i) {
        const QString sw = foldAsciiUpper(args[i]);
        if (sw == QLatin1String("/R"))
            editing_permitted = false;
        else if (sw == QLatin1String("/CP861"))
            Mdos861->setChecked(true);
    }
}

// Qt sends this event each time the window is shown again, so shown_ keeps the centring and the
// start-up work to the first time.
void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (QScreen* s = screen(); s && PositionCentred) {
        // The frame is centred, title bar included, within the part of the screen left free by
        // panels. A frame of 729 by 400 in a free area of 1920 by 1040 at the origin gets its top
        // left corner at 595, 320.
        QRect r = frameGeometry();
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
    // The first-show work runs once the window is on the screen, so that a message about
    // the table named on the command line appears over the window, not before it.
    QTimer::singleShot(0, this, [this] { guarded(dialogs_, this, [this] { FormShow(); }); });
}

// Runs once, from the timer set in showEvent. The table from the command line is opened only if
// Table1 has no name yet, so one chosen in the meantime is kept. formShowDone_ is set last and so
// tells that the steps before it got through.
void TForm1::FormShow() {
    FilterForm->ResetFields();
    if (Table1->TableName().empty() && !tablePath_.isEmpty()) OpenTable(tablePath_);
    Update_user_interface();
    formShowDone_ = true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // An export under way is stopped first; the window closes when asked again.
    if (exportCancel_) {
        CancelExport();
        event->ignore();
        return;
    }
    // Stays true when FormCloseQuery throws: the error is shown, but it cannot hold the window
    // open.
    bool close = true;
    guarded(dialogs_, this, [&] { close = FormCloseQuery(); });
    // Saved only when the window really closes; a refused close leaves the stored settings alone.
    // The destructor has a save of its own.
    if (close) settings_->SaveAtClose();
    if (close)
        event->accept();
    else
        event->ignore();
}

bool TForm1::FormCloseQuery() { return AbandonPendingChange(); }

// Returns true when the caller may go on: no table is active, nothing is pending, or the user
// agreed to drop the change. A "no" returns false and leaves the record and its changes as they
// were. Nothing is posted on any of these paths.
bool TForm1::AbandonPendingChange() {
    // Text still in the cell editor moves into the record first, so that it counts as a change in
    // the test below.
    DBGrid->UpdateData();
    if (!Table1->Active()) return true;
    // The state is tested beside Modified because a record that was just opened for editing or
    // inserted is pending even before a field has changed.
    if (!Table1->Modified() && Table1->State() != dsEdit && Table1->State() != dsInsert)
        return true;
    if (!dialogs_.warningYesNo(this, QStringLiteral("Viltu hætta við breytingu á færslunni?")))
        return false;
    Table1->Cancel();
    return true;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Hints can be switched off for the whole window.
    if (event->type() == QEvent::ToolTip && !showHint_) {
        // Returning true swallows the request, so no tip appears. Dialogs are windows of their own
        // and keep their tips, and other events go on to the base class.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
