#include "wireguard/obfuscation.h"

#include <gtest/gtest.h>

#include <vector>

#include "wireguard/messages.h"

namespace wg {
namespace {

TEST(Obfuscation, RejectsValuesTheDeviceCannotUse) {
  struct Case {
    const char* what;
    Obfuscation o;
    bool ok;
  };
  // Starts from the neutral settings and applies one change, so each case differs from neutral
  // only where its lambda says.
  auto with = [](auto f) {
    Obfuscation o;
    f(o);
    return o;
  };
  const Case cases[] = {
      {"neutral", Obfuscation{}, true},
      {"typical", with([](auto& o) {
         o.jc = 4, o.jmin = 40, o.jmax = 70, o.s1 = 15, o.s2 = 40, o.h = {5, 6, 7, 8};
       }),
       true},
      {"jmin above jmax", with([](auto& o) { o.jmin = 80, o.jmax = 70; }), false},
      {"jmax too large", with([](auto& o) { o.jmax = 70000; }), false},
      {"s1 too large", with([](auto& o) { o.s1 = 65500; }), false},
      {"equal headers", with([](auto& o) {
         // h3 equals h1; the next case sets h1 to 2, which repeats the default h2.
         o.h = {5, 6, 5, 8};
       }),
       false},
      {"header equal to a standard other", with([](auto& o) { o.h[0] = 2; }), false},
  };
  // The returned status has a value only on success.
  for (const auto& c : cases) EXPECT_EQ(c.o.validate().has_value(), c.ok) << c.what;
}

TEST(Obfuscation, ClassifiesByLengthAndTypeBehindThePrefix) {
  Obfuscation o;
  // With these prefixes an initiation datagram is 158 bytes (148 plus 10) and a response 112 (92
  // plus 20).
  o.s1 = 10, o.s2 = 20, o.h = {100, 200, 300, 400};
  auto msg = [](size_t size, size_t at, uint32_t type) {
    std::vector<uint8_t> m(size, 0xee);
    storeLe32(m.data() + at, type);
    return m;
  };
  struct Case {
    std::vector<uint8_t> m;
    MessageKind kind;
    size_t offset;
  };
  // Near misses: the standard 148-byte initiation and a right-length message with type 1 fail on
  // the type, 159 bytes is one past the prefixed length, and 31 and 4 bytes are below the
  // transport minimum.
  const Case cases[] = {
      {msg(158, 10, 100), MessageKind::initiation, 10},
      {msg(112, 20, 200), MessageKind::response, 20},
      {msg(64, 0, 300), MessageKind::cookie, 0},
      {msg(48, 0, 400), MessageKind::transport, 0},
      {msg(148, 0, 1), MessageKind::invalid, 0},   // a standard initiation
      {msg(158, 10, 1), MessageKind::invalid, 0},  // right length, standard type
      {msg(159, 10, 100), MessageKind::invalid, 0},
      {msg(31, 0, 400), MessageKind::invalid, 0},
      {msg(4, 0, 400), MessageKind::invalid, 0},
  };
  for (const auto& c : cases) {
    // 99 is a sentinel; classify resets offset on every call, but only valid kinds have their
    // offset checked.
    size_t offset = 99;
    EXPECT_EQ(o.classify(c.m.data(), c.m.size(), offset), c.kind) << c.m.size();
    if (c.kind != MessageKind::invalid) {
      EXPECT_EQ(offset, c.offset);
    }
  }
}

TEST(Obfuscation, JunkLengthsStayInRange) {
  Obfuscation o;
  o.jmin = 40, o.jmax = 43;
  bool seen[4] = {};
  // 400 draws over four possible lengths make it practically certain that each length appears if
  // the draw covers the whole range.
  for (int i = 0; i < 400; ++i) {
    uint32_t n = o.junkLength();
    ASSERT_GE(n, 40u);
    ASSERT_LE(n, 43u);
    seen[n - 40] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

}  // namespace
}  // namespace wg
