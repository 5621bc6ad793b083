// Which datagrams of a batch one segmented send can carry.
#pragma once

#include <cstddef>
#include <span>

#include "platform/udp/udp.h"

namespace platform {

// The system segments at most this many datagrams, of at most this many bytes in all, per send.
inline constexpr size_t kMaxSegments = 64;
inline constexpr size_t kMaxSegmentedBytes = 65507;

// How many datagrams from the front of `batch` go out as one segmented send: those to the path
// of the first, each as long as the first but a shorter last one, within the limits above.
// At least 1 for a non-empty batch.
size_t segmentRun(std::span<const Datagram> batch);

}  // namespace platform
