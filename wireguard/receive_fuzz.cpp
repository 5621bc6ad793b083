// Any datagram into the receive path, with the obfuscation on or off: no crash, no memory error.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/tun/fake_tun.h"
#include "wireguard/device_impl.h"

namespace {

class NullSocket final : public wg::UdpSocket {
 public:
  uint16_t port() const override { return 1; }
  base::Result<size_t> receive(std::span<wg::Datagram>, std::chrono::milliseconds) override {
    return size_t(0);
  }
  base::Status send(std::span<const wg::Datagram>) override { return {}; }
};

wg::DeviceImpl& device(bool obfuscated) {
  auto make = [](const char* extra) {
    auto q = std::make_shared<platform::FakeTun::Queues>();
    auto* d = new wg::DeviceImpl(std::make_unique<platform::FakeTun>(q), nullptr, wg::Timers{});
    std::string text = std::string("private_key=") + std::string(63, '1') + "8\n" + extra +
                       "public_key=" + std::string(64, 'a') + "\nallowed_ip=0.0.0.0/0\n";
    (void)d->set(text);
    return d;
  };
  static wg::DeviceImpl* plain = make("");
  static wg::DeviceImpl* obf = make("s1=7\ns2=9\nh1=11\nh2=12\nh3=13\nh4=14\n");
  return obfuscated ? *obf : *plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = wg::cryptoInit();
  if (!ready || size == 0) return 0;
  std::vector<uint8_t> buf(data + 1, data + size);
  NullSocket sock;
  wg::Endpoint from{platform::Addr::v4(192, 0, 2, 1), 51820};
  device(data[0] & 1).receiveDatagram(buf.data(), buf.size(), from, sock);
  return 0;
}
