// Flakka > Röðun (and the grid's pop-up): the records in the order of one of the table's
// indexes (a Paradox table's secondary indexes, a dBASE table's tags and index files), or
// in the table's own order. The grid, find, the filter and the navigator all follow the
// view's order; the choice shows in the status bar and is dropped when the table closes.
#include <QActionGroup>
#include <QLabel>
#include <QMenu>

#include "app/ErrorReport.h"
#include "app/Unit1.h"
#include "app/grid/TDBGrid.h"
#include "engine/cursor/TTable.h"

void TForm1::fillOrderMenu(QMenu* menu) {
    menu->clear();
    if (!Table1->Active()) return;
    std::vector<std::string> names;
    // An index the engine cannot give an order for is not offered.
    guarded(dialogs_, this, [&] { names = Table1->IndexNames(); });
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    auto add = [&](const QString& text, const std::string& name) {
        QAction* a = menu->addAction(text);
        a->setObjectName(name.empty() ? QStringLiteral("OrderOwn")
                                      : QStringLiteral("Order:") + QString::fromStdString(name));
        a->setCheckable(true);
        a->setChecked(Table1->IndexName() == name);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, name] {
            guarded(dialogs_, this, [&] {
                if (!DBGrid->UpdateData()) return;
                ChooseOrder(name);
            });
        });
    };
    add(QStringLiteral("&Röð töflunnar"), std::string());
    if (!names.empty()) menu->addSeparator();
    for (const std::string& n : names) add(QString::fromStdString(n), n);
}

void TForm1::ChooseOrder(const std::string& name) {
    if (!Table1->Active()) return;
    Table1->SetIndexName(name);
    // The shadow cursor's "previous record" is the one above in the grid.
    guarded(dialogs_, this, [&] {
        if (Table2->Active()) Table2->SetIndexName(name);
    });
    showOrder();
}

void TForm1::showOrder() {
    const std::string name = Table1->Active() ? Table1->IndexName() : std::string();
    orderPanel_->setVisible(!name.empty());
    if (!name.empty())
        orderPanel_->setText(QStringLiteral(" Röðun: ") + QString::fromStdString(name) +
                             QLatin1Char(' '));
}
