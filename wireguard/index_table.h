// The receiver indices we handed out, each naming a pending handshake or a keypair.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "wireguard/keypair.h"

namespace wg {

class IndexTable {
 public:
  struct Entry {
    Peer* peer = nullptr;
    std::shared_ptr<Keypair> keypair;  // null while the index names a handshake
  };
  // A fresh random index for `peer`'s handshake.
  uint32_t reserve(Peer* peer);
  void attach(uint32_t index, std::shared_ptr<Keypair> keypair);
  void remove(uint32_t index);
  void removePeer(const Peer* peer);
  Entry find(uint32_t index) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace wg
