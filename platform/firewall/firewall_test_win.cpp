/*
 * Tests the Windows kill switch without the filtering platform. verdict() models arbitration in
 * one sublayer, and the filter records from killSwitchFilters are judged by it packet by packet.
 * Recorder is passed in as the OpenSession function, so the tests can watch the order in which
 * sessions open, receive filters and end. Recorder::verdict requires every live session to permit
 * a packet. A last test runs the system engine and accepts either success or a readable failure,
 * provided that a later enable behaves the same way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/firewall/firewall.h"
#include "platform/firewall/wfp_win.h"

namespace platform::wfp {
namespace {

constexpr Luid kTunnel = 0x7000000000001, kPhysical = 0x6000000000002;
// Host-order numbers, the form in which killSwitchFilters writes remote-address conditions, so
// holds() can compare them directly.
constexpr uint32_t kServer = 0x0a080001, kOtherServer = 0x08080808;  // 10.8.0.1, 8.8.8.8

// What the filtering platform knows of a packet at a layer.
struct Packet {
  // The defaults describe an outbound IPv4 TCP connection to port 443 on the physical adapter from
  // an ordinary process, which the kill switch must block; each case changes one or two fields.
  Layer layer = Layer::connectV4;
  Luid iface = kPhysical;
  uint8_t protocol = 6;
  uint32_t remoteAddress = 0x01020304;
  uint16_t remotePort = 443;
  uint16_t localPort = 50000;
  bool service = false;
  bool loopback = false;
};

// Only the fields the filters use are modelled. app and user both match exactly when the packet is
// the service's, so the two-condition service filter holds only for service packets.
bool holds(const Condition& c, const Packet& p) {
  switch (c.field) {
    case Field::app:
    case Field::user:
      return p.service;
    case Field::remoteAddress:
      return std::get<uint32_t>(c.value) == p.remoteAddress;
    case Field::remotePort:
      return std::get<uint16_t>(c.value) == p.remotePort;
    case Field::localPort:
      return std::get<uint16_t>(c.value) == p.localPort;
    case Field::protocol:
      return std::get<uint8_t>(c.value) == p.protocol;
    case Field::localInterface:
      return std::get<uint64_t>(c.value) == p.iface;
    case Field::flags:
      // The only flags condition the filters build is loopback with flagsAllSet, so comparing the
      // value with kFlagIsLoopback is enough.
      return std::get<uint32_t>(c.value) == kFlagIsLoopback && p.loopback;
  }
  return false;
}

// The platform's arbitration in one sublayer: the matching filter of the highest weight decides.
Action verdict(const std::vector<Filter>& filters, const Packet& p) {
  const Filter* decides = nullptr;
  for (const Filter& f : filters) {
    if (f.layer != p.layer) continue;
    if (!std::all_of(f.conditions.begin(), f.conditions.end(),
                     [&](const Condition& c) { return holds(c, p); }))
      continue;
    // Strictly greater keeps the first of equal weights. Within one layer, the filters sharing a
    // weight are all permits, so a tie never changes the verdict.
    if (!decides || f.weight > decides->weight) decides = &f;
  }
  // The weight-0 block has no conditions and matches everything in its layer, so permit is
  // returned only for a layer without filters.
  return decides ? decides->action : Action::permit;
}

// A UDP query to port 53. For example, dns(kOtherServer, kTunnel) matches the tunnel permit of
// weight 11, but when servers are given the DNS block of weight 13 outweighs it.
Packet dns(uint32_t server, Luid iface) {
  return {.iface = iface, .protocol = 17, .remoteAddress = server, .remotePort = 53};
}

TEST(KillSwitchFilters, LetOnlyTheTunnelTheServiceLoopbackAndLinkSetUpThrough) {
  const auto filters = killSwitchFilters(kTunnel, {Addr::v4(10, 8, 0, 1)});
  const auto unrestricted = killSwitchFilters(kTunnel, {});
  struct Case {
    const char* what;
    Packet packet;
    Action expected;
    Action withoutServers;
  } cases[] = {
      {"DNS to the given server through the tunnel", dns(kServer, kTunnel), Action::permit,
       Action::permit},
      {"DNS to the given server past the tunnel", dns(kServer, kPhysical), Action::block,
       Action::block},
      {"DNS to another server through the tunnel", dns(kOtherServer, kTunnel), Action::block,
       Action::permit},
      {"DNS over TCP to the given server past the tunnel",
       {.iface = kPhysical, .remoteAddress = kServer, .remotePort = 53},
       Action::block,
       Action::block},
      {"traffic through the tunnel", {.iface = kTunnel}, Action::permit, Action::permit},
      {"traffic past the tunnel", {}, Action::block, Action::block},
      {"an answer accepted past the tunnel",
       {.layer = Layer::acceptV4},
       Action::block,
       Action::block},
      {"IPv6 past the tunnel", {.layer = Layer::connectV6}, Action::block, Action::block},
      {"the service's own traffic, DNS too",
       {.remotePort = 53, .service = true},
       Action::permit,
       Action::permit},
      {"loopback", {.loopback = true}, Action::permit, Action::permit},
      {"DHCP", {.protocol = 17, .remotePort = 67, .localPort = 68}, Action::permit, Action::permit},
      {"IPv6 neighbour solicitation",
       {.layer = Layer::connectV6, .protocol = 58, .remotePort = 0, .localPort = 135},
       Action::permit,
       Action::permit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verdict(filters, c.packet), c.expected);
    // The withoutServers column shows that an empty server list changes only the DNS rows: with no
    // DNS block, a query through the tunnel falls to the tunnel permit.
    EXPECT_EQ(verdict(unrestricted, c.packet), c.withoutServers);
  }
}

// Records the sessions the kill switch opens, what it adds and when each ends.
struct Recorder {
  std::vector<std::string> events;
  std::map<int, std::vector<Filter>> live;
  int opened = 0;
  bool failAdding = false;

  // Each call opens a session with the next id, and that id is its key in live, so ending a
  // session removes exactly its own filters.
  OpenSession opener() {
    return [this]() -> base::Result<std::unique_ptr<Session>> {
      int id = ++opened;
      events.push_back("open " + std::to_string(id));
      return std::unique_ptr<Session>(std::make_unique<Recorded>(*this, id));
    };
  }
  // What a packet meets: every live session must let it through.
  Action verdict(const Packet& p) const {
    for (const auto& [id, filters] : live)
      if (wfp::verdict(filters, p) == Action::block) return Action::block;
    return Action::permit;
  }

  class Recorded final : public Session {
   public:
    Recorded(Recorder& r, int id) : r_(r), id_(id) {}
    // Erasing on destruction mirrors the rule in Session that ending a session removes what was
    // added through it.
    ~Recorded() override {
      r_.live.erase(id_);
      r_.events.push_back("end " + std::to_string(id_));
    }
    base::Status add(const std::vector<Filter>& filters) override {
      // A failed add leaves live untouched, so the filters of the earlier session still decide.
      if (r_.failAdding) return base::fail("отказ");
      r_.live[id_] = filters;
      r_.events.push_back("add " + std::to_string(id_));
      return {};
    }

   private:
    Recorder& r_;
    int id_;
  };
};

TEST(WfpFirewall, NewRulesReplaceTheOldOnlyOnceTheyAreAllIn) {
  Recorder rec;
  auto fw = createFirewall(rec.opener());
  const Luid next = kTunnel + 1;
  ASSERT_TRUE(fw->enable(kTunnel, {}));
  ASSERT_TRUE(fw->enable(next, {}));
  // Session 2 receives its filters before session 1 ends, which is the order WfpFirewall::enable
  // must keep.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"open 1", "add 1", "open 2", "add 2", "end 1"}));
  EXPECT_EQ(rec.verdict({.iface = next}), Action::permit);
  // kTunnel is no longer the tunnel, so its traffic meets only the block of everything else.
  EXPECT_EQ(rec.verdict({.iface = kTunnel}), Action::block);

  // A failed replacement leaves the rules in place.
  rec.failAdding = true;
  EXPECT_FALSE(fw->enable(kTunnel, {}));
  // Session 3 opened, its add failed, and it ended when enable returned, while session 2 stayed
  // live.
  EXPECT_EQ(rec.events.back(), "end 3");
  EXPECT_EQ(rec.verdict({.iface = next}), Action::permit);
  EXPECT_EQ(rec.verdict({}), Action::block);

  fw->disable();
  EXPECT_TRUE(rec.live.empty());
  // With no live session, Recorder::verdict permits everything.
  EXPECT_EQ(rec.verdict({}), Action::permit);
}

// Wine has no filtering platform: the system's sessions must fail with a readable error, not
// crash, and leave nothing on.
TEST(WfpFirewall, TheSystemsEngineWorksOrFailsCleanly) {
  auto fw = platform::createFirewall();
  auto st = fw->enable(1, {Addr::v4(10, 8, 0, 1)});
  if (st) {
    EXPECT_TRUE(fw->enable(2, {}));
  } else {
    EXPECT_FALSE(st.error().text().empty());
  }
  fw->disable();
  auto again = fw->enable(1, {});
  // Both calls must succeed or both must fail, so disable leaves the object usable and an engine's
  // failure is consistent.
  EXPECT_EQ(again.has_value(), st.has_value());
  fw->disable();
}

}  // namespace
}  // namespace platform::wfp
