/*
 * Computes and checks the two handshake MACs and builds and reads cookie replies. Both sides
 * derive mac1Key_ and cookieKey_ by hashing a label with the responder's public key, so a checker
 * and a generator agree from that one key. The checker keeps a random secret that it replaces
 * after kCookieRefresh; a cookie is the keyed MAC of the sender's address under that secret. The
 * generator stores the cookie it decrypts and uses it as the mac2 key while it is fresh. mac1 sits
 * 32 bytes before a message's end and mac2 fills its last 16.
 */
#include "wireguard/cookie.h"

#include <cstring>
#include <string_view>

#include "wireguard/constants.h"
#include "wireguard/messages.h"

namespace wg {
namespace {

Key labelled(std::string_view label, const Key& pub) {
  // The label is hashed ahead of the key, so the two labels give two unrelated keys from the same
  // public key.
  return hash({Bytes(reinterpret_cast<const uint8_t*>(label.data()), label.size()), pub});
}

}  // namespace

void CookieChecker::init(const Key& localPub) {
  mac1Key_ = labelled("mac1----", localPub);
  cookieKey_ = labelled("cookie--", localPub);
}

bool CookieChecker::checkMac1(const uint8_t* msg, size_t size) const {
  // mac1 covers every byte before the mac1 field and is compared in constant time against that
  // 16-byte field.
  size_t at = size - 32;
  Mac m = mac(mac1Key_, Bytes(msg, at));
  return equalBytes(m, Bytes(msg + at, 16));
}

Cookie CookieChecker::cookieFor(Bytes source, SteadyTime now) {
  std::lock_guard lock(mu_);
  // The secret is created on first use and again once more than kCookieRefresh has passed since it
  // was set, so cookies issued before then stop matching.
  if (!haveSecret_ || now - secretSet_ > kCookieRefresh) {
    randomBytes(secret_);
    secretSet_ = now;
    haveSecret_ = true;
  }
  return mac(secret_, source);
}

bool CookieChecker::checkMac2(const uint8_t* msg, size_t size, Bytes source, SteadyTime now) {
  // mac2 is checked against the cookie this sender's address would get now, over every byte before
  // the last 16; another address or a rotated secret gives another key.
  Cookie c = cookieFor(source, now);
  size_t at = size - 16;
  Mac m = mac(std::span<const uint8_t, 16>(c), Bytes(msg, at));
  return equalBytes(m, Bytes(msg + at, 16));
}

void CookieChecker::createReplyWith(const Key& secret, std::span<const uint8_t, 24> nonce,
                                    const uint8_t* msg, size_t size, uint32_t receiverIndex,
                                    Bytes source, uint32_t type, uint8_t* out) const {
  Cookie c = mac(secret, source);
  storeLe32(out, type);
  storeLe32(out + cookie::kReceiver, receiverIndex);
  std::memcpy(out + cookie::kNonce, nonce.data(), 24);
  // The cookie is sealed under cookieKey_ with the message's mac1 as associated data, so only the
  // sender who kept that mac1 can open it.
  xaeadSeal(cookieKey_, nonce, c, Bytes(msg + size - 32, 16), out + cookie::kCookie);
}

void CookieChecker::createReply(const uint8_t* msg, size_t size, uint32_t receiverIndex,
                                Bytes source, uint32_t type, SteadyTime now, uint8_t* out) {
  // The secret is then copied under the lock so a concurrent rotation cannot change it mid-reply,
  // and the copy is wiped after use.
  cookieFor(source, now);  // refreshes the secret when due
  Key secret;
  {
    std::lock_guard lock(mu_);
    secret = secret_;
  }
  std::array<uint8_t, 24> nonce;
  randomBytes(nonce);
  createReplyWith(secret, nonce, msg, size, receiverIndex, source, type, out);
  wipe(secret);
}

void CookieGenerator::init(const Key& remotePub) {
  std::lock_guard lock(mu_);
  mac1Key_ = labelled("mac1----", remotePub);
  cookieKey_ = labelled("cookie--", remotePub);
  haveCookie_ = false;
  haveLastMac1_ = false;
}

void CookieGenerator::addMacs(uint8_t* msg, size_t size, SteadyTime now) {
  std::lock_guard lock(mu_);
  size_t mac1At = size - 32, mac2At = size - 16;
  lastMac1_ = mac(mac1Key_, Bytes(msg, mac1At));
  haveLastMac1_ = true;
  std::memcpy(msg + mac1At, lastMac1_.data(), 16);
  // mac2 is written only while the cookie is younger than kCookieRefresh minus kCookieLatency (115
  // s); otherwise the field is zeroed.
  if (haveCookie_ && now - cookieSet_ < kCookieRefresh - kCookieLatency) {
    Mac m = mac(std::span<const uint8_t, 16>(cookie_), Bytes(msg, mac2At));
    std::memcpy(msg + mac2At, m.data(), 16);
  } else {
    std::memset(msg + mac2At, 0, 16);
  }
}

bool CookieGenerator::consumeReply(const uint8_t* reply, SteadyTime now) {
  std::lock_guard lock(mu_);
  // Without a mac1 from an earlier addMacs there is no associated data to authenticate the reply;
  // on any failure the previous cookie stays.
  if (!haveLastMac1_) return false;
  Cookie c;
  if (!xaeadOpen(cookieKey_, std::span<const uint8_t, 24>(reply + cookie::kNonce, 24),
                 Bytes(reply + cookie::kCookie, 16 + kAeadTag), lastMac1_, c.data()))
    return false;
  cookie_ = c;
  cookieSet_ = now;
  haveCookie_ = true;
  return true;
}

}  // namespace wg
