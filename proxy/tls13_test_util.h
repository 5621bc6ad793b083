// Helpers for the TLS and REALITY tests: hex byte strings (those of test_bytes.h) and a
// counter-driven random source that makes every hello and key of a test the same on each run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/test_bytes.h"
#include "proxy/tls13_crypto.h"

namespace proxy::tls13::testing {

inline Bytes hex(std::string_view text) {
  return proxy::testing::bytes(text);
}

inline std::string toHex(ByteView bytes) {
  return proxy::testing::hex(bytes);
}

// SHA-256 in counter mode over a seed: fixed, well spread bytes.
inline Random seededRandom(uint64_t seed) {
  auto counter = std::make_shared<uint64_t>(0);
  return [seed, counter](std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
      uint8_t input[16];
      for (int i = 0; i < 8; ++i) {
        input[i] = static_cast<uint8_t>(seed >> (8 * i));
        input[8 + i] = static_cast<uint8_t>(*counter >> (8 * i));
      }
      ++*counter;
      Bytes block = digest(HashKind::sha256, input);
      size_t take = std::min(block.size(), out.size() - done);
      std::copy_n(block.begin(), take, out.begin() + static_cast<ptrdiff_t>(done));
      done += take;
    }
  };
}

}  // namespace proxy::tls13::testing
