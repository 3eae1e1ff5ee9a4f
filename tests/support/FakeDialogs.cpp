/*
 * Stands in for the program's dialogs during tests: each request is appended to calls_, and those
 * that need an answer then take the oldest one from the queue for that kind of question. Because
 * every kind has its own queue, the order of answers matters only within a kind. Recording comes
 * before answering, so a question with nothing scripted still shows up in the log. The Find dialog
 * works differently: its callback is stored when it is shown and runs when the test presses the
 * button.
 */
#include "tests/support/FakeDialogs.h"

namespace torvek::app {

std::vector<FakeDialogs::Call> FakeDialogs::callsOf(Kind k) const {
    std::vector<Call> out;
    for (const Call& c : calls_)
        if (c.kind == k) out.push_back(c);
    return out;
}

QStringList FakeDialogs::messagesOf(Kind k) const {
    QStringList out;
    for (const Call& c : calls_)
        if (c.kind == k) out << c.text;
    return out;
}

// Sums what is left in every answer queue: two Yes/No answers scripted and one question asked
// gives 1. A new queue has to be added both here and in clear().
int FakeDialogs::unusedAnswers() const {
    return int(yesNo_.size() + okCancel_.size() + files_.size() + fonts_.size() +
               passwords_.size() + memos_.size() + saves_.size() + typedSaves_.size() +
               items_.size());
}

// Resets the log, the queues and the unscripted count only. The Find state and callback, the
// openUrl result and the last-offered values carry over.
void FakeDialogs::clear() {
    calls_.clear();
    yesNo_.clear();
    okCancel_.clear();
    files_.clear();
    fonts_.clear();
    passwords_.clear();
    memos_.clear();
    saves_.clear();
    typedSaves_.clear();
    items_.clear();
    unscripted_ = 0;
}

// The callback outlives closeFind(), so findShown_ is what keeps a closed dialog from searching.
void FakeDialogs::pressFind() {
    if (findShown_ && onFind_) onFind_();
}

std::optional<QString> FakeDialogs::editMemo(QWidget*, const QString& title, const QString& text,
                                             bool editable) {
    calls_.emplace_back(Kind::Memo, title, text);
    lastMemoEditable = editable;
    return takeChoice(memos_);
}

void FakeDialogs::showPicture(QWidget*, const QString& title, const QImage& image) {
    calls_.emplace_back(Kind::Picture, title);
    lastPicture = image;
}

std::optional<QString> FakeDialogs::saveFile(QWidget*, const QString& title,
                                             const QString& suggestedName) {
    calls_.emplace_back(Kind::SaveFile, title, suggestedName);
    return takeChoice(saves_);
}

std::optional<SaveFileChoice> FakeDialogs::saveFileOfType(QWidget*,
                                                          const SaveFileRequest& request) {
    // Filters are joined into one string, so "A" and "B" are recorded as "A;;B".
    calls_.push_back({Kind::SaveFileOfType, request.title,
                      request.filters.join(QStringLiteral(";;")), request.selectedFilter});
    return takeChoice(typedSaves_);
}

std::optional<int> FakeDialogs::chooseItem(QWidget*, const QString& title, const QString& label,
                                           const QStringList& items, int current) {
    calls_.emplace_back(Kind::ChooseItem, title, label);
    lastItemsOffered = items;
    lastItemCurrent = current;
    return takeChoice(items_);
}

void FakeDialogs::error(QWidget*, const QString& text) { calls_.emplace_back(Kind::Error, text); }

bool FakeDialogs::warningYesNo(QWidget*, const QString& text) {
    calls_.emplace_back(Kind::WarningYesNo, text);
    return take(yesNo_, false);
}

void FakeDialogs::information(QWidget*, const QString& text) {
    calls_.emplace_back(Kind::Information, text);
}

bool FakeDialogs::confirmOkCancel(QWidget*, const QString& text) {
    calls_.emplace_back(Kind::ConfirmOkCancel, text);
    return take(okCancel_, false);
}

std::optional<QString> FakeDialogs::openFile(QWidget*, const OpenFileRequest& request) {
    calls_.push_back({Kind::OpenFile, request.title, request.filters.join(QStringLiteral(";;")),
                      request.selectedFilter});
    return takeChoice(files_);
}

std::optional<FontChoice> FakeDialogs::chooseFont(QWidget*, const FontChoice& initial) {
    calls_.emplace_back(Kind::Font, initial.font.family());
    lastFontOffered = initial.font;
    lastColorOffered = initial.color;
    auto chosen = takeChoice(fonts_);
    // An answer scripted without a colour holds an invalid QColor, which is replaced by the
    // offered one; a cancelled choice stays empty.
    if (chosen && !chosen->color.isValid()) chosen->color = initial.color;
    return chosen;
}

std::optional<QString> FakeDialogs::password(QWidget*, const QString& caption,
                                             const QString& prompt) {
    calls_.emplace_back(Kind::Password, caption, prompt);
    return takeChoice(passwords_);
}

void FakeDialogs::showFind(QWidget*, std::function<void()> onFind) {
    // Logs the search text as it stands on opening; later changes through findState() don't alter
    // this entry.
    calls_.emplace_back(Kind::ShowFind, find_.text);
    findShown_ = true;
    onFind_ = std::move(onFind);
}

void FakeDialogs::closeFind() {
    calls_.emplace_back(Kind::CloseFind, QString());
    findShown_ = false;
}

bool FakeDialogs::openUrl(const QUrl& url) {
    calls_.emplace_back(Kind::OpenUrl, url.toString());
    // A standing setting rather than a queued answer, so it is never used up or counted as
    // unscripted.
    return openUrlResult_;
}

}  // namespace torvek::app
