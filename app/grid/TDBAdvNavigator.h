#pragma once
// The data navigator: ten equal buttons that move through and change the records of a
// data source's cursor. It acts on the cursor directly (the cursor's own events are the
// only guard), follows the cursor's state to enable its buttons, and never takes the
// keyboard focus.
#include <QWidget>
#include <array>
#include <exception>
#include <functional>

class QToolButton;
class TDataSource;
class TTable;

namespace torvek::app {

class Dialogs;

class TDBAdvNavigator : public QWidget {
    Q_OBJECT
  public:
    enum Button {
        BtnFirst,
        BtnPrior,
        BtnNext,
        BtnLast,
        BtnInsert,
        BtnDelete,
        BtnEdit,
        BtnPost,
        BtnCancel,
        BtnRefresh,
        ButtonCount
    };

    TDBAdvNavigator(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TDBAdvNavigator() override;

    void SetDataSource(TDataSource* ds);
    TDataSource* DataSource() const { return dataSource_; }

    QToolButton* ButtonOf(Button b) const { return buttons_[b]; }
    // Does what pressing the button does.
    void Click(Button b);

    // Runs before every button's action, so a pending cell edit reaches the record.
    std::function<void()> beforeAction;
    // Anything the cursor throws while a button acts.
    std::function<void(std::exception_ptr)> onError;

    static QString Hint(Button b);

  private:
    void UpdateButtons();
    void act(Button b);

    Dialogs& dialogs_;
    TDataSource* dataSource_ = nullptr;
    int observerId_ = 0;
    std::array<QToolButton*, ButtonCount> buttons_{};
};

}  // namespace torvek::app
