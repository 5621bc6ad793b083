/*
 * Writes and reads the VLESS address: a two-byte big-endian port, a type byte, then either the
 * IP's bytes or a one-byte length followed by the name. Both directions use the same type codes,
 * so a written address reads back, and readAddress reports how many bytes it consumed so the
 * caller can continue past it.
 */
#include "proxy/vless_address.h"

#include <algorithm>

#include "platform/net/ip.h"

namespace proxy {
namespace {

enum AddressType : uint8_t { kIPv4 = 1, kName = 2, kIPv6 = 3 };

}  // namespace

base::Status appendAddress(std::vector<uint8_t>& out, std::string_view host, uint16_t port) {
  auto ip = platform::parseAddr(host);
  // The check runs before anything is appended, so a failure leaves `out` untouched. A name must
  // fit the single length byte.
  if (!ip && (host.empty() || host.size() > 255))
    return base::fail("имя узла \"" + std::string(host) + "\" не помещается в адрес VLESS");
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port));
  // For example, "example.org" on port 443 appends 0x01 0xBB 0x02 0x0B and then the 11 name bytes.
  if (!ip) {
    out.push_back(kName);
    out.push_back(static_cast<uint8_t>(host.size()));
    out.insert(out.end(), host.begin(), host.end());
  } else {
    out.push_back(ip->v6 ? kIPv6 : kIPv4);
    out.insert(out.end(), ip->bytes.begin(), ip->bytes.begin() + ip->bits() / 8);
  }
  return {};
}

base::Result<ReadAddress> readAddress(std::span<const uint8_t> in) {
  auto shortInput = [] { return base::fail("адрес оборван"); };
  if (in.size() < 3) return shortInput();
  ReadAddress out;
  out.port = static_cast<uint16_t>(in[0] << 8 | in[1]);
  switch (in[2]) {
    case kIPv4:
    case kIPv6: {
      platform::Addr addr{in[2] == kIPv6, {}};
      size_t length = addr.bits() / 8;
      if (in.size() < 3 + length) return shortInput();
      std::copy_n(in.begin() + 3, length, addr.bytes.begin());
      out.host = addr.text();
      out.size = 3 + length;
      return out;
    }
    case kName: {
      // A zero length is rejected like a short input. For example,
      // {0x00,0x35,0x02,0x03,'d','n','s'} gives host "dns", port 53, size 7.
      if (in.size() < 4 || in[3] == 0 || in.size() < 4u + in[3]) return shortInput();
      out.host.assign(in.begin() + 4, in.begin() + 4 + in[3]);
      out.size = 4u + in[3];
      return out;
    }
    default:
      return base::fail("неизвестный тип адреса: " + std::to_string(in[2]));
  }
}

}  // namespace proxy
