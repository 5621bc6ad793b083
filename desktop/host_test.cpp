// Runs the real host offscreen with a stand-in app module beside it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Each test starts the built host as a child process in a fresh directory. It then checks the exit
// code and the lines printed to stdout by the module and to stderr by the host.
class HostTest : public QObject {
  Q_OBJECT

  struct Run {
    // Set to -1 when the process crashed or was killed after the timeout, so it never matches the
    // 0 or 1 the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
  };

  // Lays out veltrano with data/app.so the way an installation does and runs it.
  Run runHost(const QStringList& args, const QString& mode = {}, bool withModule = true) {
    // The directory and its copies are removed when runHost returns, after the process has ended.
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("veltrano"));
    // The host takes its assets path from data/, so the folder exists even though no files go into
    // it.
    QDir(dir.path()).mkpath(QStringLiteral("data/assets"));
    if (!QFile::copy(QStringLiteral(VELTRANO_EXE), exe)) qFatal("cannot copy the host");
    // When withModule is false, data/app.so is left absent; the host must then end with code 1.
    if (withModule &&
        !QFile::copy(QStringLiteral(PROBE_MODULE), dir.filePath(QStringLiteral("data/app.so")))) {
      qFatal("cannot copy the module");
    }
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the host make and paint windows without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Inserted even when mode is empty, so a PROBE_MODE inherited from the test's own environment
    // cannot reach the host.
    env.insert(QStringLiteral("PROBE_MODE"), mode);
    process.setProcessEnvironment(env);
    process.start(exe, args);
    // A host that hangs for more than 20 seconds is killed; the test then fails on exit code -1
    // instead of blocking.
    if (!process.waitForFinished(20000)) {
      process.kill();
      process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

 private slots:
  // main finds --hidden by a case-sensitive substring search over the arguments joined by spaces.
  // So "x--hiddeny" hides the window, while "--Hidden" leaves it visible.
  void windowVisibilityAfterFirstFrame_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("visible");
    QTest::newRow("no arguments, as after an update") << QStringList{} << true;
    QTest::newRow("--hidden") << QStringList{QStringLiteral("--hidden")} << false;
    QTest::newRow("--hidden inside another argument")
        << QStringList{QStringLiteral("x--hiddeny")} << false;
    QTest::newRow("other case is not the option")
        << QStringList{QStringLiteral("--Hidden")} << true;
  }
  void windowVisibilityAfterFirstFrame() {
    QFETCH(QStringList, args);
    QFETCH(bool, visible);
    const Run run = runHost(args);
    QCOMPARE(run.exitCode, 0);
    // The module prints visible=1 or 0 300 ms after its first paint, then calls destroy(), which
    // quits the host with code 0.
    QVERIFY2(run.out.contains(QStringLiteral("visible=%1").arg(visible ? 1 : 0)),
             qPrintable(run.out));
    // The app receives the arguments after the program's name.
    QVERIFY2(
        run.out.contains(QStringLiteral("args=") + args.join(QLatin1Char('|')) + QLatin1Char('\n')),
        qPrintable(run.out));
  }

  // An error that escapes the app's own handlers is logged with the stack, and the app goes on.
  void anUnhandledErrorIsLoggedAndTheProgramGoesOn() {
    // An exit code of 0 with visible=1 shows that the thrown exception did not end the program.
    // The expected text ends in "\n  at " so that a stack line must follow the message.
    const Run run = runHost({}, QStringLiteral("throw"));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("veltrano: необработанная ошибка: проба\n  at ")),
             qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(QStringLiteral("visible=1")), qPrintable(run.out));
  }

  // The window waits for the view of an app that is still starting, instead of showing empty.
  void aStartingAppKeepsTheWindowHidden() {
    // In this mode the module shows its view two event-loop turns after create. An empty=1 line
    // would mean the window was visible before then.
    const Run run = runHost({}, QStringLiteral("starting"));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(!run.out.contains(QStringLiteral("empty=1")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("visible=1")), qPrintable(run.out));
  }

  // These are the two ways to get no view: the module returns null, or there is no module file at
  // all.
  void moduleWithoutViewEndsWithCodeOne_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("withModule");
    QTest::newRow("module gives no view") << QStringLiteral("fail") << true;
    QTest::newRow("module missing") << QString() << false;
  }
  void moduleWithoutViewEndsWithCodeOne() {
    QFETCH(QString, mode);
    QFETCH(bool, withModule);
    const Run run = runHost({}, mode, withModule);
    // When create fails, main returns 1 after the host writes this line to stderr.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Failed to create view controller.\n")),
             qPrintable(run.err));
  }
};

QTEST_GUILESS_MAIN(HostTest)
#include "host_test.moc"
