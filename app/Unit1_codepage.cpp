// The code page of the open table, chosen by the user when its text comes out wrong (a
// table that records none, or records the wrong one): the table is opened again with it,
// and the choice holds for that path until the program ends.
#include <QAction>

#include "app/Unit1.h"
#include "app/dialogs/Dialogs.h"
#include "engine/cursor/TTable.h"

using namespace torvek::app;

namespace {
struct Choice {
    int number;
    const char* name;
};
// The code pages tables are found in, DOS's first.
const Choice kCodePages[] = {
    {437, "DOS, Bandaríkin"},
    {850, "DOS, Vestur-Evrópa"},
    {861, "DOS, íslenska"},
    {865, "DOS, Norðurlönd"},
    {852, "DOS, Mið-Evrópa"},
    {866, "DOS, kyrillískt letur"},
    {1252, "Windows, Vestur-Evrópa"},
    {1250, "Windows, Mið-Evrópa"},
    {1251, "Windows, kyrillískt letur"},
};
}  // namespace

int TForm1::ChosenCodePage(const QString& path) const { return codePages_.value(path, 0); }

void TForm1::McodepageClick() {
    if (!Table1->Active()) return;
    const QString path = QString::fromStdString(Table1->TableName());
    const int now = Table1->Info().codePage;
    const int chosen = ChosenCodePage(path);
    QStringList items{QStringLiteral("Eins og taflan segir")};
    int current = 0;
    for (const Choice& c : kCodePages) {
        if (chosen == c.number) current = int(items.size());
        items << QStringLiteral("%1 (%2)").arg(c.number).arg(QString::fromUtf8(c.name));
    }
    const auto answer = dialogs_.chooseItem(
        this, QStringLiteral("Kóðasíða töflunnar"),
        QStringLiteral("Textinn er nú lesinn með kóðasíðu %1. Lesa hann með:").arg(now), items,
        current);
    if (!answer || *answer == current) return;
    // Asked before the choice is taken, so that a change the user keeps leaves the
    // table read as it was.
    if (!AbandonPendingChange()) return;
    if (*answer == 0)
        codePages_.remove(path);
    else
        codePages_.insert(path, kCodePages[*answer - 1].number);
    OpenTable(path);
}
