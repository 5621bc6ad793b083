/*
 * Builds and parses the Mux.Cool frames XUDP uses. xudpGlobalId keys an HMAC-SHA256 of the
 * source's text with a random key made once per process and keeps 8 bytes of it. xudpFrame writes
 * one datagram's frame. readMuxFrame reads the frame at the front of a buffer and returns nothing
 * until the whole frame, data included, is there.
 */
#include "proxy/xudp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>

#include "proxy/vless_address.h"

namespace proxy {
namespace {

// The metadata lengths a server accepts.
constexpr size_t kMinMetadata = 4;
constexpr size_t kMaxMetadata = 512;
enum MuxNetwork : uint8_t { kTcp = 1, kUdp = 2 };

std::array<uint8_t, 32> processKey() {
  std::array<uint8_t, 32> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    // Without the random source the ids still differ between sources; they are only guessable.
    key.fill(0x5a);
  }
  return key;
}

base::Error badFrame(const std::string& why) {
  return base::Error("неверный кадр Mux: " + why);
}

}  // namespace

GlobalId xudpGlobalId(const Destination& localSource) {
  // A function-local static is initialised once, so every id in the process comes from the same
  // key.
  static const std::array<uint8_t, 32> key = processKey();
  std::string text = localSource.text();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest, &size);
  GlobalId id;
  // The id is the first 8 of the digest's 32 bytes.
  std::copy_n(digest, id.size(), id.begin());
  return id;
}

base::Result<std::vector<uint8_t>> xudpFrame(bool first, const Destination& to, const GlobalId& id,
                                             std::span<const uint8_t> data) {
  auto status = first ? MuxStatus::opened : MuxStatus::keep;
  // The length placeholder (2 bytes), session 0 (2 bytes), status, the data option and the UDP
  // network byte.
  std::vector<uint8_t> out{0, 0, 0, 0, static_cast<uint8_t>(status), kMuxData, kUdp};
  if (auto st = appendAddress(out, to.host, to.port); !st) return std::unexpected(st.error());
  if (first) out.insert(out.end(), id.begin(), id.end());
  // The metadata counts everything after its own 2-byte length: 5 fixed bytes plus the address,
  // plus 8 for the id in a first frame, e.g. 5 + n + 8 = 13 + n.
  size_t metadata = out.size() - 2;
  out[0] = static_cast<uint8_t>(metadata >> 8);
  out[1] = static_cast<uint8_t>(metadata);
  // Data length, high byte first.
  out.push_back(static_cast<uint8_t>(data.size() >> 8));
  out.push_back(static_cast<uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

base::Result<std::optional<MuxFrame>> readMuxFrame(std::span<const uint8_t> in) {
  // With under 2 bytes the metadata length is not known yet, so this waits for more.
  if (in.size() < 2) return std::nullopt;
  size_t length = size_t{in[0]} << 8 | in[1];
  // The length is checked before waiting for the whole frame, so a bad one fails at once instead
  // of waiting forever.
  if (length < kMinMetadata || length > kMaxMetadata)
    return std::unexpected(badFrame("длина метаданных " + std::to_string(length)));
  if (in.size() < 2 + length) return std::nullopt;
  auto meta = in.subspan(2, length);
  MuxFrame frame;
  frame.session = static_cast<uint16_t>(meta[0] << 8 | meta[1]);
  // Only the status bytes 1 to 4 map onto MuxStatus.
  if (meta[2] < 1 || meta[2] > 4)
    return std::unexpected(badFrame("неизвестное состояние " + std::to_string(meta[2])));
  frame.status = static_cast<MuxStatus>(meta[2]);
  frame.option = meta[3];
  auto rest = meta.subspan(kMinMetadata);
  // A Keep frame carries an address only when its network byte says UDP.
  bool addressed = frame.status == MuxStatus::opened ||
                   (frame.status == MuxStatus::keep && !rest.empty() && rest[0] == kUdp);
  if (addressed) {
    if (rest.empty() || (rest[0] != kTcp && rest[0] != kUdp))
      return std::unexpected(badFrame("нет сети и адреса"));
    auto address = readAddress(rest.subspan(1));
    if (!address) return std::unexpected(badFrame(address.error().text()));
    auto network = rest[0] == kTcp ? Network::tcp : Network::udp;
    frame.address = Destination{network, std::move(address->host), address->port};
    // Moves past the network byte and the address to whatever follows in the metadata.
    rest = rest.subspan(1 + address->size);
    // The global id only in an opening UDP frame with data.
    if (frame.status == MuxStatus::opened && (frame.option & kMuxData) && network == Network::udp &&
        rest.size() >= sizeof(GlobalId)) {
      frame.globalId.emplace();
      std::copy_n(rest.begin(), sizeof(GlobalId), frame.globalId->begin());
    }
  }
  // Example: metadata length 12 with 100 data bytes gives size 2 + 12 + 2 + 100 = 116.
  frame.size = 2 + length;
  if (frame.option & kMuxData) {
    if (in.size() < frame.size + 2) return std::nullopt;
    size_t dataLength = size_t{in[frame.size]} << 8 | in[frame.size + 1];
    if (in.size() < frame.size + 2 + dataLength) return std::nullopt;
    frame.data = in.subspan(frame.size + 2, dataLength);
    frame.size += 2 + dataLength;
  }
  return frame;
}

}  // namespace proxy
