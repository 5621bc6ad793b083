/*
 * Maps address prefixes to peers by longest-prefix match. insert and removePeer edit the flat
 * entries_ list, then rebuild both tries from scratch, so the tries only ever hold what entries_
 * holds. lookup walks one family's trie bit by bit and keeps the deepest owner it sees. prefixesOf
 * reads entries_ alone.
 */
#include "wireguard/allowed_ips.h"

#include <algorithm>

namespace wg {
namespace {
// Bit i is counted from the most significant bit of byte 0; for i = 9 it is (addr[1] >> 6) & 1.
int bitAt(const uint8_t* addr, unsigned i) {
  return (addr[i / 8] >> (7 - i % 8)) & 1;
}
}  // namespace

void AllowedIps::insert(const Prefix& p, Peer* peer) {
  // Erasing an equal prefix first keeps each prefix at most once, so a second insert moves it to
  // the new peer instead of adding another owner.
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == p; });
  if (it != entries_.end()) {
    entries_.erase(it);
  }
  entries_.emplace_back(p, peer);
  rebuild();
}

void AllowedIps::removePeer(const Peer* peer) {
  std::erase_if(entries_, [&](const auto& e) { return e.second == peer; });
  rebuild();
}

void AllowedIps::rebuild() {
  // Each trie restarts as a lone root at index 0, which is where a /0 prefix records its owner.
  for (auto& trie : nodes_) trie.assign(1, Node{});
  for (const auto& [prefix, peer] : entries_) {
    auto& trie = nodes_[prefix.addr.v6];
    int32_t at = 0;
    for (int i = 0; i < prefix.bits; ++i) {
      int b = bitAt(prefix.addr.bytes.data(), i);
      if (trie[at].child[b] < 0) {
        trie[at].child[b] = static_cast<int32_t>(trie.size());
        trie.push_back(Node{});
      }
      at = trie[at].child[b];
    }
    trie[at].owner = peer;
  }
}

Peer* AllowedIps::lookup(bool v6, const uint8_t* addr) const {
  const auto& trie = nodes_[v6];
  if (trie.empty()) return nullptr;
  unsigned max = v6 ? 128 : 32;
  // Starting from the root's owner lets a /0 match every address of its family; a negative child
  // index ends the walk with the deepest owner found.
  Peer* best = trie[0].owner;
  int32_t at = 0;
  for (unsigned i = 0; i < max; ++i) {
    at = trie[at].child[bitAt(addr, i)];
    if (at < 0) break;
    if (trie[at].owner) best = trie[at].owner;
  }
  return best;
}

std::vector<Prefix> AllowedIps::prefixesOf(const Peer* peer) const {
  std::vector<Prefix> out;
  for (const auto& [prefix, owner] : entries_)
    if (owner == peer) out.push_back(prefix);
  return out;
}

}  // namespace wg
