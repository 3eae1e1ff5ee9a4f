#pragma once
// Every modal question the program asks goes through this one interface, so that the
// window can be driven by tests with scripted answers (FakeDialogs, in tests/support) and
// by people with the real Qt dialogs (QtDialogs).
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace torvek::app {

// What the Find dialog remembers between searches, across tables.
struct FindState {
    QString text;
    bool matchCase = false;
    bool wholeWord = false;
};

// The grid's font as the font dialog offers it: the typeface and the colour of its text.
struct FontChoice {
    QFont font;
    QColor color;
};

struct OpenFileRequest {
    QString title;
    QStringList filters;  // "Label (*.ext)" entries, in order
    int selectedFilter = 0;
};

// A file to write, in one of several types: the file-type filter the user leaves
// selected tells which.
struct SaveFileRequest {
    QString title;
    QStringList filters;  // "Label (*.ext *.ext2)" entries, in order
    int selectedFilter = 0;
    QString suggestedName;  // a name (or path) the dialog starts with
};

struct SaveFileChoice {
    QString path;
    int filter = 0;  // the place of the filter left selected
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // An error box with a single OK button.
    virtual void error(QWidget* parent, const QString& text) = 0;
    // A warning box with Yes and No; true on Yes.
    virtual bool warningYesNo(QWidget* parent, const QString& text) = 0;
    // A plain message box with OK.
    virtual void information(QWidget* parent, const QString& text) = 0;
    // A confirmation with OK and Cancel; true on OK.
    virtual bool confirmOkCancel(QWidget* parent, const QString& text) = 0;

    // The chosen file's full path, or nothing when the user cancels.
    virtual std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request) = 0;
    // The chosen font and colour, or nothing when the user cancels.
    virtual std::optional<FontChoice> chooseFont(QWidget* parent, const FontChoice& initial) = 0;
    // A password typed by the user, or nothing when the user declines.
    virtual std::optional<QString> password(QWidget* parent, const QString& caption,
                                            const QString& prompt) = 0;

    // The Find dialog is not modal: it stays up and calls onFind each time its find
    // button is pressed, until closeFind.
    virtual FindState& findState() = 0;
    virtual void showFind(QWidget* parent, std::function<void()> onFind) = 0;
    virtual void closeFind() = 0;
    // Whether the Find dialog is up.
    virtual bool findShown() const = 0;

    // Hands an address to the desktop's browser.
    virtual bool openUrl(const QUrl& url) = 0;

    // A memo's whole text in a window of its own. When `editable`, the user may change it:
    // the new text comes back when the user confirms a change, nothing otherwise.
    virtual std::optional<QString> editMemo(QWidget* parent, const QString& title,
                                            const QString& text, bool editable) = 0;
    // A picture, shown until the user closes it.
    virtual void showPicture(QWidget* parent, const QString& title, const QImage& image) = 0;
    // One of `items`, by its place, or nothing when the user cancels.
    virtual std::optional<int> chooseItem(QWidget* parent, const QString& title,
                                          const QString& label, const QStringList& items,
                                          int current) = 0;
    // A file to save to, or nothing when the user cancels.
    virtual std::optional<QString> saveFile(QWidget* parent, const QString& title,
                                            const QString& suggestedName) = 0;
    // A file to save to and its type, or nothing when the user cancels. The dialog has
    // asked already whether an existing file may be replaced.
    virtual std::optional<SaveFileChoice> saveFileOfType(QWidget* parent,
                                                         const SaveFileRequest& request) = 0;
};

}  // namespace torvek::app
