// XUDP: UDP datagrams with per-packet destinations in Mux.Cool frames, all in session 0.
// Frame: metadata length (2) | session (2) | status (1) | option (1) | [network (1) | address]
// | [global id (8), first frame only] | [data length (2) | data, when option bit 1 is set].
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "proxy/destination.h"

namespace proxy {

// Names one local UDP source to the server, which keeps its socket (and so its public port) for
// the same id across reconnections. All zero means none.
using GlobalId = std::array<uint8_t, 8>;

// A keyed hash of the source, with a key chosen once per process: stable while the process runs,
// different between sources, meaningless to anyone else.
GlobalId xudpGlobalId(const Destination& localSource);

// Datagrams larger than this do not fit a frame the server accepts with room to spare.
inline constexpr size_t kXudpMaxDatagram = 7526;

enum class MuxStatus : uint8_t { opened = 1, keep = 2, end = 3, keepAlive = 4 };
inline constexpr uint8_t kMuxData = 0x01;
inline constexpr uint8_t kMuxError = 0x02;

// The frame of one datagram: the first opens the session and carries the global id, every other
// one names its destination too.
base::Result<std::vector<uint8_t>> xudpFrame(bool first, const Destination& to, const GlobalId& id,
                                             std::span<const uint8_t> data);

struct MuxFrame {
  uint16_t session = 0;
  MuxStatus status = MuxStatus::keep;
  uint8_t option = 0;
  std::optional<Destination> address;
  std::optional<GlobalId> globalId;
  std::span<const uint8_t> data;  // in the input; empty without the data bit
  size_t size = 0;                // bytes of the input the frame takes
};

// The frame at the front of `in`; nothing when it is not all there yet.
base::Result<std::optional<MuxFrame>> readMuxFrame(std::span<const uint8_t> in);

}  // namespace proxy
