// Cost of the app's status poll: a full round (worker thread, bridge call, result back on the UI
// thread, parsing, speeds and the day's counter) and the parsing and bookkeeping alone.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "app/model/settings_store.h"
#include "app/model/traffic.h"
#include "app/model/tunnel.h"

namespace {

const QString kStats =
    "public_key=aa\nendpoint=203.0.113.7:51820\nrx_bytes=1843275123\ntx_bytes=284716233\n"
    "last_handshake_time_sec=1765800000\npublic_key=bb\nendpoint=[2001:db8::7]:443\n"
    "rx_bytes=5000\ntx_bytes=7000\nlast_handshake_time_sec=1765800010\n";

double cpuSeconds() {
  return double(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QTemporaryDir dir;
  app::SettingsStore settings(dir.path());

  // parsing and bookkeeping alone
  constexpr int kParses = 200000;
  app::TrafficMeter meter;
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < kParses; ++i) {
    app::TunnelStatus status = app::parseTunnelStatus(kStats, {}, 1765800000, 1765800020 + i);
    status.rx += i;  // a steady flow, so the day's counter is written every time
    meter.update(status, settings, 1765800020 + i);
  }
  std::printf("parse + speeds + day counter: %.2f us per poll\n",
              double(timer.nsecsElapsed()) / 1000.0 / kParses);

  // full rounds through the worker pool and the fake bridge, one after another
  qputenv("VELTRANO_FAKE_ZERV_DIR", "");
  base::SystemClock clock;
  app::Tunnel tunnel(FAKE_ZERV_PATH, clock);
  QObject context;
  bool connected = false;
  tunnel.connectTunnel("c", "", "", "", &context, [&](auto) { connected = true; });
  while (!connected) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

  constexpr int kRounds = 5000;
  int done = 0;
  const double cpuBefore = cpuSeconds();
  timer.restart();
  std::function<void()> next = [&] {
    tunnel.readStatus(&context, [&](std::expected<app::TunnelStatus, QString> status) {
      if (status) meter.update(*status, settings, tunnel.now());
      if (++done < kRounds) {
        next();
      } else {
        QCoreApplication::quit();
      }
    });
  };
  next();
  QCoreApplication::exec();
  const double micros = double(timer.nsecsElapsed()) / 1000.0 / kRounds;
  const double cpuMicros = (cpuSeconds() - cpuBefore) * 1e6 / kRounds;
  std::printf(
      "status poll round trip: %.1f us wall, %.1f us CPU per poll "
      "(%.4f%% of one core at one poll a second)\n",
      micros, cpuMicros, cpuMicros / 1e4);
  return 0;
}
