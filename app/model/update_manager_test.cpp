/*
 * Runs the update manager against the fixture's bridge and local HTTP servers: a scripted server
 * for check answers, and the lab update server, which serves a given installer in ranged pieces
 * and can be told to misbehave. Rig builds a manager with short timeouts, counts exitApp() calls
 * instead of quitting, and records every progress value. Its check() and waitIdle() wait for the
 * asynchronous steps to settle. The cases cover rollout filtering, broken check answers, resume
 * pacing, the service path and its failures, and the app's own download with retries, hash checks,
 * file naming and reuse of a kept file.
 */
#include "app/model/update_manager.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>

#include "app/model/installer_download.h"
#include "app/model/testing/app_fixture.h"
#include "lab/update_server/update_server.h"

using app::UpdateManager;
using app::testing::AppFixture;
using app::testing::TestServer;
using namespace std::chrono_literals;

namespace {

// Its bucket is 37: the first digest bytes are worked out apart from the code under test.
const QString kBucket37 = QStringLiteral("000000005eed002c");

// A stand-in installer of three ranged pieces that records the arguments it was started with.
std::string standInInstaller(const QString& argsFile) {
  // A shell script that writes each argument on its own line to argsFile. Its last line opens a
  // shell comment, so the padding added next is never run.
  std::string script =
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toStdString() + "'\nexit 0\n#";
  // Two full pieces plus 1234 bytes, so the download needs the three ranged requests listed in the
  // download case.
  script.resize(2 * app::InstallerDownload::kPieceBytes + 1234, 'x');
  return script + "\n";
}

// The manager of a fresh app core, talking to the fake bridge and to `base`.
struct Rig {
  explicit Rig(const QString& base, std::function<bool(const QString&)> start = {},
               std::chrono::milliseconds retryStep = 1ms) {
    app::UpdateOptions options;
    options.base = base;
    options.checkTimeout = 500ms;
    options.poll = 5ms;
    options.installWait = 50ms;
    options.pieceSilenceLimit = 2s;
    options.retryStep = retryStep;
    options.tempDir = temp.path();
    options.startInstaller = std::move(start);
    // Counting exits instead of quitting keeps the event loop alive for the assertions that
    // follow.
    options.exitApp = [this] { ++exits; };
    manager = &UpdateManager::of(*fixture.core, options);
    QObject::connect(manager, &UpdateManager::changed, manager, [this] {
      if (manager->progress()) progressSeen.append(*manager->progress());
    });
  }
  // Runs one check and waits for its request to be answered.
  bool check() {
    manager->check();
    // check() deletes each reply with deleteLater() once it finishes. The reply is found
    // recursively under network_, so its absence means the answer has been handled.
    return QTest::qWaitFor([&] { return !manager->findChild<QNetworkReply*>(); }, 3000);
  }
  bool waitIdle() {
    // A successful start calls exitApp() and leaves busy_ set, so an exit also counts as idle.
    return QTest::qWaitFor([&] { return !manager->busy() || exits > 0; }, 10000);
  }

  AppFixture fixture;
  QTemporaryDir temp;
  UpdateManager* manager = nullptr;
  int exits = 0;
  QList<double> progressSeen;
};

std::unique_ptr<lab::UpdateServer> labServer(const std::string& installer) {
  // Port 0 picks any free port. The server describes version 1.2.0, build 10030; null on failure,
  // so the callers' QVERIFY stops the case.
  auto started = lab::UpdateServer::start("127.0.0.1:0", installer, "1.2.0", 10030);
  return started ? std::move(*started) : nullptr;
}

std::string join(const std::vector<std::string>& ranges) {
  std::string all;
  for (const std::string& range : ranges) all += range + "; ";
  return all;
}

QString baseOf(const lab::UpdateServer& server) {
  return QStringLiteral("http://127.0.0.1:%1").arg(server.port());
}

}  // namespace

class UpdateManagerTest : public QObject {
  Q_OBJECT

 private slots:
  void offeredOnlyForANewerBuildInsideTheRollout() {
    QCOMPARE(app::rolloutBucket(kBucket37), 37);
    const lab::Json noPct = lab::Json::object();
    struct Row {
      const char* name;
      QString installation;  // empty: no bucket set
      lab::Json members;
      bool offered;
    } rows[] = {
        {"pct equal to the bucket", kBucket37, {{"pct", 37}}, false},
        {"pct one above the bucket", kBucket37, {{"pct", 38}}, true},
        {"pct 0", kBucket37, {{"pct", 0}}, false},
        {"pct 100", kBucket37, {{"pct", 100}}, true},
        {"pct missing", kBucket37, noPct, true},
        {"no bucket yet", QString(), {{"pct", 0}}, true},
        {"the own build", kBucket37, {{"build", 10029}}, false},
    };
    // Each row gets a fresh server and Rig, so no offer or bucket carries over between rows.
    for (const Row& row : rows) {
      auto server = labServer("installer");
      QVERIFY(server);
      server->amend(row.members);
      Rig rig(baseOf(*server));
      if (!row.installation.isEmpty()) rig.manager->setRolloutBucket(row.installation);
      QVERIFY(rig.check());
      QVERIFY2(rig.manager->offer().has_value() == row.offered, row.name);
      QVERIFY2(rig.manager->card().has_value() == row.offered, row.name);
    }
  }

  void aFailedCheckKeepsTheOfferAndAnotherBuildReplacesIt() {
    TestServer server;
    QByteArray body;
    int status = 200;
    server.on("GET", "/app/latest.json", [&](const TestServer::Request&) {
      return body == "hang" ? TestServer::Response::hang() : TestServer::Response{status, body};
    });
    Rig rig(server.base());
    auto entry = [](const QByteArray& members) {
      return R"({"windows":{"version":"1.2.0","sha256":"ab","url":"u",)" + members + "}}";
    };
    body = entry(R"("build":10030,"size":5)");
    QVERIFY(rig.check());
    QCOMPARE(rig.manager->offer()->build, 10030);
    QCOMPARE(rig.manager->offer()->size, 5);

    // In order: not an object, an array, no "windows" entry, build as text, size missing, build
    // beyond 64 bits, pct as text, and a reply that never ends until checkTimeout cuts it.
    const QByteArray broken[] = {
        "not json",
        "[1]",
        R"({"linux":{"build":10031,"size":5}})",
        entry(R"("build":"10031","size":5)"),
        entry(R"("build":10031)"),
        entry(R"("build":1e300,"size":5)"),
        entry(R"("build":10031,"size":5,"pct":"50")"),
        "hang",
    };
    for (const QByteArray& answer : broken) {
      body = answer;
      QVERIFY(rig.check());
      QVERIFY2(rig.manager->offer()->build == 10030, answer.constData());
      QVERIFY(!rig.manager->errorText());
    }
    // A 404 body is still parsed; 10031.9 is cut to 10031, and the numeric version is read as the
    // text "1.3".
    status = 404;  // the answer's status is not looked at
    body = entry(R"("build":10031.9,"size":7,"version":1.3)");
    QVERIFY(rig.check());
    QCOMPARE(rig.manager->offer()->build, 10031);
    QCOMPARE(rig.manager->offer()->version, "1.3");
    // Checks never send a Range header; only the installer download does.
    QVERIFY(server.requestsTo("/app/latest.json").last().headers.value("range").isEmpty());
  }

  void theResumeCheckRunsAtMostOncePer180Seconds() {
    TestServer server;
    server.on("GET", "/app/latest.json", [](const TestServer::Request&) {
      return TestServer::Response{200, "{}"};
    });
    Rig rig(server.base());
    // The 50 ms wait lets a started request reach the server before counting.
    auto checks = [&] {
      QTest::qWait(50);
      return server.count("/app/latest.json");
    };
    rig.manager->checkOnResume();
    QCOMPARE(checks(), 0);  // 180 s count from the manager's start
    // Exactly 180 s meets the gap, since the manager skips only below it; the next 179 s fall
    // short because the gap now counts from this check.
    rig.fixture.clock.advance(180s);
    rig.manager->checkOnResume();
    QCOMPARE(checks(), 1);
    rig.fixture.clock.advance(179s);
    rig.manager->checkOnResume();
    QCOMPARE(checks(), 1);
    rig.fixture.clock.advance(1s);
    rig.manager->checkOnResume();
    QCOMPARE(checks(), 2);
  }

  void theServiceInstallsAndTheCardFollowsItToTheInstaller() {
    auto server = labServer("installer");
    QVERIFY(server);
    Rig rig(baseOf(*server));
    QVERIFY(rig.check());
    // The bridge scripts give the answers: "update" answers the update command with 0, which leads
    // to polling, and "upd" is the text each poll reads.
    rig.fixture.writeScript("update", "0");
    rig.fixture.writeScript("upd", "get 0");
    rig.manager->update();
    QVERIFY(rig.manager->busy());
    QVERIFY(QTest::qWaitFor([&] { return rig.manager->progress() == 0.0; }));
    rig.fixture.writeScript("upd", "get 0.25");
    QVERIFY(QTest::qWaitFor([&] { return rig.manager->progress() == 0.25; }));
    QCOMPARE(rig.manager->card()->text, "Загружаем: 25%");
    QVERIFY(rig.manager->card()->buttonBusy);
    rig.fixture.writeScript("upd", "get ?");  // not a number: the progress stays
    QTest::qWait(30);
    QCOMPARE(rig.manager->progress().value_or(-1), 0.25);

    // After "run" nothing else answers, so installWait (50 ms here) runs out and fail() reports
    // the unfinished install.
    rig.fixture.writeScript("upd", "run");
    QVERIFY(QTest::qWaitFor([&] { return rig.manager->installing(); }));
    QCOMPARE(rig.manager->progress().value_or(-1), 1.0);
    QCOMPARE(rig.manager->card()->text,
             "Устанавливаем. Приложение закроется и откроется само, подключение восстановится");
    // still running when the installer should have closed the app
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.manager->errorText().value_or(""),
             "установка не завершилась, перезапустите приложение");
    QVERIFY(!rig.manager->installing() && !rig.manager->progress());
    QVERIFY(rig.manager->card()->warning);
    QVERIFY(!rig.manager->card()->buttonBusy);
  }

  void eachServiceFailureEndsInItsText() {
    struct Row {
      QByteArray update, updateError, upd;
      std::chrono::seconds later;  // the clock moves on once the progress is shown
      // Rows cover service error texts passed through unchanged, polls that never end until the
      // 20-minute limit, and a failed command with or without its own text.
      QString error;
    } rows[] = {
        {"0", "", "err: уже стоит последняя версия", 0s, "уже стоит последняя версия"},
        {"0", "", "err: описание обновления не прошло проверку", 0s,
         "описание обновления не прошло проверку"},
        {"0", "", "get 0.50", 20min, "обновление не успело скачаться, попробуйте ещё раз"},
        {"0", "", "", 20min, "обновление не успело скачаться, попробуйте ещё раз"},
        {"-1", "служба не отвечает", "", 0s, "служба не отвечает"},
        {"-1", "", "", 0s, "не получилось"},
    };
    auto server = labServer("installer");
    QVERIFY(server);
    for (const Row& row : rows) {
      Rig rig(baseOf(*server));
      QVERIFY(rig.check());
      rig.fixture.writeScript("update", row.update);
      rig.fixture.writeScript("update_error", row.updateError);
      rig.fixture.writeScript("upd", row.upd);
      rig.manager->update();
      // Progress appears only once polling has begun. After that, moving the clock past
      // serviceLimit makes the next poll fail.
      if (row.later > 0s) {
        QVERIFY(QTest::qWaitFor([&] { return rig.manager->progress().has_value(); }));
        QTest::qWait(30);
        QVERIFY(rig.manager->busy());  // polls go on until the limit
        rig.fixture.clock.advance(row.later);
      }
      QVERIFY(rig.waitIdle());
      QCOMPARE(rig.manager->errorText().value_or(""), row.error);
      QCOMPARE(rig.manager->card()->text, row.error);
      QVERIFY(!rig.manager->progress());
      // No failure may reach exitApp().
      QCOMPARE(rig.exits, 0);
    }
  }

  // The service answers "неизвестная команда": the app downloads and starts the installer.
  void theAppDownloadsInRangedPiecesAndStartsTheInstaller() {
    QTemporaryDir records;
    const QString argsFile = records.filePath("args");
    const std::string installer = standInInstaller(argsFile);
    auto server = labServer(installer);
    QVERIFY(server);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(installer), QCryptographicHash::Sha256);
    // The digest is given in upper-case hex, and the download must still accept it.
    server->amend({{"sha256", digest.toHex().toUpper().toStdString()}});
    Rig rig(baseOf(*server));
    QVERIFY(rig.check());

    rig.manager->update();
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.manager->errorText().value_or(""), "");
    QCOMPARE(rig.exits, 1);
    const std::vector<std::string> wanted{"bytes=0-4194303", "bytes=4194304-8388607",
                                          "bytes=8388608-12582911"};
    QVERIFY(server->ranges() == wanted);
    // Progress runs from 0 at the start to 1 at the end.
    QCOMPARE(rig.progressSeen.first(), 0.0);
    QCOMPARE(rig.progressSeen.last(), 1.0);
    const QFileInfo downloaded(rig.manager->downloadedFile());
    QCOMPARE(downloaded.fileName(), "veltrano-1.2.0.exe");
    QVERIFY(downloaded.dir().dirName().startsWith("veltrano-"));
    // The file sits in its own folder directly inside tempDir.
    QCOMPARE(downloaded.dir().absolutePath().section('/', 0, -2),
             QDir(rig.temp.path()).absolutePath());
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(argsFile).size() > 0; }));
    QFile args(argsFile);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // The arguments the installer was started with, as the script recorded them.
    QCOMPARE(args.readAll(), "/SILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n");
  }

  void theAppsDownloadRetriesAndGivesUpAsItShould() {
    const std::string installer = standInInstaller("/dev/null");
    const std::string good =
        QCryptographicHash::hash(QByteArray::fromStdString(installer), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    struct Row {
      const char* name;
      lab::UpdateServer::Fault fault;
      std::string sha256;
      size_t requests;  // 0: not counted (the network stack may send a broken-off GET again)
      QString error;    // empty: the installer is started
    } rows[] = {
        // two drops in a row; a try asks from the byte where the last one broke off
        {"dropped connections", {.kind = "cut", .times = 2}, good, 0, {}},
        {"a resumed range answered whole",
         {.kind = "norange", .after = 1},
         good,
         32,
         "сервер не понял докачку"},
        {"an unexpected status",
         {.kind = "status", .status = 404},
         good,
         31,
         "сервер обновлений ответил 404"},
        // an empty answer short of the end counts as a failure, not as a piece to ask again
        {"empty pieces",
         {.kind = "empty"},
         good,
         31,
         "обновление не скачалось, проверьте интернет"},
        // a body that falls silent for longer than the whole wait is given up after the silence
        // limit and asked for again
        {"a stalled body", {.kind = "stall", .times = 1}, good, 3, {}},
        {"a wrong hash",
         {},
         std::string(64, '0'),
         3,
         "файл повреждён при загрузке, попробуйте ещё раз"},
    };
    for (const Row& row : rows) {
      auto server = labServer(installer);
      QVERIFY(server);
      server->amend({{"sha256", row.sha256}});
      server->setFault(row.fault);
      QStringList started;
      // The start records the installer path and reports success, so the file can be hashed
      // afterwards.
      Rig rig(baseOf(*server), [&](const QString& path) {
        started.append(path);
        return true;
      });
      QVERIFY(rig.check());
      rig.manager->update();
      QVERIFY2(rig.waitIdle(), row.name);
      const std::vector<std::string> asked = server->ranges();
      // Two cuts need at least one retry each, and one retry must resume mid-piece at 2097152.
      if (row.requests == 0) {
        QVERIFY(asked.size() >= 4);
        QVERIFY(std::find(asked.begin(), asked.end(), "bytes=2097152-6291455") != asked.end());
      }
      QVERIFY2(
          row.requests == 0 || asked.size() == row.requests,
          qPrintable(QString::fromLatin1(row.name) + ": " + QString::fromStdString(join(asked))));
      QVERIFY2(rig.manager->errorText().value_or(QString()) == row.error, row.name);
      QCOMPARE(rig.exits, row.error.isEmpty() ? 1 : 0);
      QCOMPARE(started.size(), row.error.isEmpty() ? 1 : 0);
      // A successful row must have started a file with the right content.
      if (row.error.isEmpty()) {
        QFile file(started.value(0));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex(),
                 QByteArray::fromStdString(good));
      }
      // After a hash mismatch, no installer file may remain in tempDir.
      if (row.sha256 != good) {
        QDirIterator left(rig.temp.path(), {"*.exe"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!left.hasNext(), "the damaged file is deleted");
      }
    }
  }

  void theDroppedPiecesPauseLongerAfterEachFailure() {
    auto server = labServer(standInInstaller("/dev/null"));
    QVERIFY(server);
    server->setFault({.kind = "norange", .after = 1});
    // A 10 ms step makes the growing pauses long enough to measure.
    Rig rig(baseOf(*server), {}, 10ms);
    QVERIFY(rig.check());
    QElapsedTimer elapsed;
    elapsed.start();
    rig.manager->update();
    QVERIFY(rig.waitIdle());
    // pauses of 1, 2 … 10 steps, then 10 steps each: 255 steps in all (here of 10 ms), where
    // pauses of one step would make 30
    QVERIFY(elapsed.elapsed() >= 2550 * 9 / 10);
  }

  // The version is the server's text: it must not lead the file out of the download's folder.
  void theServersVersionNamesAFileInsideTheDownloadsFolder() {
    auto server = labServer("installer");
    QVERIFY(server);
    // Slashes, a backslash and a colon in the version must not climb out of the download folder.
    server->amend({{"version", "../../..\\x:y"}});
    QString started;
    Rig rig(baseOf(*server), [&](const QString& path) {
      started = path;
      return true;
    });
    QVERIFY(rig.check());
    rig.manager->update();
    QVERIFY(rig.waitIdle());
    const QFileInfo file(started);
    // Each separator and the colon become "_", while the dots stay.
    QCOMPARE(file.fileName(), "veltrano-.._.._.._x_y.exe");
    QVERIFY(file.exists());
    QCOMPARE(file.dir().absolutePath().section('/', 0, -2), QDir(rig.temp.path()).absolutePath());
  }

  void aFailedStartKeepsTheDownloadUntilANewerBuildComes() {
    auto server = labServer("installer");
    QVERIFY(server);
    bool starts = false;
    // starts stays false at first, so the first start fails and leaves the downloaded file in
    // place.
    Rig rig(baseOf(*server), [&](const QString&) { return starts; });
    QVERIFY(rig.check());
    rig.manager->update();
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.manager->errorText().value_or(""), "не получилось");
    QVERIFY(!rig.manager->downloadedFile().isEmpty());
    starts = true;
    rig.manager->update();  // no second download
    QVERIFY(QTest::qWaitFor([&] { return rig.exits == 1; }));
    // The small installer fits one piece, so one range in all proves the second attempt reused the
    // file.
    QVERIFY(server->ranges().size() == 1);

    // A newer build replaces the offer and clears the kept file.
    server->amend({{"build", 10031}});
    QVERIFY(rig.check());
    QCOMPARE(rig.manager->offer()->build, 10031);
    QVERIFY(rig.manager->downloadedFile().isEmpty());
  }
};

QTEST_GUILESS_MAIN(UpdateManagerTest)
#include "update_manager_test.moc"
