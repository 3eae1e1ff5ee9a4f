#pragma once
// Keeps the main window's place and size in the store's section "Form": the flags, show
// command and normal rectangle of the window's placement, the screen's pixels per inch it
// was taken at, and the window's colour. The window always reopens in the normal state at
// its last normal rectangle; a change of pixels per inch since then leaves it centred at
// its designed size for one start.
#include <QObject>
#include <QRect>

class QWidget;

namespace torvek::app {

class SettingsStore;

// The screen's logical pixels per inch, as the stored font sizes and placements use it.
int screenPixelsPerInch();

class FormState : public QObject {
    Q_OBJECT
  public:
    // `centred` is the window's "centre me when first shown" switch; a stored rectangle
    // turns it off.
    FormState(SettingsStore& store, QWidget& window, bool& centred, QObject* parent = nullptr);

    static inline const QString Section = QStringLiteral("Form");

    // Throws when the store cannot be opened or a value has the wrong type; isRestored
    // then stays clear and the window keeps its designed placement.
    void RestoreState();
    // The first failed write ends the save and is thrown.
    void SaveState();

    bool isRestored() const { return restored_; }
    bool isSaved() const { return saved_; }

    // The rectangle a NormalPos text gives, fields missing or unreadable taken from
    // `current` (left, top, right, bottom as the stored text has them).
    static QRect parseNormalPos(const QString& text, const QRect& current);

  private:
    void apply(const QRect& normal);

    SettingsStore& store_;
    QWidget& window_;
    bool& centred_;
    int flags_ = 0;
    bool restored_ = false;
    bool saved_ = false;
};

}  // namespace torvek::app
