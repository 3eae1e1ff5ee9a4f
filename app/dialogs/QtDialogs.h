#pragma once
// The dialogs as people see them: Qt message boxes and the Qt file, font and text-entry
// dialogs, plus our own small Find dialog.
#include <QMessageBox>
#include <QPointer>
#include <memory>

class QComboBox;
class QFontDialog;

#include "app/dialogs/Dialogs.h"

namespace torvek::app {

class FindDialog;

class QtDialogs : public Dialogs {
  public:
    QtDialogs();
    ~QtDialogs() override;

    void error(QWidget* parent, const QString& text) override;
    bool warningYesNo(QWidget* parent, const QString& text) override;
    void information(QWidget* parent, const QString& text) override;
    bool confirmOkCancel(QWidget* parent, const QString& text) override;
    std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request) override;
    std::optional<FontChoice> chooseFont(QWidget* parent, const FontChoice& initial) override;
    std::optional<QString> password(QWidget* parent, const QString& caption,
                                    const QString& prompt) override;
    FindState& findState() override { return find_; }
    void showFind(QWidget* parent, std::function<void()> onFind) override;
    void closeFind() override;
    bool findShown() const override;
    bool openUrl(const QUrl& url) override;
    std::optional<QString> editMemo(QWidget* parent, const QString& title, const QString& text,
                                    bool editable) override;
    void showPicture(QWidget* parent, const QString& title, const QImage& image) override;
    std::optional<int> chooseItem(QWidget* parent, const QString& title, const QString& label,
                                  const QStringList& items, int current) override;
    std::optional<SaveFileChoice> saveFileOfType(QWidget* parent,
                                                 const SaveFileRequest& request) override;
    std::optional<QString> saveFile(QWidget* parent, const QString& title,
                                    const QString& suggestedName) override;

    // Our messages separate lines with CR and LF in either order, as the old program
    // did; a Qt label wants plain line feeds.
    static QString displayText(const QString& text);

    // The message box as shown: wide enough for a long path on one line where the screen
    // allows, and otherwise broken after a '/' rather than inside a folder's name.
    static std::unique_ptr<QMessageBox> makeBox(QWidget* parent, QMessageBox::Icon icon,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton);

    // Adds the text colour choice (the 16 basic colours, and the initial one when it is none
    // of them) to Qt's font dialog, in its effects box.
    static QComboBox* addColorChoice(QFontDialog& dialog, const QColor& initial);

  private:
    FindState find_;
    QPointer<FindDialog> findDialog_;
};

}  // namespace torvek::app
