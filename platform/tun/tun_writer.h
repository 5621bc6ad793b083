// Writes a batch of packets to an adapter, TCP packets of one flow that follow each other merged
// into one large segment where the adapter takes them: the system's stack then handles one
// segment instead of dozens of packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "platform/tun/tun.h"

namespace platform {

class TunWriter {
 public:
  explicit TunWriter(TunAdapter& tun);

  // Takes `packet`, which stays valid and unchanged by others until flush(); its header may be
  // rewritten. Adapters without offloads get it at once.
  base::Status add(std::span<uint8_t> packet);
  // Writes what add() holds, each flow in order.
  base::Status flush();

  // Packets held at most; one more flushes first.
  static constexpr size_t kMaxHeld = 4096;
  // Packets merged into one segment at most.
  static constexpr size_t kMaxMerged = 64;

 private:
  struct Held {
    std::span<uint8_t> packet;
    uint32_t next = 0;  // the next packet of its group
  };
  struct Group {
    uint32_t first = 0, last = 0, count = 0;
    size_t ipHeader = 0, header = 0;  // the transport header's offset; all headers
    size_t payload = 0;               // bytes behind the first's header, all packets together
    size_t segment = 0;               // every packet's payload but the last's
    uint32_t nextSeq = 0;
    bool open = false;  // a later packet may still join
    bool tcp = false;
  };

  // The latest group of the TCP flow of `packet`, or null.
  Group* groupFor(std::span<const uint8_t> packet, size_t ipHeader);
  base::Status writeGroup(Group& g);

  TunAdapter& tun_;
  std::vector<Held> held_;
  std::vector<Group> groups_;
};

}  // namespace platform
