// The simple commands: moving through the records, the options, about, the web page and
// quitting.
#include <QAction>
#include <QUrl>

#include "app/Unit1.h"
#include "app/dialogs/Dialogs.h"
#include "app/grid/TDBGrid.h"
#include "app/settings/AppSettings.h"
#include "engine/cursor/TTable.h"

using namespace torvek::app;

void TForm1::MfirstClick() { Table1->First(); }
void TForm1::MnextClick() { Table1->Next(); }
void TForm1::MpriorClick() { Table1->Prior(); }
void TForm1::MlastClick() { Table1->Last(); }

void TForm1::MfontClick() {
    // The colour of the grid's text belongs to its font, and is kept with it.
    const FontChoice now{DBGrid->font(), DBGrid->palette().color(QPalette::Text)};
    if (auto chosen = dialogs_.chooseFont(this, now)) {
        DBGrid->setFont(chosen->font);
        if (chosen->color.isValid() && chosen->color != now.color) {
            QPalette p = DBGrid->palette();
            p.setColor(QPalette::Text, chosen->color);
            DBGrid->setPalette(p);
        }
        Update_user_interface();
    }
}

// The check mark has already been toggled by the menu item itself.
void TForm1::MhintsClick() { Update_user_interface(); }
void TForm1::MtoolbarClick() { Update_user_interface(); }

void TForm1::MquitClick() { close(); }

QString TForm1::AboutText() {
    return QStringLiteral("Torvek - Útgáfa " TORVEK_VERSION) + QStringLiteral("\r\r") +
           QStringLiteral("Einfalt forrit fyrir viðhald á Paradox-töflum") +
           QStringLiteral("\r\r") + QStringLiteral("Höfundur: Kolvar");
}

void TForm1::MaboutClick() { dialogs_.information(this, AboutText()); }

void TForm1::MkolvarClick() {
    const QString address = makerWebAddress();
    // With no browser to hand the page to, say so rather than do nothing.
    if (!dialogs_.openUrl(QUrl(address)))
        dialogs_.error(this, QStringLiteral("Ekki tókst að opna vefsíðuna ") + address);
}
