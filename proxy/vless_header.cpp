/*
 * Builds and parses the VLESS handshake bytes. parseUserId turns configured text into the 16-byte
 * user id, either by reading hex groups or by hashing the text into a version-5 UUID.
 * requestHeader lays out the version, the id, the addons, the command and, except for mux, the
 * destination through appendAddress. ResponseReader is a small state machine that consumes the
 * version, the addons length and the addons across any number of feed calls, keeping only its
 * stage and the count of addons bytes still to skip.
 */
#include "proxy/vless_header.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "proxy/vless_address.h"

namespace proxy {
namespace {

constexpr uint8_t kVersion = 0;
// The addons of a Vision request: protobuf field 1 (flow), a string of 16 bytes.
constexpr std::string_view kVisionFlow = "xtls-rprx-vision";
constexpr uint8_t kFlowField = 0x0a;
// 16, the length of the flow string; it is the value byte after kFlowField and fits a uint8_t.
constexpr uint8_t kFlowLength = kVisionFlow.size();

base::Error badUserId() {
  return base::Error("неверный идентификатор пользователя VLESS");
}

// Reads five hex groups of 8, 4, 4, 4 and 12 digits, two digits per byte, into out. One dash is
// skipped before each group, so dashes are optional anywhere at a group start, a leading one
// included. Leftover text fails at the final empty check: 36 hex digits without dashes fill the 16
// bytes from 32 of them and fail on the last 4.
std::optional<UserId> parseUuidText(std::string_view text) {
  static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  UserId out{};
  size_t byte = 0;
  for (size_t digits : kGroups) {
    if (text.starts_with('-')) text.remove_prefix(1);
    if (text.size() < digits) return std::nullopt;
    for (size_t i = 0; i < digits; i += 2) {
      // The end check rejects a pair whose second character is not hex: from_chars stops after one
      // digit and returns success.
      auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, out[byte], 16);
      if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
      ++byte;
    }
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

// SHA-1 of the all-zero namespace and the name, marked as version 5, variant RFC 4122.
UserId uuidV5(std::string_view name) {
  std::vector<uint8_t> input(16, 0);
  input.insert(input.end(), name.begin(), name.end());
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr);
  UserId out;
  std::copy_n(digest, out.size(), out.begin());
  // Keeps the low nibble of byte 6 and sets its high nibble to 5, then sets the top two bits of
  // byte 8 to 10.
  out[6] = (out[6] & 0x0f) | 0x50;
  out[8] = (out[8] & 0x3f) | 0x80;
  return out;
}

}  // namespace

base::Result<UserId> parseUserId(std::string_view text) {
  // Lengths 32 to 36 are only read as UUID text and never hashed, so 36 non-hex characters fail
  // rather than becoming a name.
  if (text.size() >= 32 && text.size() <= 36) {
    auto id = parseUuidText(text);
    if (!id) return std::unexpected(badUserId());
    return *id;
  }
  // Together with the branch above, this leaves exactly 31 characters and anything past 36 without
  // a valid form.
  if (text.empty() || text.size() > 30) return std::unexpected(badUserId());
  return uuidV5(text);
}

base::Result<std::vector<uint8_t>> requestHeader(const UserId& user, Flow flow, Command command,
                                                 const Destination& destination) {
  std::vector<uint8_t> out{kVersion};
  out.insert(out.end(), user.begin(), user.end());
  if (flow == Flow::vision) {
    // The addons length counts the field byte, the length byte and the 16 flow bytes: 2 + 16 = 18.
    out.insert(out.end(), {static_cast<uint8_t>(2 + kFlowLength), kFlowField, kFlowLength});
    out.insert(out.end(), kVisionFlow.begin(), kVisionFlow.end());
  } else {
    out.push_back(0);
  }
  out.push_back(static_cast<uint8_t>(command));
  // A mux request ends at the command byte; no address follows.
  if (command == Command::mux) return out;
  if (auto st = appendAddress(out, destination.host, destination.port); !st)
    return std::unexpected(st.error());
  return out;
}

base::Result<size_t> ResponseReader::feed(std::span<const uint8_t> in) {
  size_t used = 0;
  while (stage_ != Stage::done && used < in.size()) {
    switch (stage_) {
      case Stage::version:
        if (in[used] != kVersion)
          return base::fail("неожиданная версия ответа VLESS: " + std::to_string(in[used]));
        ++used;
        stage_ = Stage::addonsLength;
        break;
      case Stage::addonsLength:
        addonsLeft_ = in[used++];
        // An addons length of 0 finishes the header after two bytes.
        stage_ = addonsLeft_ ? Stage::addons : Stage::done;
        break;
      case Stage::addons: {
        // Nothing the servers send here is of use to us: skip it.
        size_t n = std::min(addonsLeft_, in.size() - used);
        used += n;
        addonsLeft_ -= n;
        if (addonsLeft_ == 0) stage_ = Stage::done;
        break;
      }
      case Stage::done:
        break;
    }
  }
  return used;
}

}  // namespace proxy
