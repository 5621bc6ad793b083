// The protocol's limits and timings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/udp/udp.h"

namespace wg {

using namespace std::chrono_literals;

inline constexpr uint64_t kRekeyAfterMessages = uint64_t(1) << 60;
inline constexpr uint64_t kRejectAfterMessages = ~uint64_t(0) - (uint64_t(1) << 13);
inline constexpr auto kCookieRefresh = 120s;
inline constexpr auto kCookieLatency = 5s;
inline constexpr auto kMaxTimerJitter = 333ms;
// The least time between two handshake initiations accepted from one peer: 50 a second.
inline constexpr auto kInitiationInterval = 20ms;
// More handshake messages than this in one second puts the device under load (cookies).
inline constexpr int kUnderLoadPerSecond = 256;

// The timings of the state machine. The defaults are the protocol's; a test may shorten them to
// see a rekey happen.
struct Timers {
  std::chrono::milliseconds rekeyAfter = 120s;
  std::chrono::milliseconds rejectAfter = 180s;
  std::chrono::milliseconds rekeyAttempt = 90s;
  std::chrono::milliseconds rekeyTimeout = 5s;
  std::chrono::milliseconds keepalive = 10s;
};

inline constexpr size_t kMaxPacket = 65535;
inline constexpr size_t kPaddingMultiple = 16;
// Packets held per peer while its handshake completes.
inline constexpr size_t kMaxStagedPackets = 128;
// Datagrams moved per system call.
inline constexpr size_t kBatch = platform::kUdpBatch;
// The largest datagram payload over IPv4; the bound for junk sizes and paddings.
inline constexpr uint32_t kMaxDatagram = 65507;
inline constexpr uint32_t kMaxJunkCount = 128;

}  // namespace wg
