// What happens to an exception a handler lets escape: the application's event dispatch
// shows its message in an error box and carries on; a silent abort shows nothing.
#include "engine/table/Errors.h"

#include <QTimer>
#include <stdexcept>

#include "AppTestSupport.h"
#include "app/Application.h"
#include "app/ErrorReport.h"

using namespace apptest;

namespace {
// An object whose event handler throws what the test asks for.
class Thrower : public QObject {
  public:
    std::function<void()> fn;

  protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            fn();
            return true;
        }
        return QObject::event(e);
    }
};
}  // namespace

class ErrorsTest : public QObject {
    Q_OBJECT
  private slots:
    void escapedExceptionIsShown_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("engine error") << 0 << QStringList{"Table1: Field 'Nafn' not found"};
        QTest::newRow("silent abort") << 1 << QStringList{};
        QTest::newRow("other failure") << 2 << QStringList{"Þetta fór úrskeiðis"};
        QTest::newRow("unknown") << 3 << QStringList{"Unknown error"};
    }

    void escapedExceptionIsShown() {
        QFETCH(int, kind);
        QFETCH(QStringList, shown);
        FakeDialogs dialogs;
        auto* app = static_cast<torvek::app::TApplication*>(qApp);
        app->setDialogs(&dialogs);
        Thrower t;
        t.fn = [kind] {
            switch (kind) {
                case 0: throw EDatabaseError("Table1: Field 'Nafn' not found");
                case 1: throw EAbort();
                case 2: throw std::runtime_error("Þetta fór úrskeiðis");
                default: throw 42;
            }
        };
        // Posted, so it is delivered by the event loop as any user event is.
        QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        app->setDialogs(nullptr);
        QCOMPARE(dialogs.messagesOf(Kind::Error), shown);
        QCOMPARE(dialogs.calls().size(), size_t(shown.size()));
    }

    // The loop goes on after a failure: a later event is delivered as usual.
    void loopContinuesAfterAFailure() {
        FakeDialogs dialogs;
        auto* app = static_cast<torvek::app::TApplication*>(qApp);
        app->setDialogs(&dialogs);
        Thrower t;
        int delivered = 0;
        t.fn = [&] {
            if (++delivered == 1) throw EDatabaseError("first");
        };
        QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        app->setDialogs(nullptr);
        QCOMPARE(delivered, 2);
        QCOMPARE(dialogs.messagesOf(Kind::Error), QStringList{"first"});
    }

    // Commands catch what they throw themselves and show it through the window's dialogs.
    void commandFailureIsShownByTheWindow() {
        Window w({readOnlyTable()});
        QVERIFY(w.show());
        w.action("Medit")->trigger();
        w.action("Mnext")->trigger();
        w.action("Minsert")->trigger();
        QCOMPARE(w.errors().size(), 1);
        QVERIFY2(w.errors().front().startsWith("Table1: "), qPrintable(w.errors().front()));
        QCOMPARE(w.t1().State(), dsBrowse);
        QCOMPARE(w.t1().ViewIndex(), 1);
    }
};

int main(int argc, char** argv) {
    torvek::app::TApplication app(argc, argv);
    ErrorsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "errors.moc"
