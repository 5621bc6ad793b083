/*
 * Tests SecretStore against FakeSecureStore in its working, failing and hanging modes, each case
 * with its own SettingsStore in a temporary directory, plus checks of SettingsStore and the
 * installation id. A restart is a new SettingsStore and SecretStore on the same directory and the
 * same fake, so a later start sees only what the files and the fake kept. Each SecretStore goes
 * through the initialize helper before use, because set picks secure storage or the fallback by
 * what initialize learned.
 */
#include "app/model/secret_store.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "app/model/install_id.h"
#include "app/model/settings_store.h"
#include "app/model/testing/fakes.h"

using app::SecretStore;
using app::SettingsStore;
using app::testing::FakeSecureStore;
using Mode = FakeSecureStore::Mode;

class SecretStoreTest : public QObject {
  Q_OBJECT

  static void initialize(SecretStore& store) {
    // The flag lives on this stack frame, and the wait below keeps the frame alive until the
    // callback has run or five seconds have passed.
    bool done = false;
    store.initialize([&] { done = true; });
    QVERIFY(QTest::qWaitFor([&] { return done; }, 5000));
  }

  // An unreadable or missing file reads as empty, so a "does not contain" check on it also passes.
  static QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private slots:
  void settingsKeepTypesAcrossRuns() {
    QTemporaryDir dir;
    {
      SettingsStore settings(dir.path());
      QCOMPARE(settings.text("ports"), std::nullopt);
      settings.setText("ports", "1,2");
      settings.setInteger("until", 1700000000123);
      settings.setBoolean("flag", true);
      settings.setText("gone", "x");
      settings.remove("gone");
      QCOMPARE(settings.integer("until"), 1700000000123);  // at once, from the copy
    }
    SettingsStore again(dir.path());
    QCOMPARE(again.text("ports"), "1,2");
    QCOMPARE(again.integer("until"), 1700000000123);
    QCOMPARE(again.boolean("flag"), true);
    QCOMPARE(again.text("gone"), std::nullopt);
    // A text value read as an integer gives no value rather than zero.
    QCOMPARE(again.integer("ports"), std::nullopt);  // not a number
  }

  void installationIdIsMadeOnceFromRandomBytes() {
    QTemporaryDir dir;
    SettingsStore settings(dir.path());
    const QString id = app::ensureInstallationId(settings);
    // The id must be exactly sixteen lowercase hex characters; the second call must return the
    // stored id, while two fresh ids must differ.
    QVERIFY(QRegularExpression("^[0-9a-f]{16}$").match(id).hasMatch());
    QCOMPARE(app::ensureInstallationId(settings), id);
    QVERIFY(app::makeInstallationId() != app::makeInstallationId());
  }

  void workingStorageFillsTheCacheAndTakesOverFallbackSecrets() {
    QTemporaryDir dir;
    SettingsStore settings(dir.path());
    // migrate reads these fallback copies after the secure reads, but the cache keeps a value
    // already read from secure storage, so "token" keeps "secure-token".
    settings.setText("token", "old-token");  // left by a run without secure storage
    settings.setText("fb", "{\"a\":1}");
    FakeSecureStore secure;
    secure.values = {{"token", "secure-token"}, {"conf", "[Interface]"}};
    SecretStore store(&secure, settings);
    initialize(store);

    QVERIFY(store.secureWorks());
    QCOMPARE(secure.calls.mid(0, 5),
             QStringList({"read token", "read conf", "read fb", "read turn", "write probe"}));
    QCOMPARE(store.get("token"), "secure-token");  // secure storage wins over the fallback
    QCOMPARE(store.get("conf"), "[Interface]");
    QCOMPARE(store.get("fb"), "{\"a\":1}");
    QCOMPARE(store.get("turn"), std::nullopt);
    // The fallback copies go only after each migration write answers with the cache still holding
    // the written value, so this waits for those callbacks.
    QVERIFY(QTest::qWaitFor([&] { return !settings.text("fb") && !settings.text("token"); }));
    QCOMPARE(secure.values.value("fb"), "{\"a\":1}");
    QCOMPARE(secure.values.value("token"), "secure-token");
    QVERIFY(!secure.calls.contains("read probe"));
  }

  void brokenStorageKeepsSecretsInTheProtectedFallback_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("fails") << int(Mode::fails);
    QTest::newRow("hangs") << int(Mode::hangs);
  }
  void brokenStorageKeepsSecretsInTheProtectedFallback() {
    QFETCH(int, mode);
    QTemporaryDir dir;
    FakeSecureStore secure;
    secure.mode = Mode(mode);
    {
      SettingsStore settings(dir.path());
      // A 50 ms limit keeps the "hangs" row short: the first read times out and ends
      // initialization.
      SecretStore store(&secure, settings, nullptr, 50);
      initialize(store);
      QVERIFY(!store.secureWorks());
      // Both a failed read and a timed-out one make readNext migrate and finish at once, so no
      // probe write is made either.
      QCOMPARE(secure.calls, QStringList({"read token"}));  // the other reads are skipped
      // With secure storage not working, set writes straight into the settings fallback, which the
      // next start reads back.
      store.set("token", "tok-secret-1");
      store.set("conf", "PrivateKey = abc");
      QCOMPARE(store.get("token"), "tok-secret-1");
    }
    // kept across a restart, never in the plain preferences, in an owner-only file
    SettingsStore settings(dir.path());
    SecretStore store(&secure, settings, nullptr, 50);
    initialize(store);
    QCOMPARE(store.get("token"), "tok-secret-1");
    QCOMPARE(store.get("conf"), "PrivateKey = abc");
    QVERIFY(!fileText(settings.preferencesPath()).contains("tok-secret-1"));
#ifndef Q_OS_WIN  // there the values are sealed for the user instead
    const auto permissions = QFile::permissions(settings.secretsPath());
    QVERIFY(permissions.testFlags(QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(
        permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
#else
    QVERIFY(!fileText(settings.secretsPath()).contains("tok-secret-1"));
#endif

    // secure storage works again at a later start: the secrets move into it
    secure.mode = Mode::works;
    SettingsStore later(dir.path());
    // The fake still holds the values, so the cache fills from the reads and migration writes them
    // back before the fallback copies are removed.
    SecretStore moved(&secure, later);
    initialize(moved);
    QVERIFY(moved.secureWorks());
    QVERIFY(QTest::qWaitFor([&] { return !later.text("token") && !later.text("conf"); }));
    QCOMPARE(secure.values.value("token"), "tok-secret-1");
    QCOMPARE(secure.values.value("conf"), "PrivateKey = abc");
    QVERIFY(!fileText(later.secretsPath()).contains("tok-secret-1"));
  }

  void lateAnswersAfterATimeOutAreIgnored() {
    QTemporaryDir dir;
    SettingsStore settings(dir.path());
    FakeSecureStore secure;
    secure.mode = Mode::hangs;
    // A 30 ms limit makes the first read time out; the later wait checks that the hung read cannot
    // run `done` a second time.
    SecretStore store(&secure, settings, nullptr, 30);
    int done = 0;
    store.initialize([&] { ++done; });
    QVERIFY(QTest::qWaitFor([&] { return done == 1; }));
    QTest::qWait(100);
    QCOMPARE(done, 1);
    QVERIFY(!store.secureWorks());
  }

  void writesGoToSecureStoreAndFallBackWhenTheyFail() {
    QTemporaryDir dir;
    SettingsStore settings(dir.path());
    FakeSecureStore secure;
    SecretStore store(&secure, settings);
    initialize(store);
    QVERIFY(store.secureWorks());

    store.set("token", "t1");
    // "conf" is not among the keys where empty counts as absent, so the empty text is cached and
    // written.
    store.set("conf", "");  // kept as it is
    store.set("fb", "");    // counts as absent
    QCOMPARE(store.get("conf"), "");
    QCOMPARE(store.get("fb"), std::nullopt);
    QVERIFY(QTest::qWaitFor([&] { return secure.values.value("token") == "t1"; }));
    QVERIFY(secure.values.contains("conf"));
    QVERIFY(!settings.text("token"));

    secure.failWrites = true;
    // The failed write's callback finds the cache still holding "t2" and keeps it in the settings
    // fallback instead.
    store.set("token", "t2");
    QVERIFY(QTest::qWaitFor([&] { return settings.text("token") == "t2"; }));
    QCOMPARE(store.get("token"), "t2");

    // removing the key also removes the fallback copy, so it cannot come back at the next start
    secure.failWrites = false;
    // removeSecure drops the fallback copy at once, before the secure removal answers.
    store.set("token", std::nullopt);
    QVERIFY(QTest::qWaitFor([&] { return !secure.values.contains("token"); }));
    QCOMPARE(settings.text("token"), std::nullopt);
    SettingsStore next(dir.path());
    SecretStore restarted(&secure, next);
    initialize(restarted);
    QCOMPARE(restarted.get("token"), std::nullopt);
  }
};

// A core event loop is enough here: the code under test needs timers and queued callbacks, not a
// GUI.
QTEST_GUILESS_MAIN(SecretStoreTest)
#include "secret_store_test.moc"
