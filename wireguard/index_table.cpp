#include "wireguard/index_table.h"

namespace wg {

uint32_t IndexTable::reserve(Peer* peer) {
  // Receivers are random so an observer cannot count sessions; mu_ guards the map against the
  // receive threads' lookups.
  std::lock_guard lock(mu_);
  while (true) {
    uint32_t index;
    randomBytes(std::span(reinterpret_cast<uint8_t*>(&index), sizeof index));
    if (entries_.emplace(index, Entry{peer, nullptr}).second) return index;
  }
}

void IndexTable::attach(uint32_t index, std::shared_ptr<Keypair> keypair) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(index);
  if (it != entries_.end()) it->second.keypair = std::move(keypair);
}

void IndexTable::remove(uint32_t index) {
  std::lock_guard lock(mu_);
  entries_.erase(index);
}

void IndexTable::removePeer(const Peer* peer) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.peer == peer; });
}

IndexTable::Entry IndexTable::find(uint32_t index) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(index);
  return it == entries_.end() ? Entry{} : it->second;
}

}  // namespace wg
