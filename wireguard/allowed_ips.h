// Cryptokey routing: which peer owns an address, by longest-prefix match over a binary trie.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net/ip.h"

namespace wg {

using platform::Prefix;

struct Peer;

class AllowedIps {
 public:
  // A prefix belongs to one peer; inserting it again moves it.
  void insert(const Prefix& p, Peer* peer);
  void removePeer(const Peer* peer);
  // The owner of the address at `addr` (4 or 16 bytes), or null.
  Peer* lookup(bool v6, const uint8_t* addr) const;
  std::vector<Prefix> prefixesOf(const Peer* peer) const;

 private:
  struct Node {
    int32_t child[2] = {-1, -1};
    Peer* owner = nullptr;
  };
  void rebuild();
  std::vector<std::pair<Prefix, Peer*>> entries_;
  std::vector<Node> nodes_[2];  // IPv4, IPv6
};

}  // namespace wg
