#include "wireguard/keypair.h"

#include <algorithm>

#include "base/check.h"
#include "wireguard/constants.h"

namespace wg {

bool ReplayWindow::accept(uint64_t counter) {
  if (counter >= kRejectAfterMessages) return false;
  // A ring of 64-bit words: a counter past the newest slides the window forward, clearing the
  // words it skips; one older than the window is refused, since it can no longer be told apart
  // from a replay.
  uint64_t index = counter >> 6;
  if (counter > last_) {
    uint64_t current = last_ >> 6;
    uint64_t diff = std::min(index - current, kWords);
    for (uint64_t i = 1; i <= diff; ++i) bits_[(current + i) % kWords] = 0;
    last_ = counter;
  } else if (last_ - counter >= (kWords - 1) * 64) {
    return false;
  }
  DCHECK(counter <= last_);
  uint64_t& word = bits_[index % kWords];
  uint64_t bit = uint64_t(1) << (counter & 63);
  if (word & bit) return false;
  word |= bit;
  return true;
}

}  // namespace wg
