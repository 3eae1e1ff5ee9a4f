/*
 * Builds a fixed row of tool buttons and ties them to the table behind a data source. A press goes
 * through Click, which runs the beforeAction hook, then the table operation, and hands exceptions
 * to onError. In the other direction, an observer on the data source calls UpdateButtons, which
 * works out every button's enabled state afresh from the table. The Button values index both the
 * table of looks and the button array, so their orders must agree.
 */
#include "app/grid/TDBAdvNavigator.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>

#include "app/Icons.h"
#include "app/dialogs/Dialogs.h"
#include "engine/cursor/TDataSource.h"
#include "engine/cursor/TTable.h"

namespace torvek::app {

namespace {
// One entry per Button value, in the enum's order, because kLooks is indexed by it.
struct ButtonLook {
    const char* name;
    const char* hint;
    const char* themeIcon;
    const char* ownIcon;
};
// Hints are the program's own Icelandic texts.
const ButtonLook kLooks[TDBAdvNavigator::ButtonCount] = {
    {"first", "Fremst", "go-first", "nav-first"},
    {"prior", "Fyrri færsla", "go-previous", "nav-prior"},
    {"next", "Næsta færsla", "go-next", "nav-next"},
    {"last", "Aftast", "go-last", "nav-last"},
    {"insert", "Bæta við færslu", "list-add", "nav-insert"},
    {"delete", "Eyða færslu", "list-remove", "nav-delete"},
    {"edit", "Breyta færslu", "document-edit", "nav-edit"},
    {"post", "Staðfesta", "dialog-ok-apply", "nav-post"},
    {"cancel", "Hætta við", "dialog-cancel", "nav-cancel"},
    {"refresh", "Fríska gögn", "view-refresh", "nav-refresh"},
};
constexpr int kWidth = 260;
constexpr int kHeight = 25;
}  // namespace

QString TDBAdvNavigator::Hint(Button b) { return QString::fromUtf8(kLooks[b].hint); }

TDBAdvNavigator::TDBAdvNavigator(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("DBAdvNavigator1"));
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kWidth, kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < ButtonCount; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(kLooks[i].name));
        b->setToolTip(Hint(Button(i)));
        b->setIcon(themedIcon(kLooks[i].themeIcon, kLooks[i].ownIcon));
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
        // 260 / 10 gives 26 pixels a button, which fills the row exactly.
        b->setFixedSize(kWidth / ButtonCount, kHeight);
        b->setIconSize(QSize(16, 16));
        if (i == BtnPrior || i == BtnNext) {
            // Holding prior or next keeps moving, after a pause.
            b->setAutoRepeat(true);
            // In milliseconds: after 400 held, a click every 100. Each repeat passes through
            // Click, so it ends once the button is disabled at the first or last record.
            b->setAutoRepeatDelay(400);
            b->setAutoRepeatInterval(100);
        }
        connect(b, &QToolButton::clicked, this, [this, i] { Click(Button(i)); });
        row->addWidget(b);
        buttons_[i] = b;
    }
    UpdateButtons();
}

// The observer captures this, so it must be removed before the object goes. The buttons are still
// alive here, as QWidget's destructor deletes them later, so UpdateButtons can run. A data source
// still set must exist at this point.
TDBAdvNavigator::~TDBAdvNavigator() { SetDataSource(nullptr); }

void TDBAdvNavigator::SetDataSource(TDataSource* ds) {
    // The id belongs to the old source, so it is given back before the pointer changes.
    if (dataSource_) dataSource_->RemoveObserver(observerId_);
    dataSource_ = ds;
    observerId_ = 0;
    if (dataSource_)
        observerId_ = dataSource_->AddObserver([this](TDataEvent, TField*) { UpdateButtons(); });
    UpdateButtons();
}

void TDBAdvNavigator::UpdateButtons() {
    TTable* t = dataSource_ ? dataSource_->DataSet() : nullptr;
    // Every later test starts from active, so a null table is never dereferenced and simply
    // disables all the buttons.
    const bool active = t && t->Active();
    const bool canModify = active && t->CanModify();
    const bool browsing = active && t->State() == dsBrowse;
    const bool editing = active && (t->State() == dsEdit || t->State() == dsInsert);
    buttons_[BtnFirst]->setEnabled(active && !t->Bof());
    buttons_[BtnPrior]->setEnabled(active && !t->Bof());
    buttons_[BtnNext]->setEnabled(active && !t->Eof());
    buttons_[BtnLast]->setEnabled(active && !t->Eof());
    // Insert and delete follow what the table can really take: a table whose indexes the
    // engine cannot keep up to date for new or deleted records refuses them.
    buttons_[BtnInsert]->setEnabled(canModify && t->CanChange(torvek::ChangeKind::Insert));
    // Deleting a new record only drops it.
    buttons_[BtnDelete]->setEnabled(
        canModify && !t->IsEmpty() &&
        (t->State() == dsInsert || t->CanChange(torvek::ChangeKind::Delete)));
    buttons_[BtnEdit]->setEnabled(canModify && browsing);
    buttons_[BtnPost]->setEnabled(canModify && editing);
    buttons_[BtnCancel]->setEnabled(canModify && editing);
    buttons_[BtnRefresh]->setEnabled(canModify && browsing);
}

void TDBAdvNavigator::Click(Button b) {
    // Callers can reach this without a real press, so the disabled state is checked here too.
    if (!buttons_[b]->isEnabled()) return;
    try {
        // If the hook throws, the action is skipped.
        if (beforeAction) beforeAction();
        act(b);
    } catch (...) {
        if (onError) onError(std::current_exception());
    }
    // Also after a failure, so the buttons match the state the table was left in.
    UpdateButtons();
}

void TDBAdvNavigator::act(Button b) {
    // Looked up after beforeAction, which may have closed or changed the table.
    TTable* t = dataSource_ ? dataSource_->DataSet() : nullptr;
    if (!t || !t->Active()) return;
    switch (b) {
        case BtnFirst: t->First(); break;
        case BtnPrior: t->Prior(); break;
        case BtnNext: t->Next(); break;
        case BtnLast: t->Last(); break;
        case BtnInsert: t->Insert(); break;
        case BtnDelete:
            if (dialogs_.confirmOkCancel(window(), QStringLiteral("Delete record?"))) t->Delete();
            break;
        case BtnEdit: t->Edit(); break;
        case BtnPost: t->Post(); break;
        case BtnCancel: t->Cancel(); break;
        case BtnRefresh: t->Refresh(); break;
        case ButtonCount: break;
    }
}

}  // namespace torvek::app
