// Copies two streams into each other until both directions ended: what a flow of the TUN inbound
// and its connection to the entry server do for their whole life.
#pragma once

#include "base/stream.h"

namespace proxy {

// The end of one direction is passed on as a half-close of the other side's sending direction;
// a failure on either side closes both, so the other direction ends at once too. Returns when
// both directions ended. Runs the second direction on a thread of its own.
void relay(base::Stream& a, base::Stream& b);

}  // namespace proxy
