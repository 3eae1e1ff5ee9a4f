#pragma once
// Keeps chosen properties of the main window's components in one section of the store:
// each stored value has a name, a way to give the property's current text and a way to
// apply a text read back. Values are trimmed both ways. A value that cannot be read or
// applied is skipped, so one bad value never costs the others.
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace torvek::app {

class SettingsStore;

struct StoredValue {
    QString name;
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

class ComponentState : public QObject {
    Q_OBJECT
  public:
    ComponentState(SettingsStore& store, const QString& section, QObject* parent = nullptr);

    const QString& Section() const { return section_; }
    void SetStoredValues(std::vector<StoredValue> values) { values_ = std::move(values); }
    const std::vector<StoredValue>& StoredValues() const { return values_; }

    // Throws only when the store cannot be opened; isRestored then stays clear.
    void RestoreState();
    // Writes every value in order; the first failed write ends the save and is thrown.
    void SaveState();

    bool isRestored() const { return restored_; }
    bool isSaved() const { return saved_; }

  private:
    SettingsStore& store_;
    QString section_;
    std::vector<StoredValue> values_;
    bool restored_ = false;
    bool saved_ = false;
};

}  // namespace torvek::app
