/*
 * Walks the batch from its front and stops at the first datagram that would break a single
 * segmented send.
 */
#include "platform/udp/segment_run.h"

namespace platform {

size_t segmentRun(std::span<const Datagram> batch) {
  if (batch.empty()) return 0;
  const Datagram& first = batch[0];
  size_t n = 1, bytes = first.size;
  while (n < batch.size() && n < kMaxSegments) {
    const Datagram& d = batch[n];
    // A zero-sized datagram or one to another path ends the run before it, as does one longer than
    // the first.
    if (d.path != first.path || d.size > first.size || d.size == 0 ||
        bytes + d.size > kMaxSegmentedBytes)
      break;
    bytes += d.size;
    ++n;
    if (d.size < first.size) break;  // a shorter one ends the run
  }
  return n;
}

}  // namespace platform
