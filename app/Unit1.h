#pragma once
// The main window. It owns the two cursors on the open table (Table1, shown and acted on;
// Table2, the never-filtered shadow cursor), the data source between Table1 and the grid
// and navigator, the menus, toolbar, pop-up menu and status bar, and coordinates them; the
// grid model, the navigator, the recent list and the dialogs are classes of their own.
#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "engine/table/Passwords.h"

class QAction;
class QElapsedTimer;
class QFrame;
class QLabel;
class QTimer;
class QMenu;
class QToolBar;
class QStatusBar;
class TDataSource;
class TFilterForm;
class TTable;

class TForm1;

namespace torvek::app {
class Dialogs;
class MainWindowSettings;
class MenuShortcutGuard;
class RecentList;
class StatusPanel;
class TDBAdvNavigator;
class TDBGrid;
}  // namespace torvek::app

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    // `args` are the command-line arguments after the program's own name.
    TForm1(const QStringList& args, torvek::app::Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

    // The cursor the grid shows and the commands act on, and the never-filtered one beside it.
    TTable& MainTable() { return *Table1; }
    const TTable& MainTable() const { return *Table1; }
    TTable& ShadowTable() { return *Table2; }
    const TTable& ShadowTable() const { return *Table2; }
    // Between MainTable and the grid and navigator.
    TDataSource& DataSource() { return *DataSource1; }

    // --- state --------------------------------------------------------------------------
    // False when the window was started with "/R": the table may be viewed but nothing
    // changes it for the whole run.
    bool EditingPermitted() const { return editing_permitted; }
    const QString& CommandLineTable() const { return tablePath_; }
    QString StatusPanelText(int panel) const;
    bool ShowHint() const { return showHint_; }
    // Measuring aids switched on by environment variables (DebugAids.h).
    void InstallDebugAids(const QElapsedTimer& sinceStart);
    // The first-show work (open the table named on the command line) has run.
    bool FormShowDone() const { return formShowDone_; }
    // Centred on the screen when first shown, unless a stored placement says where.
    bool CentredOnScreen() const { return PositionCentred; }

    // --- operations ---------------------------------------------------------------------
    void OpenTable(const QString& tnam);
    void Update_user_interface();

    // Handlers, named after the component and the event.
    void MopenClick();
    void McloseClick();
    void MfirstClick();
    void MnextClick();
    void MpriorClick();
    void MlastClick();
    void MfontClick();
    void MhintsClick();
    void MtoolbarClick();
    void MquitClick();
    void MaboutClick();
    void MkolvarClick();
    void MfileClick();
    void MsearchClick();
    void MfindClick();
    void FindDialogFind();
    void MfnextClick();
    void MfprevClick();
    void MfilterClick();
    void Mdos861Click();
    void McodepageClick();
    // Writes the open table's view to a file of the type the save dialog picks.
    void MexportClick();
    // The view in the order of the index `name` (empty: the table's own order).
    void ChooseOrder(const std::string& name);
    // Stops the export under way, if any; callable from any thread.
    void CancelExport();
    // Called on the export's worker thread whenever it tells its progress (for tests).
    std::function<void()> OnExportProgress;
    // The code page the user chose for a table path in this run, 0 for none.
    int ChosenCodePage(const QString& path) const;
    void MclearClick();
    void MRUlistClick(const QString& path);
    void BeditallowedClick();
    bool offerToDetachMissingIndex();
    void MinsertClick();
    void MappendClick();
    void MdeleteClick();
    void MrecallClick();
    void MshowdeletedClick();
    void MpostClick();
    void McancelClick();
    void MdittoClick();
    // Afrita: the grid's block (or rows, or current cell) to the clipboard as text, or
    // the open cell editor's selected text.
    void McopyClick();
    // Líma: the clipboard's text into the current field as typed (its first line; a memo
    // takes it whole), or into the open cell editor as its own paste does.
    void MpasteClick();
    void DataSource1DataChange();
    void Table1BeforeEdit();
    // A memo, picture or binary cell opened from the grid.
    // A memo opened by a paste shows the pasted text in place of its own.
    void DBGridValueCellOpened(int column, const std::optional<QString>& replacement = {});
    void Table1BeforeInsert();
    void Table1BeforeDelete();

    // Shows what a handler let escape, as the application's default handler does.
    void ShowException(std::exception_ptr e);

    static QString AboutText();

    // A search text in the form the engine compares: the stored form in DOS 861 mode.
    QString Find_string(const QString& s) const;
    bool Dos861Mode() const;
    // Whether DOS 861 mode acts on the open table: the mode is on and the table's text is
    // read as code page 437. A table read with any other code page is shown as it is.
    bool Dos861ForTable() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The settings components belong to the window: they are made, restored and saved with
    // it. The debugging aids drive its grid and commands.

    // --- components ---------------------------------------------------------------------
    // Each QObject among them has its member's name as its object name.
    std::unique_ptr<TTable> Table1;
    std::unique_ptr<TTable> Table2;
    std::unique_ptr<TDataSource> DataSource1;

    QFrame* Bevel1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    torvek::app::TDBGrid* DBGrid = nullptr;
    torvek::app::TDBAdvNavigator* DBAdvNavigator1 = nullptr;
    QStatusBar* StatusBar = nullptr;
    QMenu* PopupMenu1 = nullptr;
    TFilterForm* FilterForm = nullptr;
    torvek::app::RecentList* MRUlist = nullptr;
    // The store of what is kept between runs, and what is kept (OvcRegistryStore1,
    // OvcComponentState1 and OvcFormState1 are its children of the window).
    torvek::app::MainWindowSettings* settings_ = nullptr;

    QMenu *Mfile, *Msearch, *Mbrowse, *Meditmenu, *Valkostir1, *Mhelp;
    QAction *Mopen, *Mclose, *Mexport, *Mclear, *Mquit;
    QAction *Mfind, *Mfnext, *Mfprev, *Mfilter;
    QAction *Mfirst, *Mnext, *Mprior, *Mlast;
    QAction *Minsert, *Mappend, *Mdelete, *Mrecall, *Mpost, *Mcancel, *Mcopy, *Mpaste, *Mditto;
    QAction *Mfont, *Medit, *Mdelwarn, *Mhints, *Mtoolbar, *Mdos861, *Mcodepage, *Mshowdeleted;
    QAction *Mabout, *Mkolvar;
    QAction *TB_open, *TB_close, *TB_edit, *TB_font, *TB_filter, *TB_findprev, *TB_find,
        *TB_findnext;
    QAction *PMinsert, *PMadd, *PMdelete, *PMrecall, *PMaccept, *PMcancel, *PMcopy, *PMpaste,
        *PMfind, *PMfindnext;

    bool editing_permitted = true;  // see EditingPermitted()
    bool PositionCentred = true;    // see CentredOnScreen()

    void FormCreate(const QStringList& args);
    void FormShow();
    bool FormCloseQuery();
    // With a change to the current record not yet posted, asks whether to drop it, and
    // drops it when told to; false when the change is to stay (the caller then does
    // nothing). Quitting, closing the table and opening another all go through it.
    bool AbandonPendingChange();

    void createComponents();
    void createMenus();
    void createToolBar();
    void createGridPopup();
    void createStatusBar();
    // Connects a command to its handler; anything the handler throws is reported.
    void on(QAction* action, void (TForm1::*handler)());
    // Connects copy or paste, which leave an open cell editor open.
    void onClipboardCommand(QAction* action, void (TForm1::*handler)());
    void returnFocusToGrid();
    void saveValue(const QString& title, const QByteArray& bytes);
    // Memo text the table refused (a character its code page lacks), by field index, as the
    // memo window last gave it: the window shows it again so that it can be mended, and
    // posting tries it again rather than posting the record without it. Forgotten when the
    // record is posted or its changes are cancelled.
    QHash<int, QString> memoDrafts_;
    // Puts the memo drafts into the record being edited; throws what the table refuses.
    void applyMemoDrafts();
    QHash<QString, int> codePages_;
    // Passwords of protected tables given in this run, and how to ask for another.
    torvek::PasswordBook passwords_;
    void setTableCommandsEnabled(bool on);
    void showClosedState();
    // Reads on towards the open table's exact record count while the window is idle.
    void settleRecordCount();
    QTimer* settleTimer_ = nullptr;
    bool ChangesAllowed() const;
    // Throws the read-only refusal in a run started with /R.
    void refuseChangesInReadOnlyRun() const;
    void setPanel(int panel, const QString& text);
    // The read-only and damage indications of the status bar, after an open or a close.
    void showTableCondition();
    // The read-only reason and every note of the open table, in full, in a box.
    void showTableConditionDetails();
    void setMenuEnabled(QMenu* m, bool on);
    // "Endurheimta færslu" is there only on a record shown deleted that can be recalled;
    // "Sýna eyddar færslur" only for a table that has deleted records to show (dBASE).
    void updateDeletedCommands();
    // Find next (forward) and find previous.
    void findStep(bool forward);
    // DOS 861 mode's part of setting up a column after an open: title and text hooks.
    void setUpDos861Column(int column);
    // The status bar's word that DOS 861 mode is on but does not apply to the open table.
    void showDos861Applicability();

    torvek::app::Dialogs& dialogs_;
    torvek::app::MenuShortcutGuard* shortcutGuard_ = nullptr;
    QLabel* panels_[2] = {nullptr, nullptr};
    torvek::app::StatusPanel* readOnlyPanel_ = nullptr;
    torvek::app::StatusPanel* notesPanel_ = nullptr;
    QLabel* dos861Panel_ = nullptr;
    // The last export's outcome.
    QLabel* exportPanel_ = nullptr;
    // Flakka > Röðun and the pop-up's Röðun, filled when shown; the order chosen.
    QMenu* Morder = nullptr;
    QMenu* PMorder = nullptr;
    QLabel* orderPanel_ = nullptr;
    void fillOrderMenu(QMenu* menu);
    void showOrder();
    void showExportResult(const QString& text);
    // The cancel flag of the export under way, null when none is.
    std::atomic<bool>* exportCancel_ = nullptr;
    // What the read-only and notes panels show now: open, read-only, number of notes.
    std::optional<std::tuple<bool, bool, size_t>> shownCondition_;
    QString tablePath_;
    bool shown_ = false;
    bool formShowDone_ = false;
    bool showHint_ = true;
};
