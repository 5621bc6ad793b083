#include <gtest/gtest.h>

#include "tunnel/engine_fixture.h"
#include "tunnel/tunnel.h"

namespace tunnel {
namespace {

using platform::Addr;
using platform::Prefix;
using testing::confText;
using testing::EngineTest;
using testing::texts;

TEST_F(EngineTest, UpBuildsTheWholeTunnelAndDownRemovesIt) {
  ASSERT_TRUE(engine->up(confText(), {}));
  EXPECT_EQ(engine->lastError(), "");
  EXPECT_EQ(engine->mode().kind, Kind::wireguard);
  EXPECT_EQ(engine->mode().since, clock.now());
  // The fake records each adapter's name with the MTU it was created with.
  EXPECT_EQ(world.adapters, (std::vector<std::string>{"veltrano 1400"}));
  ASSERT_EQ(world.sets.size(), 1u);
  // The endpoint name is resolved before the device is configured, so the settings carry the
  // address.
  EXPECT_NE(world.sets[0].find("endpoint=198.51.100.7:51820\n"), std::string::npos);

  EXPECT_EQ(texts(net->routes()), (std::vector<std::string>{
                                      "1 0.0.0.0/0 via 192.168.1.1 metric 10",
                                      "1 198.51.100.7/32 via 192.168.1.1 metric 0",
                                      "100 0.0.0.0/1 via 0.0.0.0 metric 0",
                                      "100 128.0.0.0/1 via 0.0.0.0 metric 0",
                                      "100 ::/1 via :: metric 0",
                                      "100 8000::/1 via :: metric 0",
                                  }));
  // IPv6 addresses and DNS servers stay off the adapter
  EXPECT_EQ(net->addresses(100), (std::vector<Prefix>{*platform::parsePrefix("10.8.0.2/24")}));
  EXPECT_EQ(net->dns(100), (std::vector<Addr>{Addr::v4(10, 8, 0, 1)}));
  platform::IfaceRow row = net->row(100);
  EXPECT_FALSE(row.autoMetric);
  EXPECT_EQ(row.metric, 0u);
  EXPECT_EQ(row.mtu, 1400);
  EXPECT_TRUE(fw->on());
  EXPECT_EQ(fw->luid(), 100u);
  EXPECT_EQ(fw->dns(), (std::vector<Addr>{Addr::v4(10, 8, 0, 1)}));
  // Stats are the device's dump as it stands.
  EXPECT_EQ(engine->stats(), world.dump);

  engine->down();
  expectNothingLeft();
  EXPECT_TRUE(net->dns(100).empty());
  EXPECT_EQ(engine->mode().kind, Kind::none);
  // Down resets since to the zero time point.
  EXPECT_EQ(engine->mode().since, base::TimePoint{});
  EXPECT_EQ(engine->stats(), "");
}

TEST_F(EngineTest, TheKillSwitchHoldsWhileATunnelIsRebuiltAndWhileAttemptsFail) {
  engine->down();  // lifts whatever an earlier run may have left
  ASSERT_TRUE(engine->up(confText(), {}));
  ASSERT_TRUE(engine->up(confText(), {}));
  // the second tunnel's rules replaced the first's without a gap
  EXPECT_EQ(fw->calls(), (std::vector<std::string>{"disable", "enable 100", "enable 101"}));

  // Each failing attempt leaves mode none; the last firewall call names adapter 103, the one from
  // the attempt whose start failed.
  world.setFails = "неверный jc";
  EXPECT_FALSE(engine->up(confText(), {}));
  world.setFails = std::nullopt;
  world.upFails = "нет потока";  // fails after its own rules went in: they stay as the block
  EXPECT_FALSE(engine->up(confText(), {}));
  world.upFails = std::nullopt;
  EXPECT_TRUE(fw->on());
  EXPECT_EQ(engine->mode().kind, Kind::none);
  EXPECT_EQ(fw->calls().back(), "enable 103");

  // a tunnel without the kill switch lifts the block once it is up
  ASSERT_TRUE(engine->up(confText("10.0.0.0/8"), {}));
  EXPECT_FALSE(fw->on());
  engine->down();
  ASSERT_TRUE(engine->up(confText(), {}));
  // An endpoint that won't resolve fails the attempt, and the running tunnel's block stays on.
  EXPECT_FALSE(engine->up(confText("0.0.0.0/0", "", "nowhere.example:1"), {}));
  EXPECT_TRUE(fw->on());
  engine->down();
  expectNothingLeft();
}

TEST_F(EngineTest, WhileTheKillSwitchBlocksTheLastAnswerForTheEndpointsNameStandsIn) {
  ASSERT_TRUE(engine->up(confText(), {}));
  world.resolverDown = true;
  ASSERT_TRUE(engine->up(confText(), {}));  // the block of the replaced tunnel holds
  EXPECT_NE(world.sets.back().find("endpoint=198.51.100.7:51820\n"), std::string::npos);

  engine->down();  // nothing blocks: the resolver's own answer counts
  auto st = engine->up(confText(), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "точка входа не найдена: сервер имён недоступен");
}

TEST_F(EngineTest, RulesLeftByAnEarlierRunStayUntilATunnelReplacesThemOrDownLiftsThem) {
  // Rules that look left by an earlier run: a failing up keeps them, and only down lifts them.
  fw->leftBehind();
  EXPECT_FALSE(engine->up(confText("0.0.0.0/0", "", "nowhere.example:1"), {}));
  EXPECT_TRUE(fw->on());
  engine->down();
  EXPECT_FALSE(fw->on());

  fw->leftBehind();
  // A new engine over the same firewall: a split tunnel that comes up lifts the leftover rules.
  engine = createEngine(testing::fakeDeps(net, fw, world, clock));
  ASSERT_TRUE(engine->up(confText("10.0.0.0/8"), {}));
  EXPECT_FALSE(fw->on());
}

TEST_F(EngineTest, AnMtuOutOfRangeGivesTheInterfaceTheAdaptersOwn) {
  struct Case {
    std::string mtu;
    std::string adapter;
    int row;
  } cases[] = {{"-5", "veltrano 0", platform::kDefaultMtu}, {"70000", "veltrano 65535", 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtu);
    world.adapters.clear();
    std::string conf = confText();
    // Ten is the length of "MTU = 1400".
    conf.replace(conf.find("MTU = 1400"), 10, "MTU = " + c.mtu);
    ASSERT_TRUE(engine->up(conf, {}));
    EXPECT_EQ(world.adapters, std::vector<std::string>{c.adapter});
    // nextLuid - 1 is the adapter this case just made.
    EXPECT_EQ(net->row(world.nextLuid - 1).mtu, c.row);
    engine->down();
  }
}

TEST_F(EngineTest, EveryFailureLeavesNothingAndIsTheLastError) {
  struct Case {
    std::string name;
    std::function<void(EngineTest&)> arrange;
    std::string conf;
    std::string error;
  } cases[] = {
      {"incomplete", nullptr, "[Interface]\n", "неполный файл настроек"},
      {"unresolved", nullptr, confText("0.0.0.0/0", "", "nowhere.example:1"),
       "точка входа не найдена: имя не найдено"},
      {"bad key", nullptr, std::string(confText()) + "PresharedKey = x\n",
       "неверный ключ в файле настроек"},
      {"no route table", [](EngineTest& t) { t.net->fail("routes4", "таблица недоступна"); },
       confText(), "нет подключения к интернету: таблица недоступна"},
      {"pin refused", [](EngineTest& t) { t.net->fail("addRoute 198.51.100.7/32", "отказано"); },
       confText(), "нет подключения к интернету: отказано"},
      {"adapter", [](EngineTest& t) { t.world.tunFails = "драйвер не найден"; }, confText(),
       "сетевой адаптер: драйвер не найден"},
      {"device", [](EngineTest& t) { t.world.deviceFails = "нет сокета"; }, confText(),
       "устройство WireGuard: нет сокета"},
      {"settings", [](EngineTest& t) { t.world.setFails = "неверный jc"; }, confText(),
       "настройки: неверный jc"},
      {"address", [](EngineTest& t) { t.net->fail("setAddresses", "занят"); }, confText(),
       "адрес: занят"},
      {"route", [](EngineTest& t) { t.net->fail("addRoute 128.0.0.0/1", "нет места"); }, confText(),
       "маршрут: нет места"},
      {"dns", [](EngineTest& t) { t.net->fail("setDns", "отказано"); }, confText(),
       "DNS: отказано"},
      {"start", [](EngineTest& t) { t.world.upFails = "нет потока"; }, confText(),
       "запуск: нет потока"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net = std::make_shared<platform::FakeNet>();
    fw = std::make_shared<platform::FakeFirewall>();
    // The world outlives each case, so its failure switches are cleared by hand.
    world.tunFails = world.deviceFails = world.setFails = world.upFails = std::nullopt;
    EngineTest& self = *this;
    net->addInterface(1, {true, false, 25, 1500});
    ASSERT_TRUE(
        net->addRoute({1, *platform::parsePrefix("0.0.0.0/0"), Addr::v4(192, 168, 1, 1), 10}));
    engine = createEngine(testing::fakeDeps(net, fw, world, clock));
    ASSERT_TRUE(engine->up(confText(), {}));  // a running tunnel goes first, whatever follows
    if (c.arrange) c.arrange(self);

    auto st = engine->up(c.conf, {"51820", "443"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(engine->lastError(), c.error);
    EXPECT_EQ(engine->mode().kind, Kind::none);
    EXPECT_TRUE(fw->on()) << "the replaced tunnel's kill switch holds";
    engine->down();
    expectNothingLeft();
  }
}

TEST_F(EngineTest, RoutesAndKillSwitchFollowTheAllowedIPs) {
  ASSERT_TRUE(engine->up(confText("10.0.0.0/8", ""), {}));
  // A split tunnel routes just its allowed range through the adapter.
  EXPECT_EQ(texts(net->routes()).back(), "100 10.0.0.0/8 via 0.0.0.0 metric 0");
  EXPECT_FALSE(fw->on());
  auto calls = net->calls();
  // With no DNS line, the adapter's DNS is never set.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "setDns"), 0);

  // the whole IPv4 internet without DNS servers: the switch is on and leaves DNS alone
  ASSERT_TRUE(engine->up(confText("0.0.0.0/0", ""), {}));
  EXPECT_TRUE(fw->on());
  EXPECT_TRUE(fw->dns().empty());
}

TEST_F(EngineTest, OptionalStepsFailQuietly) {
  // IPv6 routes, the interface row and the kill switch are optional: their failures neither fail
  // up nor set lastError, and the switch stays off.
  net->fail("addRoute6", "нет IPv6");
  net->fail("setIfaceRow", "нельзя");
  fw->failWith("сессия занята");
  ASSERT_TRUE(engine->up(confText(), {}));
  EXPECT_EQ(engine->lastError(), "");
  EXPECT_FALSE(fw->on());
  engine->down();
  expectNothingLeft();
}

TEST_F(EngineTest, DeviceErrorsBecomeTheLastErrorUntilTheNextUp) {
  ASSERT_TRUE(engine->up(confText(), {}));
  // A message from the device's logger becomes lastError; the next successful up clears it.
  world.logger("рукопожатие не удалось");
  EXPECT_EQ(engine->lastError(), "рукопожатие не удалось");
  ASSERT_TRUE(engine->up(confText(), {}));
  EXPECT_EQ(engine->lastError(), "");
}

TEST_F(EngineTest, AnIPv6EndpointIsNotPinned) {
  ASSERT_TRUE(engine->up(confText("0.0.0.0/0", "", "[2001:db8::7]:51820"), {}));
  // No route is a /32, so no pin was added for the IPv6 endpoint.
  for (const auto& r : net->routes()) EXPECT_NE(r.dest.bits, 32) << r.dest.text();
  engine->down();
  expectNothingLeft();
}

}  // namespace
}  // namespace tunnel
