// Our ML-KEM-768 against an independent implementation (node's `mlkem` package), both ways.
#include <gtest/gtest.h>

#include "proxy/mlkem.h"
#include "proxy/mlkem_node_linux.h"

namespace proxy::mlkem {
namespace {

constexpr size_t kRounds = 300;

// Node's keys, our encapsulation, node's decapsulation; a ciphertext changed in its last byte must
// give both sides the same implicit-rejection key.
TEST(MlKemNode, NodeKeysOurEncapsulation) {
  auto pairs = testing::nodeKeyGen(kRounds);
  ASSERT_TRUE(pairs) << pairs.error().text();
  std::vector<Ciphertext> ciphertexts;
  std::vector<DecapsKey> keys;
  std::vector<SharedKey> expected;
  for (const KeyPair& pair : *pairs) {
    auto enc = encaps(pair.encapsKey);
    ASSERT_TRUE(enc);
    Ciphertext tampered = enc->ciphertext;
    tampered.back() ^= 1;
    auto rejected = decaps(pair.decapsKey, tampered);
    ASSERT_TRUE(rejected);
    ciphertexts.insert(ciphertexts.end(), {enc->ciphertext, tampered});
    keys.insert(keys.end(), {pair.decapsKey, pair.decapsKey});
    expected.insert(expected.end(), {enc->sharedKey, *rejected});
  }
  auto decapsulated = testing::nodeDecaps(ciphertexts, keys);
  ASSERT_TRUE(decapsulated) << decapsulated.error().text();
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ((*decapsulated)[i], expected[i]) << "round " << i / 2 << (i % 2 ? ", tampered" : "");
  }
}

// Our keys, node's encapsulation, our decapsulation.
TEST(MlKemNode, OurKeysNodeEncapsulation) {
  std::vector<KeyPair> pairs;
  std::vector<EncapsKey> encapsKeys;
  for (size_t i = 0; i < kRounds; ++i) {
    auto pair = keyGen();
    ASSERT_TRUE(pair);
    pairs.push_back(*pair);
    encapsKeys.push_back(pair->encapsKey);
  }
  auto encapsulated = testing::nodeEncaps(encapsKeys);
  ASSERT_TRUE(encapsulated) << encapsulated.error().text();
  for (size_t i = 0; i < kRounds; ++i) {
    auto key = decaps(pairs[i].decapsKey, (*encapsulated)[i].ciphertext);
    ASSERT_TRUE(key);
    ASSERT_EQ(*key, (*encapsulated)[i].sharedKey) << "round " << i;
  }
}

}  // namespace
}  // namespace proxy::mlkem
