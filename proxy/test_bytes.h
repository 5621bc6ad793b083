// Byte strings for the proxy's tests, written as hex with spaces where the eye wants them, and
// the user id of the worked examples.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace proxy::testing {

// Hex digits of either case; anything else (spaces, line breaks) is there for the eye.
inline std::vector<uint8_t> bytes(std::string_view hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

inline std::vector<uint8_t> bytes(std::string_view hex, std::string_view text) {
  auto out = bytes(hex);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

inline std::string hex(std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline constexpr const char* kUserHex = "2b1e6f6c7a3c4f3e9a1d0d3f5c8e9b10";

inline std::array<uint8_t, 16> exampleUser() {
  std::array<uint8_t, 16> id{};
  auto b = bytes(kUserHex);
  std::copy(b.begin(), b.end(), id.begin());
  return id;
}

}  // namespace proxy::testing
