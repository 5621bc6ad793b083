/*
 * Builds random strings by drawing each character uniformly from a given alphabet with libsodium.
 * Hex tokens, digit codes and eight-character invitation codes all go through the same picker.
 */
#include "lab/account_server/random.h"

#include <sodium.h>

#include <vector>

namespace lab {
namespace {
std::string pick(std::string_view alphabet, int count) {
  // sodium_init runs on every call, but after the first success it only reports that it is already
  // set up.
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing here can be trusted
  std::string out;
  for (int i = 0; i < count; ++i)
    out += alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet.size()))];
  return out;
}
}  // namespace

std::string randomHex(int bytes) {
  return pick("0123456789abcdef", bytes * 2);
}

std::string randomDigits(int count) {
  return pick("0123456789", count);
}

std::string randomInviteCode() {
  return pick("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 8);
}

}  // namespace lab
