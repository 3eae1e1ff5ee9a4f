#pragma once
// The list of recently opened tables, most recent first, at most nine, shown as entries of
// the File menu directly before a given anchor item ("Hreinsa listann"). Paths are
// compared without regard to letter case; nothing else is normalised.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QAction;
class QMenu;

namespace torvek::app {

class SettingsStore;

class RecentList : public QObject {
    Q_OBJECT
  public:
    static constexpr int MaxItems = 9;

    RecentList(QMenu* menu, QAction* anchor, QObject* parent = nullptr);

    void Add(const QString& path);
    void Clear();
    void SetItems(const QStringList& items);  // as loaded from the store
    // Loads the list; a store that cannot be read leaves it empty.
    void Load(SettingsStore& store);
    // Replaces the stored list with this one; the first failure is thrown.
    void Save(SettingsStore& store);
    QString Section() const;
    int Count() const { return int(items_.size()); }
    const QStringList& Items() const { return items_; }
    // The menu entries currently shown, in list order.
    QList<QAction*> Entries() const;

  signals:
    // An entry was chosen; the handler opens the table. The entry moves to the top
    // afterwards whatever the handler did.
    void clicked(const QString& path);

  private:
    void rebuild();
    void choose(int position);

    QMenu* menu_;
    QAction* anchor_;
    QStringList items_;
    QList<QPointer<QAction>> entries_;
};

}  // namespace torvek::app
