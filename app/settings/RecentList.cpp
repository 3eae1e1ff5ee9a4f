#include "app/settings/RecentList.h"

#include <QAction>
#include <QCollator>
#include <QMenu>

#include "app/settings/SettingsStore.h"

namespace torvek::app {

namespace {
// Equal under the user's locale, ignoring letter case: "Þór" and "ÞÓR" are one table.
bool samePath(const QString& a, const QString& b) {
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b) == 0;
}

const QString kCount = QStringLiteral("Count");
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

QString RecentList::Section() const {
    const QString owner = parent() ? parent()->objectName() : QString();
    return owner + QLatin1Char('.') + objectName() + QStringLiteral(".Items");
}

void RecentList::Load(SettingsStore& store) {
    items_.clear();
    try {
        StoreOpen open(store);
        const QString section = Section();
        const int n = std::min(store.ReadInteger(section, kCount, 0), int(MaxItems));
        for (int i = 0; i < n; ++i) {
            QString path;
            // A value that is no text counts as missing: an empty entry in its place.
            try {
                path = store.ReadString(section, QString::number(i), QString());
            } catch (const EStoreError&) {
            }
            items_ << path;
        }
    } catch (const EStoreError&) {
        items_.clear();
    }
    rebuild();
}

void RecentList::Save(SettingsStore& store) {
    StoreOpen open(store);
    const QString section = Section();
    store.EraseSection(section);
    store.WriteInteger(section, kCount, int(items_.size()));
    for (int i = 0; i < items_.size() && i < MaxItems; ++i)
        store.WriteString(section, QString::number(i), items_[i]);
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
