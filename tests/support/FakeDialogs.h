#pragma once
// Scripted dialogs for tests: every question is recorded, and answered from the queue
// the test filled beforehand. A question with no scripted answer gets the cautious
// answer (No, Cancel, nothing chosen) and is counted, so a test can tell that the
// program asked something it did not expect.
#include <deque>
#include <vector>

#include "app/dialogs/Dialogs.h"

namespace torvek::app {

class FakeDialogs : public Dialogs {
  public:
    enum class Kind {
        Error,
        WarningYesNo,
        Information,
        ConfirmOkCancel,
        OpenFile,
        Font,
        Password,
        ShowFind,
        CloseFind,
        OpenUrl,
        Memo,
        Picture,
        SaveFile,
        SaveFileOfType,
        ChooseItem
    };
    struct Call {
        Call(Kind k, QString t, QString d = QString(), int filter = -1)
            : kind(k), text(std::move(t)), detail(std::move(d)), selectedFilter(filter) {}
        Kind kind;
        QString text;    // message, dialog title, password caption or address
        QString detail;  // password prompt; open-file filters joined by ";;"
        int selectedFilter;
    };

    // --- scripting -------------------------------------------------------------------
    void answerYesNo(bool yes) { yesNo_.push_back(yes); }
    void answerOkCancel(bool ok) { okCancel_.push_back(ok); }
    void answerOpenFile(const std::optional<QString>& path) { files_.push_back(given(path)); }
    // A font chosen in the dialog; the colour stays as offered unless one is given.
    void answerFont(const std::optional<QFont>& font, const QColor& color = {}) {
        fonts_.push_back({font.has_value(), FontChoice{font.value_or(QFont()), color}});
    }
    void answerPassword(const std::optional<QString>& pw) { passwords_.push_back(given(pw)); }
    void setOpenUrlResult(bool ok) { openUrlResult_ = ok; }
    // What the user leaves in the memo window: a text confirmed, or nothing (cancelled).
    void answerMemo(const std::optional<QString>& text) { memos_.push_back(given(text)); }
    void answerSaveFile(const std::optional<QString>& path) { saves_.push_back(given(path)); }
    // A file and the place of the type filter left selected, or nothing (cancelled).
    void answerSaveFileOfType(const std::optional<SaveFileChoice>& c) {
        typedSaves_.push_back(given(c));
    }
    // The place of the item chosen, or nothing (cancelled).
    void answerItem(const std::optional<int>& i) { items_.push_back(given(i)); }

    // Presses the find button of the shown Find dialog (what the user does after typing).
    void pressFind();
    bool findShown() const override { return findShown_; }

    // --- what happened ---------------------------------------------------------------
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> callsOf(Kind k) const;
    QStringList messagesOf(Kind k) const;
    // Questions asked with nothing scripted for them.
    int unscripted() const { return unscripted_; }
    // Scripted answers never asked for.
    int unusedAnswers() const;
    void clear();

    // --- Dialogs -------------------------------------------------------------------------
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
    bool openUrl(const QUrl& url) override;
    std::optional<QString> editMemo(QWidget* parent, const QString& title, const QString& text,
                                    bool editable) override;
    void showPicture(QWidget* parent, const QString& title, const QImage& image) override;
    std::optional<QString> saveFile(QWidget* parent, const QString& title,
                                    const QString& suggestedName) override;
    std::optional<SaveFileChoice> saveFileOfType(QWidget* parent,
                                                 const SaveFileRequest& request) override;
    std::optional<int> chooseItem(QWidget* parent, const QString& title, const QString& label,
                                  const QStringList& items, int current) override;

    QFont lastFontOffered;
    QColor lastColorOffered;
    QStringList lastItemsOffered;
    int lastItemCurrent = -1;
    bool lastMemoEditable = false;
    QImage lastPicture;

  private:
    // Answers that may be "nothing chosen" are kept as (chosen, value) pairs.
    template <class T>
    static std::pair<bool, T> given(const std::optional<T>& v) {
        return v ? std::make_pair(true, *v) : std::make_pair(false, T());
    }
    template <class T>
    T take(std::deque<T>& q, const T& fallback) {
        if (q.empty()) {
            ++unscripted_;
            return fallback;
        }
        T v = q.front();
        q.pop_front();
        return v;
    }
    template <class T>
    std::optional<T> takeChoice(std::deque<std::pair<bool, T>>& q) {
        const auto [chosen, value] = take(q, std::make_pair(false, T()));
        if (!chosen) return std::nullopt;
        return value;
    }

    std::vector<Call> calls_;
    std::deque<bool> yesNo_;
    std::deque<bool> okCancel_;
    std::deque<std::pair<bool, QString>> files_;
    std::deque<std::pair<bool, FontChoice>> fonts_;
    std::deque<std::pair<bool, QString>> passwords_;
    std::deque<std::pair<bool, QString>> memos_;
    std::deque<std::pair<bool, QString>> saves_;
    std::deque<std::pair<bool, SaveFileChoice>> typedSaves_;
    std::deque<std::pair<bool, int>> items_;
    bool openUrlResult_ = true;
    int unscripted_ = 0;
    FindState find_;
    bool findShown_ = false;
    std::function<void()> onFind_;
};

}  // namespace torvek::app
