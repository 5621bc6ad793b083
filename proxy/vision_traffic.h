// What Vision learns of the inner traffic by looking at its first pieces: whether it is TLS, and
// whether it is TLS 1.3 with a suite whose records may be copied raw. One per connection, shared
// by its reader and its writer.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

namespace proxy {

class TrafficState {
 public:
  struct View {
    int budget = 0;  // pieces still to look at, both directions together
    bool isTls = false;
    bool isTls12OrAbove = false;
    bool enableDirect = false;
  };

  // Looks at `data` as pieces of at most a frame's size while the budget lasts.
  void filter(std::span<const uint8_t> data);
  View view() const;

 private:
  void filterPiece(std::span<const uint8_t> piece);

  mutable std::mutex mutex_;  // the reader and the writer both look and learn
  View view_{.budget = 8};
  uint16_t cipher_ = 0;
  long remainingServerHello_ = -1;
};

}  // namespace proxy
