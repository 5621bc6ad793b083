#include "proxy/mlkem.h"
#include "proxy/test_bytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace proxy::mlkem {
namespace {

using Bytes = std::vector<uint8_t>;

using proxy::testing::bytes;

template <size_t N>
std::array<uint8_t, N> fixed(const Bytes& b) {
  std::array<uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

template <size_t N>
Bytes bytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// A vector file: `name = value` lines; the name ends at the first " = ", the hex follows the last.
class VectorFile {
 public:
  explicit VectorFile(const std::string& name) {
    std::ifstream in(std::string(MLKEM_VECTORS) + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
      size_t first = line.find(" = "), last = line.rfind(" = ");
      if (first == std::string::npos) continue;
      entries_.emplace_back(line.substr(0, first), line.substr(last + 3));
    }
  }
  bool empty() const { return entries_.empty(); }
  // The value of the occurrence-th line of that name (names can repeat).
  Bytes operator()(const std::string& name, int occurrence = 0) const {
    for (const auto& [n, value] : entries_) {
      if (n == name && occurrence-- == 0) return bytes(value);
    }
    ADD_FAILURE() << "no " << name;
    return {};
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// One key generation, encapsulation and decapsulation against a file's ek, dk, m, K and c.
void expectRun(const base::Result<KeyPair>& pair, const VectorFile& v) {
  ASSERT_TRUE(pair);
  EXPECT_EQ(bytes(pair->encapsKey), v("ek"));
  EXPECT_EQ(bytes(pair->decapsKey), v("dk"));
  auto enc = encaps(pair->encapsKey, fixed<32>(v("m")));
  ASSERT_TRUE(enc);
  EXPECT_EQ(bytes(enc->sharedKey), v("K"));
  EXPECT_EQ(bytes(enc->ciphertext), v("c"));
  auto key = decaps(pair->decapsKey, enc->ciphertext);
  ASSERT_TRUE(key);
  EXPECT_EQ(bytes(*key), v("K"));
}

TEST(MlKem, IntermediateValues) {
  VectorFile v("ML-KEM-768-intermediate.txt");
  ASSERT_FALSE(v.empty()) << "vectors missing under " << MLKEM_VECTORS;
  // The file derives ρ and σ from d alone, so key generation is checked from them onward.
  expectRun(detail::keyGenFromSeeds(fixed<32>(v("ρ")), fixed<32>(v("σ")), fixed<32>(v("z"))), v);
  auto rejected = detail::rejectionKey(fixed<32>(v("z")), fixed<kCiphertextSize>(v("c")));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(bytes(*rejected), v("KBar"));
}

// The unlucky seed needs a fourth SHAKE-128 block for Â[0][0]; the strcmp ciphertext differs from
// its re-encryption only after a shared leading zero byte, so it must give the rejection key.
TEST(MlKem, EdgeCaseFiles) {
  VectorFile unlucky("ML-KEM-768-unlucky.txt");
  ASSERT_FALSE(unlucky.empty()) << "vectors missing under " << MLKEM_VECTORS;
  expectRun(keyGen(fixed<32>(unlucky("d")), fixed<32>(unlucky("z"))), unlucky);

  VectorFile strcmp("ML-KEM-768-strcmp.txt");
  ASSERT_FALSE(strcmp.empty());
  auto rejected = decaps(fixed<kDecapsKeySize>(strcmp("dk")), fixed<kCiphertextSize>(strcmp("c")));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(bytes(*rejected), strcmp("K"));
}

// A SHAKE-128 instance used as the test's random stream and as its running digest.
class Shake128 {
 public:
  Shake128() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EXPECT_EQ(EVP_DigestInit_ex(ctx_.get(), EVP_shake128(), nullptr), 1);
  }
  template <size_t N>
  void absorb(const std::array<uint8_t, N>& data) {
    EXPECT_EQ(EVP_DigestUpdate(ctx_.get(), data.data(), N), 1);
  }
  Bytes squeeze(size_t length) {
    Bytes out(length);
    EXPECT_EQ(EVP_DigestFinalXOF(ctx_.get(), out.data(), length), 1);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// 10,000 random key pairs, encapsulations and invalid ciphertexts reach many rare edge cases;
// everything they produce is checked through one digest.
TEST(MlKem, AccumulatedRandomTests) {
  constexpr int kTests = 10000;
  constexpr size_t kDrawn = 32 + 32 + 32 + kCiphertextSize;
  Bytes random = Shake128().squeeze(kTests * kDrawn);
  Shake128 digest;
  for (int t = 0; t < kTests; ++t) {
    auto drawn = random.begin() + t * kDrawn;
    Seed d, z, m;
    Ciphertext invalid;
    std::copy_n(drawn, 32, d.begin());
    std::copy_n(drawn + 32, 32, z.begin());
    std::copy_n(drawn + 64, 32, m.begin());
    std::copy_n(drawn + 96, kCiphertextSize, invalid.begin());

    auto pair = keyGen(d, z);
    ASSERT_TRUE(pair);
    auto enc = encaps(pair->encapsKey, m);
    ASSERT_TRUE(enc);
    auto key = decaps(pair->decapsKey, enc->ciphertext);
    auto rejected = decaps(pair->decapsKey, invalid);
    ASSERT_TRUE(key && rejected);
    ASSERT_EQ(*key, enc->sharedKey) << "test " << t;
    digest.absorb(pair->encapsKey);
    digest.absorb(pair->decapsKey);
    digest.absorb(enc->ciphertext);
    digest.absorb(enc->sharedKey);
    digest.absorb(*rejected);
  }
  EXPECT_EQ(digest.squeeze(32),
            bytes("f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1"));
}

class MlKemKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    auto generated = keyGen();
    ASSERT_TRUE(generated);
    pair = *generated;
  }
  KeyPair pair;
};

TEST_F(MlKemKeys, RandomRoundTripAndTamperedCiphertext) {
  auto enc = encaps(pair.encapsKey);
  ASSERT_TRUE(enc);
  auto key = decaps(pair.decapsKey, enc->ciphertext);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, enc->sharedKey);

  // A changed last byte is rejected implicitly: the key of SHAKE-256(z || c), no error.
  enc->ciphertext.back() ^= 1;
  auto rejected = decaps(pair.decapsKey, enc->ciphertext);
  ASSERT_TRUE(rejected);
  Seed z;
  std::copy_n(pair.decapsKey.end() - 32, 32, z.begin());
  EXPECT_EQ(*rejected, detail::rejectionKey(z, enc->ciphertext).value());
}

// Coefficients of t̂ are 12-bit fields; q and above must be refused, q - 1 accepted.
TEST_F(MlKemKeys, EncapsChecksModulus) {
  struct Case {
    size_t coefficient;
    uint16_t value;
    bool accepted;
  };
  for (Case c : {Case{0, 3328, true}, Case{0, 3329, false}, Case{767, 4095, false}}) {
    EncapsKey ek = pair.encapsKey;
    size_t at = c.coefficient / 2 * 3;  // two coefficients in three bytes
    if (c.coefficient % 2 == 0) {
      ek[at] = c.value & 0xff;
      ek[at + 1] = static_cast<uint8_t>((ek[at + 1] & 0xf0) | (c.value >> 8));
    } else {
      ek[at + 1] = static_cast<uint8_t>((ek[at + 1] & 0x0f) | ((c.value & 0x0f) << 4));
      ek[at + 2] = static_cast<uint8_t>(c.value >> 4);
    }
    EXPECT_EQ(encaps(ek).has_value(), c.accepted) << c.coefficient << " = " << c.value;
  }
}

// dk carries H(ek): a change to the ek inside it or to the stored hash is refused.
TEST_F(MlKemKeys, DecapsChecksKeyHash) {
  Ciphertext c{};
  for (size_t at : {size_t{1152}, size_t{2335}, size_t{2336}, size_t{2367}}) {
    DecapsKey dk = pair.decapsKey;
    dk[at] ^= 0x01;
    EXPECT_FALSE(decaps(dk, c)) << "byte " << at;
  }
  EXPECT_TRUE(decaps(pair.decapsKey, c));
}

}  // namespace
}  // namespace proxy::mlkem
