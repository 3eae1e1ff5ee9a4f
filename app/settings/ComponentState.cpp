/*
 * Passes the registered values to and from the store in list order, so where two values set the
 * same property the later one wins on restoring.
 */
#include "app/settings/ComponentState.h"

#include "app/settings/SettingsStore.h"

namespace torvek::app {

ComponentState::ComponentState(SettingsStore& store, const QString& section, QObject* parent)
    : QObject(parent), store_(store), section_(section) {}

void ComponentState::RestoreState() {
    saved_ = false;
    // Outside the try below, so a failure to open reaches the caller.
    StoreOpen open(store_);
    for (const StoredValue& v : values_) {
        try {
            // The current text is the default, so a missing value changes nothing.
            v.set(store_.ReadString(section_, v.name, v.get().trimmed()).trimmed());
        } catch (...) {
        }
    }
    restored_ = true;
}

void ComponentState::SaveState() {
    StoreOpen open(store_);
    for (const StoredValue& v : values_) store_.WriteString(section_, v.name, v.get().trimmed());
    saved_ = true;
}

}  // namespace torvek::app
