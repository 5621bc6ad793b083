// An AppCore wired to fakes, a scripted account server and the fake bridge, for model and screen
// tests. The clock starts at the real time so the fake bridge's "{now}" handshakes are fresh.
#pragma once

#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/model/app_core.h"
#include "app/model/testing/fakes.h"
#include "app/model/testing/test_server.h"

namespace app::testing {

// A configuration as the account server hands it out, pointing at a peer on loopback.
inline const QString kSampleConf = QStringLiteral(
    "[Interface]\nPrivateKey = AAAA\nAddress = 10.8.0.2/32\n\n[Peer]\nPublicKey = BBBB\n"
    "Endpoint = 127.0.0.1:51820\nAllowedIPs = 0.0.0.0/0\n");

class AppFixture {
 public:
  // `accountBases`: the account server's addresses; empty: the scripted server's.
  explicit AppFixture(const QString& assetsDir = QStringLiteral("/assets"),
                      QStringList accountBases = {}) {
    resetBridge();
    qputenv("VELTRANO_FAKE_ZERV_DIR", script.path().toUtf8());
    StartInfo info;
    info.plugins = {&secure, nullptr, &tray, &urls, &window};
    info.assetsDir = assetsDir;
    AppOptions options;
    options.settingsDir = settingsDir.path();
    options.bridgePath = FAKE_ZERV_PATH;
    if (accountBases.isEmpty()) accountBases = {server.base(), server.base()};
    options.account = {accountBases, 2000, 2000};
    options.clock = &clock;
    core = std::make_unique<AppCore>(info, options);
  }

  // Runs the start-up steps; true when the root was started.
  bool start() {
    bool started = false;
    core->start([&] { started = true; });
    return QTest::qWaitFor([&] { return started; }, 5000);
  }

  void writeScript(const QString& name, const QByteArray& text) {
    QFile file(script.filePath(name));
    if (file.open(QIODevice::WriteOnly)) file.write(text);
  }
  QByteArray readScript(const QString& name) const {
    QFile file(script.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The fake bridge keeps its tunnel across tests of one process: start each one disconnected.
  static void resetBridge() {
    if (auto off = reinterpret_cast<void (*)()>(QLibrary::resolve(FAKE_ZERV_PATH, "zervOff"))) {
      off();
    }
  }

  QTemporaryDir settingsDir;
  QTemporaryDir script;
  base::FakeClock clock{std::chrono::system_clock::now()};
  TestServer server;
  FakeSecureStore secure;
  FakeTray tray;
  FakeWindow window;
  FakeUrls urls;
  std::unique_ptr<AppCore> core;
};

}  // namespace app::testing
