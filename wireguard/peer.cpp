/*
 * Manages a peer's keypair slots. A retired keypair loses its entry in the index table before its
 * reference is dropped. Rotation moves the next keypair, or a new one, into current and pushes the
 * old current to previous. The send path gets current only while it is younger than rejectAfter
 * and below the message limit.
 */
#include "wireguard/peer.h"

#include "wireguard/constants.h"

namespace wg {
namespace {
// Removes the slot's index before releasing the reference, so no table entry outlives the
// keypair's place in the peer; an empty slot is left as it is.
void retire(std::shared_ptr<Keypair>& kp, IndexTable& indices) {
  if (kp) indices.remove(kp->localIndex);
  kp.reset();
}
}  // namespace

void Peer::dropKeypairs(IndexTable& indices) {
  retire(previous, indices);
  retire(current, indices);
  retire(next, indices);
}

void Peer::clearKeys(IndexTable& indices) {
  dropKeypairs(indices);
  if (initiationPending) indices.remove(hs.localIndex);
  initiationPending = false;
  wipe(hs.chainingKey);
  wipe(hs.localEphemeral);
  staged.clear();
}

void Peer::rotateTo(std::shared_ptr<Keypair> kp, IndexTable& indices) {
  retire(previous, indices);
  // When kp is the pending next, it only leaves that slot; its index stays in the table because kp
  // keeps using it as current.
  if (next == kp) {
    next.reset();
  } else {
    retire(next, indices);  // an unconfirmed keypair of ours loses to a completed handshake
  }
  previous = std::move(current);
  current = std::move(kp);
  rekeyRequested = false;
}

std::shared_ptr<Keypair> Peer::sendingKeypair(SteadyTime now,
                                              std::chrono::milliseconds rejectAfter) {
  if (!current || now - current->created >= rejectAfter ||
      current->sendCounter.load(std::memory_order_relaxed) >= kRejectAfterMessages)
    return nullptr;
  return current;
}

}  // namespace wg
