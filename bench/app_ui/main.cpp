// What the app costs the user's machine, on the real screens over fakes, offscreen: the cold
// start to the main screen's first frame, memory after a minute there, and CPU while idle —
// disconnected, connected with the ring turning, and connected with the window hidden.
//
// usage: app_ui [MINUTE_SECONDS [WINDOW_SECONDS]]   (defaults 60 and 10)
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <cstdio>

#include "app/ui/connect_button.h"
#include "app/ui/testing/root_fixture.h"
#include "app/ui/theme.h"

namespace {

// User plus system CPU time of this whole process, in seconds.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time over `seconds` of the event loop, as a share of one core.
double cpuShare(int seconds) {
  const double before = cpuSeconds();
  // qWait keeps the event loop running, so timers, polls and painting during the interval are
  // counted. For example, 0.3 CPU seconds over 10 s gives 3 % of one core.
  QTest::qWait(seconds * 1000);
  return (cpuSeconds() - before) * 100.0 / seconds;
}

// Returns the text after a label in the Linux /proc/self/status, e.g. the value after "VmRSS:". It
// returns "?" when the file cannot be opened or the label is absent.
QByteArray statusField(const char* name) {
  QFile file(QStringLiteral("/proc/self/status"));
  if (!file.open(QIODevice::ReadOnly)) return "?";
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith(name)) return line.mid(qstrlen(name)).trimmed();
  }
  return "?";
}

// Tells the parent, on standard output, when the main screen paints for the first time.
class FirstFrame : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning false lets the paint reach the view. Removing the filter after the first match
    // makes "frame" print once. The flush matters because the parent times the line's arrival
    // through a pipe, where stdout is buffered.
    if (event->type() == QEvent::Paint && qobject_cast<ui::MainScreenView*>(watched)) {
      std::puts("frame");
      std::fflush(stdout);
      qApp->removeEventFilter(this);
    }
    return false;
  }
};

// Exit codes tell the parent where a run stopped: 2 when the main screen never appeared, 3 when
// the idle line never showed, 4 when the connection never showed. In start mode it returns 0 about
// 200 ms after the main screen exists.
int child(int argc, char** argv, bool full, int minuteSeconds, int windowSeconds) {
  // The platform must be set before QApplication is built; a platform chosen by the caller is
  // kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  FirstFrame firstFrame;
  application.installEventFilter(&firstFrame);
  ui::loadFonts(QStringLiteral(ASSETS_DIR));
  QApplication::setFont(ui::fontFor(ui::TextStyle::body));

  ui::testing::RootFixture app({.token = QStringLiteral("tok"),
                                .pollMs = app::MainScreen::Timing{}.pollMs,
                                .assetsDir = QStringLiteral(ASSETS_DIR)});
  // The reply to POST /vb/api/app is fixed here, before startRoot, with state ok and the sample
  // conf.
  app.server.answer("POST", "/vb/api/app",
                    QJsonObject{{"state", "ok"},
                                {"conf", app::testing::kSampleConf},
                                {"name", "dev-1"},
                                {"until", 1893456000},
                                {"ports", QJsonArray{51821}}});
  if (!app.startRoot()) return 2;
  if (!QTest::qWaitFor([&] { return app.main(); }, 10000)) return 2;
  QTest::qWait(200);  // let the first frame's paint event arrive
  if (!full) return 0;

  const QString idle = QStringLiteral("Нажмите, чтобы подключиться");
  // The idle measurement starts only once the disconnected state line shows, so the start's own
  // work stays out of it.
  if (!QTest::qWaitFor([&] { return app.main()->stateLine() == idle; }, 10000)) return 3;
  const double idleShare = cpuShare(minuteSeconds);
  std::printf("after %d s on the main screen: RSS %s (peak %s)\n", minuteSeconds,
              statusField("VmRSS:").constData(), statusField("VmHWM:").constData());
  std::printf("CPU, disconnected and idle: %.2f %% of one core\n", idleShare);

  // The connected measurements begin only after the pill reads connected.
  QTest::mouseClick(app.main()->connectButton(), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return app.main()->pillText() == QStringLiteral("Подключено"); },
                       10000))
    return 4;
  std::printf("CPU, connected with the ring turning: %.2f %% of one core\n",
              cpuShare(windowSeconds));
  // Hiding the window shows what the running connection costs without painting; the printout also
  // says whether the ring still animates.
  app.root->hide();
  const double hiddenShare = cpuShare(windowSeconds);
  std::printf("CPU, connected with the window hidden: %.2f %% of one core (ring %s)\n", hiddenShare,
              app.main()->connectButton()->animating() ? "animating" : "still");
  return 0;
}

// Starts this program as a child and returns the milliseconds to its first frame, or -1.
qint64 startChild(const QStringList& args, bool forward) {
  // The child's stderr passes straight through. Its stdout is read line by line: the first "frame"
  // line is timed from just before process start, so process launch is included. Other lines are
  // copied out only when `forward` is set.
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer timer;
  timer.start();
  process.start(QCoreApplication::applicationFilePath(), args);
  qint64 frameMs = -1;
  // waitForReadyRead(-1) blocks until output arrives or the child ends; canReadLine drains lines
  // still buffered after that.
  while (process.waitForReadyRead(-1) || process.canReadLine()) {
    while (process.canReadLine()) {
      const QByteArray line = process.readLine();
      if (line == "frame\n" && frameMs < 0) {
        frameMs = timer.elapsed();
      } else if (forward) {
        std::fputs(line.constData(), stdout);
        std::fflush(stdout);
      }
    }
  }
  process.waitForFinished(-1);
  if (process.exitCode() != 0)
    std::fprintf(stderr, "app_ui: child ended with %d\n", process.exitCode());
  // A failed child gives -1 even if a frame was seen. A child that exits 0 without painting also
  // leaves -1.
  return process.exitCode() == 0 ? frameMs : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const QStringList args = [&] {
    QStringList list;
    for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
  }();
  // the child: --child start|full MINUTE_SECONDS WINDOW_SECONDS
  if (args.value(0) == QStringLiteral("--child")) {
    return child(argc, argv, args.value(1) == QStringLiteral("full"), args.value(2).toInt(),
                 args.value(3).toInt());
  }

  QCoreApplication application(argc, argv);
  constexpr int kStarts = 7;
  std::vector<qint64> starts;
  // Seven separate starts: the first is printed alone as the cold one, then the sorted list gives
  // the median at index 3 (the 4th of 7) and the best at the front.
  for (int i = 0; i < kStarts; ++i) {
    const qint64 ms = startChild({QStringLiteral("--child"), QStringLiteral("start")}, false);
    // A single failed start ends the whole run with 1.
    if (ms < 0) return 1;
    starts.push_back(ms);
  }
  std::printf("first start to the main screen's first frame: %lld ms\n",
              static_cast<long long>(starts.front()));
  std::sort(starts.begin(), starts.end());
  std::printf("start to the main screen's first frame: median %lld ms, best %lld ms of %d\n",
              static_cast<long long>(starts[kStarts / 2]), static_cast<long long>(starts.front()),
              kStarts);
  // The optional MINUTE_SECONDS and WINDOW_SECONDS pass through to the full child, defaulting to
  // 60 and 10; its printed results are forwarded.
  const QStringList full = {QStringLiteral("--child"), QStringLiteral("full"),
                            args.value(0, QStringLiteral("60")),
                            args.value(1, QStringLiteral("10"))};
  return startChild(full, true) < 0 ? 1 : 0;
}
