#include "app/settings/MainWindowSettings.h"

#include <QAction>
#include <QWidget>

#include "app/ErrorReport.h"
#include "app/settings/ComponentState.h"
#include "app/settings/FormState.h"
#include "app/settings/RecentList.h"
#include "app/settings/SettingsStore.h"

namespace torvek::app {

namespace {
QString boolText(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

StoredValue checkMark(QAction* a, std::function<QString()> get = {}) {
    if (!get) get = [a] { return boolText(a->isChecked()); };
    return {a->objectName() + QStringLiteral(".Checked"), std::move(get), [a](const QString& t) {
                // Only the two words count; anything else leaves the option as it is.
                if (QString::compare(t, QLatin1String("True"), Qt::CaseInsensitive) == 0)
                    a->setChecked(true);
                else if (QString::compare(t, QLatin1String("False"), Qt::CaseInsensitive) == 0)
                    a->setChecked(false);
            }};
}
}  // namespace

MainWindowSettings::MainWindowSettings(const KeptWindowParts& parts, QObject* parent)
    : QObject(parent), parts_(parts), font_(parts.grid, screenPixelsPerInch) {
    setObjectName(QStringLiteral("MainWindowSettings"));
    store_ = new SettingsStore(&parts_.window);
    store_->setObjectName(QStringLiteral("OvcRegistryStore1"));
    componentState_ = new ComponentState(*store_, QStringLiteral("Settings"), &parts_.window);
    componentState_->setObjectName(QStringLiteral("OvcComponentState1"));
    formState_ = new FormState(*store_, parts_.window, parts_.centred, &parts_.window);
    formState_->setObjectName(QStringLiteral("OvcFormState1"));

    QAction* dos861 = parts_.dos861;
    std::vector<StoredValue> values{checkMark(parts_.hints), checkMark(parts_.toolbar),
                                    checkMark(dos861,
                                              [this, dos861] {
                                                  if (dos861Switched_ && dos861->isChecked())
                                                      return boolText(dos861Stored_);
                                                  return boolText(dos861->isChecked());
                                              }),
                                    checkMark(parts_.delwarn)};
    for (StoredValue& v : font_.StoredValues(QStringLiteral("DBGrid.Font")))
        values.push_back(std::move(v));
    componentState_->SetStoredValues(std::move(values));

    parts_.recent.Load(*store_);
}

template <class State>
void MainWindowSettings::save(State* state, QWidget* parent) {
    if (!state->isRestored()) return;  // a failed restore leaves the store as it was
    guarded(parts_.dialogs, parent, [&] { state->SaveState(); });
}

void MainWindowSettings::Restore() {
    QAction* dos861 = parts_.dos861;
    const bool switched = dos861->isChecked();  // only "/CP861" checks it so early
    // The option as the store (or the design) has it, which is what the end saves.
    dos861->setChecked(false);
    try {
        StoreOpen open(*store_);
        try {
            componentState_->RestoreState();
        } catch (const EStoreError&) {
        }
        guarded(parts_.dialogs, &parts_.window, [&] { formState_->RestoreState(); });
    } catch (const EStoreError&) {
        // A store that cannot be opened: the window starts as designed.
    }
    if (switched) {
        dos861Switched_ = true;
        dos861Stored_ = dos861->isChecked();
        dos861->setChecked(true);
    }
}

void MainWindowSettings::SaveAtClose() {
    save(componentState_, &parts_.window);
    save(formState_, &parts_.window);
}

void MainWindowSettings::SaveAtDestruction() {
    // The window is on its way out: error boxes go without a parent.
    if (!componentState_->isSaved()) save(componentState_, nullptr);
    if (!formState_->isSaved()) save(formState_, nullptr);
    guarded(parts_.dialogs, nullptr, [&] { parts_.recent.Save(*store_); });
}

}  // namespace torvek::app
