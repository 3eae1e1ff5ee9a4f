#include "app/settings/MainWindowSettings.h"

#include <QAction>

#include "app/ErrorReport.h"
#include "app/Unit1.h"
#include "app/grid/TDBGrid.h"
#include "app/settings/ComponentState.h"
#include "app/settings/FormState.h"
#include "app/settings/GridFont.h"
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

// The settings components' own state that belongs to no component of the window.
class SettingsSupport : public QObject {
  public:
    SettingsSupport(TForm1& form, TDBGrid& grid) : QObject(&form), font(grid, screenPixelsPerInch) {
        setObjectName(QStringLiteral("SettingsSupport"));
    }
    GridFont font;
    // "/CP861" checked the DOS 861 option for this run only; what the store said stays.
    bool dos861Switched = false;
    bool dos861Stored = false;
};

SettingsSupport& supportOf(TForm1& form) {
    return *form.findChild<SettingsSupport*>(QStringLiteral("SettingsSupport"),
                                             Qt::FindDirectChildrenOnly);
}

template <class State>
void save(TForm1& form, State* state, QWidget* parent) {
    if (!state->isRestored()) return;  // a failed restore leaves the store as it was
    guarded(form.DialogsOf(), parent, [&] { state->SaveState(); });
}
}  // namespace

void createSettingsComponents(TForm1& form) {
    auto* support = new SettingsSupport(form, *form.DBGrid);
    form.OvcRegistryStore1 = new SettingsStore(&form);
    form.OvcRegistryStore1->setObjectName(QStringLiteral("OvcRegistryStore1"));
    form.OvcComponentState1 =
        new ComponentState(*form.OvcRegistryStore1, QStringLiteral("Settings"), &form);
    form.OvcComponentState1->setObjectName(QStringLiteral("OvcComponentState1"));
    form.OvcFormState1 = new FormState(*form.OvcRegistryStore1, form, form.PositionCentred, &form);
    form.OvcFormState1->setObjectName(QStringLiteral("OvcFormState1"));

    QAction* dos861 = form.Mdos861;
    std::vector<StoredValue> values{
        checkMark(form.Mhints), checkMark(form.Mtoolbar),
        checkMark(dos861,
                  [support, dos861] {
                      if (support->dos861Switched && dos861->isChecked())
                          return boolText(support->dos861Stored);
                      return boolText(dos861->isChecked());
                  }),
        checkMark(form.Mdelwarn)};
    for (StoredValue& v : support->font.StoredValues(QStringLiteral("DBGrid.Font")))
        values.push_back(std::move(v));
    form.OvcComponentState1->SetStoredValues(std::move(values));

    form.MRUlist->Load(*form.OvcRegistryStore1);
}

void restoreSettings(TForm1& form) {
    SettingsSupport& support = supportOf(form);
    const bool switched = form.Mdos861->isChecked();  // only "/CP861" checks it so early
    // The option as the store (or the design) has it, which is what the end saves.
    form.Mdos861->setChecked(false);
    try {
        StoreOpen open(*form.OvcRegistryStore1);
        try {
            form.OvcComponentState1->RestoreState();
        } catch (const EStoreError&) {
        }
        guarded(form.DialogsOf(), &form, [&] { form.OvcFormState1->RestoreState(); });
    } catch (const EStoreError&) {
        // A store that cannot be opened: the window starts as designed.
    }
    if (switched) {
        support.dos861Switched = true;
        support.dos861Stored = form.Mdos861->isChecked();
        form.Mdos861->setChecked(true);
    }
}

void saveSettingsAtClose(TForm1& form) {
    save(form, form.OvcComponentState1, &form);
    save(form, form.OvcFormState1, &form);
}

void saveSettingsAtDestruction(TForm1& form) {
    // The window is on its way out: error boxes go without a parent.
    if (!form.OvcComponentState1->isSaved()) save(form, form.OvcComponentState1, nullptr);
    if (!form.OvcFormState1->isSaved()) save(form, form.OvcFormState1, nullptr);
    guarded(form.DialogsOf(), nullptr, [&] { form.MRUlist->Save(*form.OvcRegistryStore1); });
}

}  // namespace torvek::app
