// The Credential Manager plug-in as the app drives it: answers on the UI thread in the order the
// calls were made, and a store that goes while a write is pending.
#include <windows.h>

#include <QtTest>

#include "desktop/secure_store.h"
#include "desktop/secure_store_credentials.h"

class SecureStoreTest : public QObject {
  Q_OBJECT
  // a key of this test process only; the plug-in stores it under "veltrano/" + key
  const QString key_ = QStringLiteral("test-%1").arg(GetCurrentProcessId());
  const std::string target_ = "veltrano/" + key_.toStdString();

  std::optional<std::string> stored() const {
    auto value = desktop::win::readCredential(target_);
    return value ? *value : std::nullopt;
  }

 private slots:
  void cleanup() { QVERIFY(desktop::win::deleteCredential(target_).has_value()); }

  // Sign-out deletes what sign-in wrote a moment before: the delete must not overtake the write.
  void callsEndInTheOrderTheyWereMade() {
    auto store = desktop::makeSecureStore();
    QStringList ended, expected;
    for (int round = 0; round < 20; ++round) {
      // a value of three credentials takes longer to write than the delete takes
      store->write(key_, QString(6000, u'я'), [&](auto) { ended << "write"; });
      store->remove(key_, [&](auto) { ended << "remove"; });
      expected << "write"
               << "remove";
    }
    QTRY_COMPARE(ended.size(), expected.size());
    QCOMPARE(ended, expected);
    QCOMPARE(stored(), std::nullopt);
  }

  void aWriteOutlivesItsStoreWithoutAnsweringIt() {
    bool answered = false;
    desktop::makeSecureStore()->write(key_, QStringLiteral("tok-1"),
                                      [&](auto) { answered = true; });
    // the store is gone: the write has ended, and its answer has nobody to go to
    QCOMPARE(stored(), "tok-1");
    QCoreApplication::processEvents();
    QVERIFY(!answered);
  }
};

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "secure_store_test_win.moc"
