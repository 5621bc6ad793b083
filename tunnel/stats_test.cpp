/*
 * Checks that statsText drops only the private_key and preshared_key lines, keeping public_key. It
 * also checks an empty dump, a lone key line without a line feed, and a last line without one.
 */
#include <gtest/gtest.h>

#include "tunnel/tunnel.h"

namespace tunnel {
namespace {

TEST(StatsText, DropsOnlyTheKeyLines) {
  const std::string key(64, 'a');
  struct Case {
    std::string dump, want;
  };
  const Case cases[] = {
      {"private_key=" + key + "\nlisten_port=5\npublic_key=" + key + "\npreshared_key=" + key +
           "\nlast_handshake_time_sec=7\n",
       "listen_port=5\npublic_key=" + key + "\nlast_handshake_time_sec=7\n"},
      {"", ""},
      {"private_key=" + key, ""},
      {"tx_bytes=1\nrx_bytes=2", "tx_bytes=1\nrx_bytes=2"},  // last line without a line feed
  };
  for (const auto& c : cases) EXPECT_EQ(statsText(c.dump), c.want) << c.dump;
}

}  // namespace
}  // namespace tunnel
