// Hex helpers for the tests' known answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wg::testing {

// Reads pairs of hex digits; a trailing single character is skipped, and a pair that std::stoi
// cannot parse throws.
inline std::vector<uint8_t> unhex(std::string_view s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string hex(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // High nibble first, so each byte becomes two lowercase digits.
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

}  // namespace wg::testing
