/*
 * Checks peerSetup on a server-style file, compared line for line, and on a client-style file with
 * optional peer fields, searched for fragments. It also checks that bad keys, a bad address or a
 * missing peer key make peerSetup fail.
 */
#include "lab/wgpeer/peer_conf.h"

#include <gtest/gtest.h>

namespace lab {
namespace {

// Two fixed keys in the configuration file's key format.
constexpr const char* kKeyA = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kKeyB = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

TEST(PeerConf, ServerFileGivesListenPortObfuscationAndNoEndpoint) {
  auto s = peerSetup(std::string("[Interface]\nPrivateKey = ") + kKeyA +
                     "\nListenPort = 51820\nAddress = 10.8.0.1/24\nMTU = 1420\nJc = 4\nH1 = 77\n"
                     "[Peer]\nPublicKey = " +
                     kKeyB + "\nAllowedIPs = 10.8.0.2/32, fd00::2/128\n");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->mtu, 1420);
  ASSERT_EQ(s->addresses.size(), 1u);
  // Only the interface Address becomes an adapter address; AllowedIPs go to the settings lines
  // instead.
  EXPECT_EQ(s->addresses[0].text(), "10.8.0.1/24") << "the adapter keeps its own address";
  // The exact string fixes the order: interface keys, J/H settings in the parser's fixed order,
  // replace_peers, then the peer, ending with one allowed_ip line per route in file order.
  EXPECT_EQ(s->uapi,
            "private_key=c800d278b41952f33aadeef502d66a84597f67d4eb09902aaf9132a44ab1b667\n"
            "listen_port=51820\njc=4\nh1=77\nreplace_peers=true\n"
            "public_key=c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038\n"
            "replace_allowed_ips=true\nallowed_ip=10.8.0.2/32\nallowed_ip=fd00::2/128\n");
}

TEST(PeerConf, ClientFileKeepsEndpointKeepaliveAndPresharedKey) {
  auto s =
      peerSetup(std::string("[Interface]\nPrivateKey = ") + kKeyA +
                "\n[Peer]\nPublicKey = " + kKeyB + "\nPresharedKey = " + kKeyB +
                "\nEndpoint = 192.0.2.1:51820\nPersistentKeepalive = 5\nAllowedIPs = 0.0.0.0/0\n");
  ASSERT_TRUE(s);
  // The preshared key here is kKeyB, so its hex must start like the public key's.
  EXPECT_NE(s->uapi.find("preshared_key=c5320103"), std::string::npos);
  // The endpoint line comes directly before the keep-alive line.
  EXPECT_NE(s->uapi.find("endpoint=192.0.2.1:51820\npersistent_keepalive_interval=5\n"),
            std::string::npos);
}

TEST(PeerConf, BadKeysAndAddressesAreRefused) {
  // Fails on the private key, which is too short to convert.
  EXPECT_FALSE(peerSetup("[Interface]\nPrivateKey = short\n[Peer]\nPublicKey = x\n"));
  // An octet of 300 makes the address unparsable.
  EXPECT_FALSE(peerSetup(std::string("[Interface]\nPrivateKey = ") + kKeyA +
                         "\nAddress = 10.0.0.300/24\n[Peer]\nPublicKey = " + kKeyB + "\n"));
  // Without a peer section there is no public key, which fails key conversion.
  EXPECT_FALSE(peerSetup(std::string("[Interface]\nPrivateKey = ") + kKeyA + "\n"))
      << "no peer key";
}

}  // namespace
}  // namespace lab
