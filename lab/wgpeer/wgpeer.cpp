// wgpeer CONFIG_FILE [ADAPTER_NAME]: runs the device from a configuration file on its own TUN
// adapter until SIGINT or SIGTERM, then removes everything.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lab/wgpeer/address_linux.h"
#include "lab/wgpeer/peer_conf.h"
#include "platform/tun/tun.h"
#include "wireguard/device_impl.h"

namespace {

// WGPEER_REKEY_AFTER_MS shortens the rekey timer so a test can watch a rekey happen.
wg::Timers timersFromEnvironment() {
  wg::Timers t;
  if (const char* ms = std::getenv("WGPEER_REKEY_AFTER_MS"); ms && std::atoi(ms) > 0)
    t.rekeyAfter = std::chrono::milliseconds(std::atoi(ms));
  return t;
}

int failWith(const std::string& text) {
  std::fprintf(stderr, "wgpeer: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "использование: wgpeer CONFIG_FILE [ADAPTER_NAME]\n");
    return 2;
  }
  std::string name = argc == 3 ? argv[2] : "wgpeer";
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return failWith(std::string("не удалось открыть ") + argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto setup = lab::peerSetup(text.str());
  if (!setup) return failWith(setup.error().text());

  // Signals are taken synchronously below; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // WGPEER_OFFLOADS=off keeps large segments off the adapter, as on a kernel without them.
  const char* offloads = std::getenv("WGPEER_OFFLOADS");
  auto tun = offloads && std::string_view(offloads) == "off"
                 ? platform::openTun(name, platform::TunOptions{.mtu = setup->mtu})
                 : platform::createTun(name, setup->mtu);
  if (!tun) return failWith(base::wrap("сетевой адаптер", tun.error()).text());
  for (const auto& prefix : setup->addresses)
    if (auto st = lab::addAddress(name, prefix); !st) return failWith(st.error().text());
  auto device = wg::createDevice(
      std::move(*tun),
      [](std::string_view e) {
        std::fprintf(stderr, "wgpeer: %.*s\n", static_cast<int>(e.size()), e.data());
      },
      timersFromEnvironment());
  if (!device) return failWith(device.error().text());
  if (auto st = (*device)->set(setup->uapi); !st)
    return failWith(base::wrap("настройки", st.error()).text());
  if (auto st = (*device)->up(); !st) return failWith(base::wrap("запуск", st.error()).text());
  std::fprintf(stderr, "wgpeer: %s работает\n", name.c_str());

  int sig = 0;
  sigwait(&stopSignals, &sig);
  (*device)->close();
  return 0;
}
