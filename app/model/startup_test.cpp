/*
 * Tests the start-up chain and a throwing event handler under the guarded application, capturing
 * every log entry through logSink. A data-driven test runs the settings step four ways and checks
 * three things: the steps run in order, the root starts once, and the first logged line matches.
 */
#include "app/model/startup.h"

#include <QtTest>
#include <stdexcept>

#include "app/model/guarded_application.h"
#include "app/model/log.h"

class StartupTest : public QObject {
  Q_OBJECT
  QStringList lines_;

  // The first line of each entry; each must go on with the stack, which passes through this
  // program.
  QStringList firstLines() const {
    // If any entry lacks a newline or a stack frame from this program, the whole result is empty,
    // so the comparison in the test fails and that entry is printed.
    QStringList first;
    for (const QString& entry : lines_) {
      const qsizetype end = entry.indexOf(u'\n');
      if (end < 0 || !entry.mid(end).contains(QStringLiteral("\n  at app_startup_test"))) {
        qWarning().noquote() << "no stack in:" << entry;
        return {};
      }
      first.append(entry.left(end));
    }
    return first;
  }

 private slots:
  void init() {
    lines_.clear();
    // Log output goes into lines_ for one test function only; cleanup clears the sink afterwards.
    app::logSink() = [this](const QString& line) { lines_.append(line); };
  }
  void cleanup() { app::logSink() = nullptr; }

  void stepsRunInOrderAndFailuresAreLoggedNotFatal_data() {
    QTest::addColumn<QString>("settings");  // what the settings step does
    QTest::addColumn<QString>("logged");
    QTest::newRow("both succeed") << "ok"
                                  << "";
    QTest::newRow("fails") << "fail"
                           << "veltrano: старт, настройки: нет места";
    QTest::newRow("throws") << "throw"
                            << "veltrano: старт, настройки: сломалось";
    // With the 50 ms time-out passed below, 50 / 1000.0 is printed as 0.05.
    QTest::newRow("hangs") << "hang"
                           << "veltrano: старт, настройки: не завершился за 0.05 с";
  }
  void stepsRunInOrderAndFailuresAreLoggedNotFatal() {
    QFETCH(QString, settings);
    QFETCH(QString, logged);
    QStringList order;
    app::StepDone lateDone;
    bool rootStarted = false;
    app::runStartup({[&](app::StepDone done) {
                       order.append("настройки");
                       if (settings == "ok") done({});
                       if (settings == "fail") done("нет места");
                       if (settings == "throw") throw std::runtime_error("сломалось");
                       // The hang case keeps done without calling it, so only the timer moves the
                       // chain on.
                       if (settings == "hang") lateDone = done;
                     },
                     [&](app::StepDone done) {
                       order.append("окно");
                       done({});
                     },
                     [&] {
                       order.append("root");
                       rootStarted = true;
                     },
                     50});
    QVERIFY(QTest::qWaitFor([&] { return rootStarted; }, 2000));
    QCOMPARE(order, QStringList({"настройки", "окно", "root"}));
    QCOMPARE(firstLines(), logged.isEmpty() ? QStringList() : QStringList({logged}));
    // Calling the kept callback after the time-out must not start the window step or the root
    // again; the pause lets any queued work run before the count is checked.
    if (lateDone) lateDone({});  // a timed-out step that ends later changes nothing
    QTest::qWait(60);
    QCOMPARE(order.count("root"), 1);
  }

  void anErrorThrownByAnEventHandlerIsLoggedAndTheLoopGoesOn() {
    struct Thrower : QObject {
      bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("обработчик упал");
        return QObject::event(e);
      }
    } thrower;
    bool after = false;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTimer::singleShot(10, [&] { after = true; });
    QVERIFY(QTest::qWaitFor([&] { return after; }));
    QCOMPARE(firstLines(), QStringList({"veltrano: необработанная ошибка: обработчик упал"}));
  }
};

int main(int argc, char** argv) {
  // The guarded application must exist before qExec, because the event handler test expects the
  // exception thrown during event delivery to be caught and logged.
  app::GuardedApplication application(argc, argv);
  StartupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
