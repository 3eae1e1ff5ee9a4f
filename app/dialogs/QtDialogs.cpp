/*
 * Puts the program's questions to the user in Qt windows. The modal ones are built for a single
 * call, run with exec, and turned into a bool or an optional that is empty when the user backs
 * out; the message boxes all go through ask and makeBox. The Find dialog works differently: it is
 * created at the first showFind, kept, and refilled from find_ at each later one, so its text and
 * options outlast closing it.
 */
#include "app/dialogs/QtDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>

#include "app/dialogs/FindDialog.h"

namespace torvek::app {

namespace {
const QString kCaption = QStringLiteral("Torvek");

// Esc or the window's close button counts as the refusing button, so a Yes/No box gives No and an
// OK/Cancel box gives Cancel.
QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton) {
    auto box = QtDialogs::makeBox(parent, icon, text, buttons, defaultButton);
    return static_cast<QMessageBox::StandardButton>(box->exec());
}
}  // namespace

// Builds the box without running it; the caller owns it and decides when to call exec.
std::unique_ptr<QMessageBox> QtDialogs::makeBox(QWidget* parent, QMessageBox::Icon icon,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) {
    const QString shown = displayText(text);
    // A zero-width space after each '/' lets a line that must wrap break there.
    QString breakable = shown;
    // Only the text put in the box gets the extra characters; the width below is measured on
    // `shown`, the text without them.
    breakable.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    auto box = std::make_unique<QMessageBox>(icon, kCaption, breakable, buttons, parent);
    box->setDefaultButton(defaultButton);
    // Without this Qt guesses the format, and a message quoting something that looks like HTML
    // would be drawn as rich text.
    box->setTextFormat(Qt::PlainText);
    // The box sizes itself to about half the screen and wraps past that; a spacer as wide
    // as the longest line (up to most of the screen) keeps a path on one line.
    const QFontMetrics fm(box->font());
    int longest = 0;
    for (const QString& line : shown.split(QLatin1Char('\n')))
        longest = std::max(longest, fm.horizontalAdvance(line));
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // On a screen 1920 wide the cap is 1536: a longest line of 700 gives a spacer of 800, while
    // one of 2000 is held to 1536 and wraps. With no screen to ask, the cap is 800.
    const int cap = screen ? screen->availableGeometry().width() * 8 / 10 : 800;
    // The spacer goes into a new last row across all columns and has no height, so it widens the
    // box without moving anything. If the box's layout is not a grid, the box keeps Qt's own
    // width.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(std::min(longest + 100, cap), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

QtDialogs::QtDialogs() = default;

QtDialogs::~QtDialogs() {
    // The dialog holds a reference to find_, so it must be gone before this object's members are,
    // even if its parent window lives on.
    if (findDialog_) delete findDialog_.data();
}

// Brings every form of line break down to a single LF. The pairs are replaced before the lone CR:
// "A\n\rB" becomes "A\nB", whereas turning CR into LF first would leave an empty line between the
// two.
QString QtDialogs::displayText(const QString& text) {
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

void QtDialogs::error(QWidget* parent, const QString& text) {
    ask(parent, QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::warningYesNo(QWidget* parent, const QString& text) {
    // Yes is the default button, so pressing Enter at once answers true.
    return ask(parent, QMessageBox::Warning, text, QMessageBox::Yes | QMessageBox::No,
               QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogs::information(QWidget* parent, const QString& text) {
    ask(parent, QMessageBox::NoIcon, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::confirmOkCancel(QWidget* parent, const QString& text) {
    return ask(parent, QMessageBox::Question, text, QMessageBox::Ok | QMessageBox::Cancel,
               QMessageBox::Ok) == QMessageBox::Ok;
}

std::optional<QString> QtDialogs::openFile(QWidget* parent, const OpenFileRequest& request) {
    // Qt's own dialog on every desktop, so that it speaks Icelandic everywhere.
    QFileDialog dialog(parent, request.title, QString(),
                       request.filters.join(QStringLiteral(";;")));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // value() gives an empty string for a place outside the list, where indexing with [] would be
    // an error.
    dialog.selectNameFilter(request.filters.value(request.selectedFilter));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

namespace {
// The colours the font dialog offers for the text, with their Icelandic names.
struct NamedColor {
    // Only red, green and blue count here: QColor made from a QRgb ignores the alpha bits and is
    // opaque. 0x808000 is red 128, green 128, blue 0.
    QRgb rgb;
    const char* name;
};
// The first entry is also the fallback when the dialog is given no valid colour, so the order
// matters.
const NamedColor kTextColors[] = {
    {0x000000, "Svartur"},    {0x800000, "Rauðbrúnn"}, {0x008000, "Grænn"},
    {0x808000, "Ólífugrænn"}, {0x000080, "Dökkblár"},  {0x800080, "Fjólublár"},
    {0x008080, "Blágrænn"},   {0x808080, "Grár"},      {0xC0C0C0, "Silfurgrár"},
    {0xFF0000, "Rauður"},     {0x00FF00, "Ljósgrænn"}, {0xFFFF00, "Gulur"},
    {0x0000FF, "Blár"},       {0xFF00FF, "Bleikur"},   {0x00FFFF, "Ljósblár"},
    {0xFFFFFF, "Hvítur"},
};

QIcon swatch(const QColor& c) {
    QPixmap p(16, 12);
    p.fill(c);
    QPainter painter(&p);
    painter.setPen(Qt::gray);
    // The grey frame keeps a white swatch visible on a white list. drawRect's outline reaches one
    // pixel past the given width and height, so the 16 by 12 rectangle is shrunk by one each way
    // to keep the right and bottom edges inside the pixmap.
    painter.drawRect(p.rect().adjusted(0, 0, -1, -1));
    return QIcon(p);
}
}  // namespace

// Adds a colour list to Qt's font dialog and returns it. The dialog owns the list, so the pointer
// is good only while the dialog exists.
QComboBox* QtDialogs::addColorChoice(QFontDialog& dialog, const QColor& initial) {
    auto* combo = new QComboBox(&dialog);
    combo->setObjectName(QStringLiteral("FontColor"));
    for (const NamedColor& c : kTextColors)
        combo->addItem(swatch(QColor(c.rgb)), QString::fromUtf8(c.name), QColor(c.rgb));
    int at = combo->findData(initial);
    if (at < 0 && initial.isValid()) {
        // A colour stored by another program, or the desktop's own text colour.
        combo->addItem(swatch(initial), QStringLiteral("Núverandi"), initial);
        at = combo->count() - 1;
    }
    // An invalid initial colour leaves `at` at -1, which becomes 0, the first colour in the table.
    combo->setCurrentIndex(std::max(at, 0));
    auto* label = new QLabel(QStringLiteral("L&itur:"), &dialog);
    label->setBuddy(combo);
    // In the effects box, under the strikeout and underline choices; the sample shows it.
    QGroupBox* effects = nullptr;
    QLineEdit* sample = nullptr;
    // Qt offers no access to these parts, so they are recognised by content: the group with check
    // boxes is the effects box, and a line edit inside a group is the sample. Either may be
    // missing, and the code below allows for that.
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
        if (!box->findChildren<QCheckBox*>().isEmpty()) effects = box;
        if (auto* edit = box->findChild<QLineEdit*>()) sample = edit;
    }
    if (effects && effects->layout()) {
        effects->layout()->addWidget(label);
        effects->layout()->addWidget(combo);
    } else if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(label, grid->rowCount(), 0);
        // Adding the label has already made the grid one row longer, hence the -1: with 9 rows the
        // label goes into row 9, the count becomes 10, and the list lands in row 9 beside it.
        grid->addWidget(combo, grid->rowCount() - 1, 1);
    }
    auto showColor = [combo, sample] {
        if (!sample) return;
        QPalette p = sample->palette();
        p.setColor(QPalette::Text, combo->currentData().value<QColor>());
        sample->setPalette(p);
    };
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, showColor);
    // The current colour was chosen before the signal was connected, so the sample is coloured
    // once by hand.
    showColor();
    return combo;
}

std::optional<FontChoice> QtDialogs::chooseFont(QWidget* parent, const FontChoice& initial) {
    QFontDialog dialog(initial.font, parent);
    // The colour list can only be built into Qt's own widgets; a desktop's native dialog would not
    // show it.
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    QComboBox* color = addColorChoice(dialog, initial.color);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return FontChoice{dialog.selectedFont(), color->currentData().value<QColor>()};
}

std::optional<QString> QtDialogs::password(QWidget* parent, const QString& caption,
                                           const QString& prompt) {
    bool ok = false;
    const QString s =
        QInputDialog::getText(parent, caption, prompt, QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    // An empty string here means OK was pressed on an empty field, which the caller can tell from
    // declining.
    return s;
}

// Returns at once; the search happens later, through onFind. The parent counts only when the
// dialog is created, while the callback is replaced at each call. raise and activateWindow bring
// forward a dialog that is already up but covered.
void QtDialogs::showFind(QWidget* parent, std::function<void()> onFind) {
    if (!findDialog_) findDialog_ = new FindDialog(find_, parent);
    findDialog_->setOnFind(std::move(onFind));
    findDialog_->load();
    findDialog_->show();
    findDialog_->raise();
    findDialog_->activateWindow();
}

void QtDialogs::closeFind() {
    if (findDialog_) findDialog_->close();
}

bool QtDialogs::findShown() const { return findDialog_ && findDialog_->isVisible(); }

bool QtDialogs::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

// The text should come with LF line breaks alone. The editor gives its text back with LF, so a
// memo passed in with CR LF would differ from `now` and be returned as changed although nobody
// touched it.
std::optional<QString> QtDialogs::editMemo(QWidget* parent, const QString& title,
                                           const QString& text, bool editable) {
    QDialog dlg(parent);
    dlg.setWindowTitle(title);
    dlg.resize(560, 400);
    auto* edit = new QPlainTextEdit(&dlg);
    edit->setObjectName(QStringLiteral("memoText"));
    edit->setPlainText(text);
    edit->setReadOnly(!editable);
    edit->setTabChangesFocus(false);
    auto* buttons = new QDialogButtonBox(
        editable ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Close, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    if (dlg.exec() != QDialog::Accepted || !editable) return std::nullopt;
    const QString now = edit->toPlainText();
    if (now == text) return std::nullopt;
    return now;
}

void QtDialogs::showPicture(QWidget* parent, const QString& title, const QImage& image) {
    QDialog dlg(parent);
    dlg.setWindowTitle(title);
    auto* label = new QLabel(&dlg);
    label->setPixmap(QPixmap::fromImage(image));
    auto* scroll = new QScrollArea(&dlg);
    // The scroll area sizes the label when it takes it over, so the picture must already be set.
    scroll->setWidget(label);
    scroll->setAlignment(Qt::AlignCenter);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(scroll);
    layout->addWidget(buttons);
    // A 300 by 200 picture gets a window of 360 by 290; one of 2000 by 1500 is held to 900 by 700
    // and scrolled.
    dlg.resize(std::min(image.width() + 60, 900), std::min(image.height() + 90, 700));
    dlg.exec();
}

std::optional<QString> QtDialogs::saveFile(QWidget* parent, const QString& title,
                                           const QString& suggestedName) {
    // A cancelled dialog gives an empty path. Qt asks here, by default, before an existing file is
    // chosen for replacement.
    const QString path = QFileDialog::getSaveFileName(parent, title, suggestedName);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<SaveFileChoice> QtDialogs::saveFileOfType(QWidget* parent,
                                                        const SaveFileRequest& request) {
    // Qt's own dialog, as for opening, so that it speaks Icelandic everywhere.
    QFileDialog dialog(parent, request.title, QString(),
                       request.filters.join(QStringLiteral(";;")));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("&Vista"));
    dialog.selectNameFilter(request.filters.value(request.selectedFilter));
    // The first extension of the chosen type is added to a name typed without one.
    auto suffixOf = [&](const QString& filter) {
        const qsizetype star = filter.indexOf(QStringLiteral("*."));
        if (star < 0) return QString();
        const qsizetype end = filter.indexOf(QRegularExpression(QStringLiteral("[ )]")), star);
        // For "Label (*.htm *.html)" the star is at 7 and the next space at 12, so three
        // characters from 9 are taken: "htm". The search for the end starts at the star, which
        // skips the space after the label. A filter without "*." gives an empty suffix, and
        // nothing is added to the name.
        return filter.mid(star + 2, end < 0 ? -1 : end - star - 2);
    };
    dialog.setDefaultSuffix(suffixOf(request.filters.value(request.selectedFilter)));
    // Keeps the suffix in step when the user changes the type. The lambda refers to locals of this
    // method, which is sound because the dialog is itself a local and runs only inside exec below.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&](const QString& f) { dialog.setDefaultSuffix(suffixOf(f)); });
    if (!request.suggestedName.isEmpty()) dialog.selectFile(request.suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return SaveFileChoice{dialog.selectedFiles().front(),
                          std::max(0, int(request.filters.indexOf(dialog.selectedNameFilter())))};
}

std::optional<int> QtDialogs::chooseItem(QWidget* parent, const QString& title,
                                         const QString& label, const QStringList& items,
                                         int current) {
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(parent, title, label, items, std::max(0, current), false, &ok);
    if (!ok) return std::nullopt;
    // Qt returns the chosen text, not its place, so the place is looked up again. The items must
    // therefore differ from one another: of two equal ones the first is always reported.
    const int at = int(items.indexOf(chosen));
    if (at < 0) return std::nullopt;
    return at;
}

}  // namespace torvek::app
