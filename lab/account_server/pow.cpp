#include "lab/account_server/pow.h"

#include <sodium.h>

#include <algorithm>
#include <string>

namespace lab {
namespace {
int leadingZeroBits(const unsigned char* digest, int size) {
  int bits = 0;
  for (int i = 0; i < size; ++i) {
    if (digest[i] == 0) {
      bits += 8;
      continue;
    }
    for (int mask = 0x80; (digest[i] & mask) == 0; mask >>= 1) ++bits;
    break;
  }
  return bits;
}
}  // namespace

bool powValid(std::string_view challenge, std::string_view nonce, int bits) {
  // The client sends the decimal text of the smallest n it found; anything else is not a solution.
  if (nonce.empty() || nonce.size() > 20) return false;
  if (!std::all_of(nonce.begin(), nonce.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (nonce.size() > 1 && nonce[0] == '0') return false;
  std::string text = std::string(challenge) + ":" + std::string(nonce);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return leadingZeroBits(digest, sizeof digest) >= bits;
}

}  // namespace lab
