/*
 * Holds the client's private key-share material for one handshake and turns the server's share
 * into the (EC)DHE secret. generate draws the ML-KEM seeds and two X25519 keys from the caller's
 * random source. entries offers the hybrid share (ML-KEM encapsulation key, then the hybrid X25519
 * public key) and the plain X25519 share. After a HelloRetryRequest, retryShare adds one P-256 or
 * P-384 key, and from then on agree accepts only that group. Copies of the ML-KEM decapsulation
 * key are wiped when they are left behind and in the destructor.
 */
#include "proxy/tls13_key_share.h"

#include <openssl/crypto.h>

namespace proxy::tls13 {

ClientKeyShares::ClientKeyShares(mlkem::KeyPair mlkem, X25519Key hybrid, X25519Key plain)
    : mlkem_(std::make_unique<mlkem::KeyPair>(mlkem)),
      hybridX25519_(std::move(hybrid)),
      plain_(std::move(plain)) {
  // The hybrid share is built once here, so entries can hand out views into it that stay valid
  // while this object lives.
  hybridShare_.assign(mlkem_->encapsKey.begin(), mlkem_->encapsKey.end());
  hybridShare_.insert(hybridShare_.end(), hybridX25519_.publicKey().begin(),
                      hybridX25519_.publicKey().end());
  // The by-value parameter is a second copy next to the heap one, so its secret half is wiped
  // before it goes out of scope.
  OPENSSL_cleanse(mlkem.decapsKey.data(), mlkem.decapsKey.size());
}

ClientKeyShares::~ClientKeyShares() {
  if (mlkem_) OPENSSL_cleanse(mlkem_->decapsKey.data(), mlkem_->decapsKey.size());
}

base::Result<ClientKeyShares> ClientKeyShares::generate(const Random& random) {
  Secret seeds(2 * sizeof(mlkem::Seed));
  random(seeds.span());
  mlkem::Seed d, z;
  std::copy_n(seeds.data(), d.size(), d.begin());
  std::copy_n(seeds.data() + d.size(), z.size(), z.begin());
  auto pair = mlkem::keyGen(d, z);
  OPENSSL_cleanse(d.data(), d.size());
  OPENSSL_cleanse(z.data(), z.size());
  if (!pair) return base::fail(pair.error());
  auto hybrid = X25519Key::generate(random);
  if (!hybrid) return base::fail(hybrid.error());
  auto plain = X25519Key::generate(random);
  if (!plain) return base::fail(plain.error());
  ClientKeyShares shares(std::move(*pair), std::move(*hybrid), std::move(*plain));
  // The moved-from pair may still hold the decapsulation key bytes, so they are wiped as well.
  OPENSSL_cleanse(pair->decapsKey.data(), pair->decapsKey.size());
  return shares;
}

std::vector<KeyShareEntry> ClientKeyShares::entries() const {
  return {{kGroupX25519Mlkem768, hybridShare_}, {kGroupX25519, plain_.publicKey()}};
}

base::Result<KeyShareEntry> ClientKeyShares::retryShare(uint16_t group) {
  if (group != kGroupP256 && group != kGroupP384) {
    return base::fail("TLS: сервер просит повторить приветствие с группой, которую нельзя просить");
  }
  auto key = EcdhKey::generate(group == kGroupP256 ? EcdhKey::Curve::p256 : EcdhKey::Curve::p384);
  if (!key) return base::fail(key.error());
  retry_ = std::move(*key);
  retryGroup_ = group;
  return KeyShareEntry{group, retry_->publicKey()};
}

base::Result<Secret> ClientKeyShares::agree(uint16_t group, ByteView serverShare) const {
  // Once a retry share exists, only the retried group is accepted and the first hello's shares no
  // longer count.
  if (retry_) {
    if (group != retryGroup_)
      return base::fail("TLS: сервер выбрал группу не из повторного приветствия");
    return retry_->agree(serverShare);
  }
  if (group == kGroupX25519) return plain_.agree(serverShare);
  if (group != kGroupX25519Mlkem768)
    return base::fail("TLS: сервер выбрал группу, которую клиент не предлагал");
  // The server's hybrid share is the ML-KEM ciphertext followed by its X25519 public key. The
  // length is checked first because the ciphertext is cut off at a fixed size.
  if (serverShare.size() != kHybridServerShareSize) {
    return base::fail("TLS: гибридный ключ сервера неверной длины");
  }
  auto mlkemSecret = mlkem::decaps(
      mlkem_->decapsKey, mlkem::CiphertextView(serverShare.first<mlkem::kCiphertextSize>()));
  if (!mlkemSecret) return base::fail(mlkemSecret.error());
  auto x25519Secret = hybridX25519_.agree(serverShare.subspan(mlkem::kCiphertextSize));
  Secret shared(*mlkemSecret);
  OPENSSL_cleanse(mlkemSecret->data(), mlkemSecret->size());
  if (!x25519Secret) return base::fail(x25519Secret.error());
  shared.append(x25519Secret->view());
  return shared;
}

}  // namespace proxy::tls13
