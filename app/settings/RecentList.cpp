#include "app/settings/RecentList.h"

#include <QAction>
#include <QMenu>

namespace torvek::app {

namespace {
bool samePath(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}
}  // namespace

RecentList::RecentList(QMenu* menu, QAction* anchor, QObject* parent)
    : QObject(parent), menu_(menu), anchor_(anchor) {}

void RecentList::Add(const QString& path) {
    if (!items_.isEmpty() && samePath(items_.front(), path)) {
        rebuild();
        return;
    }
    for (int i = int(items_.size()) - 1; i >= 0; --i) {
        if (samePath(items_[i], path)) {
            items_.removeAt(i);
            break;
        }
    }
    items_.prepend(path);
    while (items_.size() > MaxItems) items_.removeLast();
    rebuild();
}

void RecentList::Clear() {
    items_.clear();
    rebuild();
}

void RecentList::SetItems(const QStringList& items) {
    items_ = items.mid(0, MaxItems);
    rebuild();
}

QList<QAction*> RecentList::Entries() const {
    QList<QAction*> out;
    for (const auto& a : entries_)
        if (a) out << a.data();
    return out;
}

void RecentList::rebuild() {
    // A rebuild can happen while one of the old entries is still delivering its click
    // (choosing an entry opens its table, which adds the path); the old entries are
    // therefore only taken out of the menu now and destroyed once the event is over.
    for (const auto& a : entries_) {
        if (!a) continue;
        menu_->removeAction(a);
        a->deleteLater();
    }
    entries_.clear();
    for (int i = 0; i < items_.size(); ++i) {
        auto* a = new QAction(this);
        // Shown as stored: the full path, no number and no accelerator.
        QString caption = items_[i];
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        a->setText(caption);
        a->setObjectName(QStringLiteral("MRUlistItem%1").arg(i));
        connect(a, &QAction::triggered, this, [this, i] { choose(i); });
        menu_->insertAction(anchor_, a);
        entries_ << a;
    }
}

void RecentList::choose(int position) {
    if (position < 0 || position >= items_.size()) return;
    const QString path = items_[position];  // a copy: the entry is replaced meanwhile
    emit clicked(path);
    Add(path);
}

}  // namespace torvek::app
