/*
 * Tests the emulator end to end over real HTTP. Each test starts two loopback listeners on free
 * ports with a fake clock and a fixed offer. It signs in through the product paths or the lab
 * controls and then checks the answers, the state changes made through configure, and the failure
 * scenarios. The call helper turns a missing answer into status 0 so a timed-out hang can be
 * asserted. It parses bodies without throwing, so a non-JSON body shows up as discarded.
 */
#include "lab/account_server/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include "lab/account_server/pow.h"

namespace lab {
namespace {

using namespace std::chrono_literals;

struct Answer {
  int status = 0;  // 0: no answer
  Json body;
};

class AccountServerTest : public testing::Test {
 protected:
  void SetUp() override {
    Offer offer;
    // The configuration only needs an Endpoint line that a test can find again in the access
    // answer.
    offer.conf = "[Interface]\nPrivateKey = x\n[Peer]\nEndpoint = 10.99.0.1:51820\n";
    offer.ports = {"51820", "51821"};
    offer.fb = {{"host", "10.99.0.1"},
                {"port", 443},
                {"id", "u"},
                {"alt", {{"port", 8444}, {"path", "/xh"}}}};
    offer.servers = Json::array({{{"n", 1}}, {{"n", 2}, {"ms", 40}}});
    // A low powBits keeps the brute-force solve in the e-mail test quick, at about 1024 hashes on
    // average for 10 zero bits.
    offer.powBits = 10;
    offer.vpnNet = "10.77.0.0/24";
    // Two listeners let a scenario bound to one port be checked against the other.
    auto started = AccountServer::start({"127.0.0.1:0", "127.0.0.1:0"}, offer, clock_);
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
  }

  // listener indexes ports(), and timeout bounds the read so a hang scenario can be observed
  // without waiting out its delay.
  Answer call(const std::string& method, const std::string& path, const Json& body = nullptr,
              const std::string& session = "", int listener = 0,
              std::chrono::milliseconds timeout = 5s) {
    httplib::Client client("127.0.0.1", server_->ports()[listener]);
    client.set_read_timeout(timeout);
    // The header is sent even when empty, and the unauthenticated checks rely on exactly that
    // empty session.
    httplib::Headers headers{{"x-session", session}};
    // A null body is sent as "{}", so POST handlers always receive a JSON object.
    auto res = method == "GET" ? client.Get(path, headers)
                               : client.Post(path, headers, body.is_null() ? "{}" : body.dump(),
                                             "application/json");
    if (!res) return {};
    // Parsing with exceptions off returns a discarded value for a body that is not JSON instead of
    // throwing.
    return {res->status, Json::parse(res->body, nullptr, false)};
  }

  // Creates an invitation for the default account through the model's control, then redeems it as
  // a client would; it returns "" when no token comes back.
  std::string signInByInvite() {
    auto code = server_->model().newInvite();
    Answer a = call("POST", "/vb/login/invite", {{"code", *code}});
    EXPECT_EQ(a.status, 200);
    return a.body.value("token", "");
  }

  // The default request always names install "i1", so repeated calls act as the same device.
  Json access(const std::string& session, Json request = {{"install", "i1"}, {"model", "pc"}}) {
    Answer a = call("POST", "/vb/api/app", request, session);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body;
  }

  base::FakeClock clock_;
  std::unique_ptr<AccountServer> server_;
};

TEST_F(AccountServerTest, InviteSignInGivesAccessWithTheLabsConfiguration) {
  std::string code = *server_->model().newInvite();
  Answer signedIn = call("POST", "/vb/login/invite", {{"code", code}});
  ASSERT_EQ(signedIn.status, 200);
  std::string session = signedIn.body["token"];

  Json ok = access(session);
  EXPECT_EQ(ok["state"], "ok");
  EXPECT_NE(ok["conf"].get<std::string>().find("Endpoint = 10.99.0.1:51820"), std::string::npos);
  EXPECT_EQ(ok["ports"], Json::array({"51820", "51821"}));
  EXPECT_EQ(ok["fb"]["host"], "10.99.0.1");
  EXPECT_EQ(ok["fb"]["alt"], Json({{"port", 8444}, {"path", "/xh"}}));
  EXPECT_TRUE(ok["until"].is_number());
  EXPECT_TRUE(ok["name"].is_string());
  // With no hint configured, the answer leaves the member out instead of sending it empty.
  EXPECT_FALSE(ok.contains("hint"));

  // The code works once; sessions it did not hand out are refused.
  EXPECT_EQ(call("POST", "/vb/login/invite", {{"code", code}}).status, 404);
  // A made-up session gets 401 with an error text, and an empty session is refused the same way.
  Answer stranger = call("POST", "/vb/api/app", {{"install", "i1"}}, "not-a-session");
  EXPECT_EQ(stranger.status, 401);
  EXPECT_TRUE(stranger.body["error"].is_string());
  EXPECT_EQ(call("GET", "/vb/api/me", nullptr, "").status, 401);

  // After logout, the same token no longer works.
  EXPECT_EQ(call("POST", "/vb/logout", Json::object(), session).status, 200);
  EXPECT_EQ(call("GET", "/vb/api/me", nullptr, session).status, 401);
}

TEST_F(AccountServerTest, AccessAnswersFollowTheAccountsState) {
  std::string session = signInByInvite();
  struct Case {
    Json change;
    Json expect;  // members the answer must carry
  };
  // The cases change the same account in turn, so later cases inherit earlier changes. For
  // example, state stays "ok" from the fourth case on, which the fifth and sixth cases expect.
  const Case cases[] = {
      {{{"state", "none"}}, {{"state", "none"}}},
      {{{"state", "paused"}}, {{"state", "paused"}}},
      {{{"state", "expired"}}, {{"state", "expired"}}},
      {{{"state", "ok"}, {"hint", "fb"}}, {{"state", "ok"}, {"hint", "fb"}}},
      {{{"trial", true}, {"hsWait", true}, {"hint", ""}},
       {{"state", "ok"}, {"trial", true}, {"hsWait", true}}},
      {{{"probe", {{"every", 60}, {"targets", Json::array()}}}},
       {{"probe", {{"every", 60}, {"targets", Json::array()}}}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server_->model().configure(c.change)) << c.change;
    Json answer = access(session);
    for (const auto& [key, value] : c.expect.items())
      EXPECT_EQ(answer[key], value) << c.change << " gave " << answer;
    // Only state "ok" carries a configuration, so the none, paused and expired answers must lack
    // "conf".
    EXPECT_EQ(answer.contains("conf"), answer["state"] == "ok") << answer;
  }

  // "wait" for the given number of asks, then ok.
  ASSERT_TRUE(server_->model().configure({{"waitRounds", 2}}));
  // With waitRounds 2, two asks answer "wait" and the third answers "ok", one round used per ask.
  EXPECT_EQ(access(session)["state"], "wait");
  EXPECT_EQ(access(session)["state"], "wait");
  EXPECT_EQ(access(session)["state"], "ok");
}

TEST_F(AccountServerTest, FullAccessListsDevicesAndTakesOneOverByName) {
  std::string session = signInByInvite();
  // One place makes the second install find the access full.
  ASSERT_TRUE(server_->model().configure({{"places", 1}}));
  Json first = access(session, {{"install", "laptop"}, {"model", "Windows · laptop"}});
  ASSERT_EQ(first["state"], "ok");

  Json full = access(session, {{"install", "desktop"}, {"model", "Windows · desktop"}});
  ASSERT_EQ(full["state"], "full");
  ASSERT_EQ(full["devices"].size(), 1u);
  EXPECT_EQ(full["devices"][0]["label"], "Windows · laptop");

  // Naming a listed device hands its place to the asking install, and the device keeps its name.
  Json taken = access(session, {{"install", "desktop"}, {"name", full["devices"][0]["name"]}});
  EXPECT_EQ(taken["state"], "ok");
  EXPECT_EQ(taken["name"], full["devices"][0]["name"]);
  // The place moved: the laptop is now the one without a place.
  EXPECT_EQ(access(session, {{"install", "laptop"}})["state"], "full");
  // A name that is not among the account's devices gives 404.
  Answer unknown = call("POST", "/vb/api/app", {{"install", "x"}, {"name", "nope"}}, session);
  EXPECT_EQ(unknown.status, 404);
}

TEST_F(AccountServerTest, EmailSignInNeedsARealProofOfWorkAndTheMailedCode) {
  // Counts up from 0, so it returns the smallest passing n, which the wrong nonce below relies on.
  auto solve = [](const std::string& challenge, int bits) {
    for (int n = 0;; ++n)
      if (powValid(challenge, std::to_string(n), bits)) return std::to_string(n);
  };
  Answer pow = call("GET", "/vb/login/pow");
  ASSERT_EQ(pow.status, 200);
  std::string challenge = pow.body["token"];
  int bits = pow.body["bits"];
  std::string n = solve(challenge, bits);
  std::string wrong = n == "0" ? "1" : std::to_string(std::stoi(n) - 1);  // smaller: no solution

  EXPECT_EQ(call("POST", "/vb/login/email",
                 {{"email", "a@b.c"}, {"pow", {{"token", challenge}, {"nonce", wrong}}}})
                .status,
            400);
  // A challenge is good for one try, right or wrong.
  EXPECT_EQ(call("POST", "/vb/login/email",
                 {{"email", "a@b.c"}, {"pow", {{"token", challenge}, {"nonce", n}}}})
                .status,
            400);
  // A fresh challenge replaces the spent one before the successful try.
  challenge = call("GET", "/vb/login/pow").body["token"];
  Answer sent = call(
      "POST", "/vb/login/email",
      {{"email", "a@b.c"}, {"pow", {{"token", challenge}, {"nonce", solve(challenge, bits)}}}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  // This request carries no proof of work, yet it gets the address error, so the address is
  // checked first.
  EXPECT_EQ(call("POST", "/vb/login/email", {{"email", "no-at"}}).body["error"], "Укажите почту");

  httplib::Client control("127.0.0.1", server_->ports()[0]);
  // The lab's control path reveals the mailed code; the @ is percent-encoded in the query.
  auto mail = control.Get("/lab/mail?email=a%40b.c");
  ASSERT_TRUE(mail);
  std::string code = Json::parse(mail->body)["code"];
  EXPECT_EQ(call("POST", "/vb/login/code", {{"email", "a@b.c"}, {"code", "x"}}).body["error"],
            "Неверный код");
  // Spaces around the code are accepted.
  Answer in = call("POST", "/vb/login/code", {{"email", "a@b.c"}, {"code", " " + code + " "}});
  ASSERT_EQ(in.status, 200);
  // A new e-mail account has no access yet and may take the trial day once.
  std::string session = in.body["token"];
  EXPECT_EQ(access(session)["state"], "none");
  Answer me = call("GET", "/vb/api/me", nullptr, session);
  EXPECT_EQ(me.body["channel"], "email");
  EXPECT_EQ(me.body["trialUsed"], false);
  // The trial can be taken once: 200 the first time and 409 after that.
  EXPECT_EQ(call("POST", "/vb/api/trial", {{"kind", "devices"}}, session).status, 200);
  EXPECT_EQ(access(session)["trial"], true);
  EXPECT_EQ(call("POST", "/vb/api/trial", {{"kind", "devices"}}, session).status, 409);
}

TEST_F(AccountServerTest, TelegramSignInWaitsForTheBotAndEndsWith410WhenRefused) {
  Answer start = call("POST", "/vb/login/start");
  ASSERT_EQ(start.status, 200);
  std::string nonce = start.body["nonce"];
  EXPECT_EQ(start.body["short"].get<std::string>().size(), 6u);
  EXPECT_TRUE(start.body["link"].is_string());
  std::string check = "/vb/login/check?nonce=" + nonce;
  Answer pending = call("GET", check);
  EXPECT_EQ(pending.status, 200);
  // A pending sign-in answers 200 without a token, so the client keeps polling.
  EXPECT_FALSE(pending.body.contains("token"));

  httplib::Client bot("127.0.0.1", server_->ports()[0]);
  // The bot's confirmation goes through the lab control path with a JSON body, while the refusal
  // below uses a form body, so both encodings are accepted.
  ASSERT_EQ(bot.Post("/lab/tg/confirm", Json{{"nonce", nonce}}.dump(), "application/json")->status,
            200);
  Answer confirmed = call("GET", check);
  ASSERT_TRUE(confirmed.body.contains("token"));
  EXPECT_EQ(call("GET", "/vb/api/me", nullptr, confirmed.body["token"]).status, 200);
  // Once the token has been handed out, the nonce is spent and further checks give 410.
  EXPECT_EQ(call("GET", check).status, 410);

  nonce = call("POST", "/vb/login/start").body["nonce"];
  bot.Post("/lab/tg/refuse", "nonce=" + nonce, "application/x-www-form-urlencoded");
  EXPECT_EQ(call("GET", "/vb/login/check?nonce=" + nonce).status, 410);

  nonce = call("POST", "/vb/login/start").body["nonce"];
  // Moving the fake clock 301 seconds ahead makes the still-pending sign-in expire.
  clock_.advance(301s);
  Answer late = call("GET", "/vb/login/check?nonce=" + nonce);
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.body["error"], "Время вышло, нажмите ещё раз");
}

TEST_F(AccountServerTest, ScenariosPlayFailuresOnTheChosenListenerAndRunOut) {
  std::string session = signInByInvite();
  int second = server_->ports()[1];
  // The hang is bound to the second listener and plays only once.
  server_->addScenario(
      {.path = "/vb/api/*", .port = second, .kind = "hang", .delayMs = 1000, .times = 1});
  // With a 200 ms read timeout against a 1000 ms hang, the client gets no answer and the helper
  // reports status 0.
  EXPECT_EQ(call("GET", "/vb/api/me", nullptr, session, 1, 200ms).status, 0);
  EXPECT_EQ(call("GET", "/vb/api/me", nullptr, session, 0).status, 200);  // the other listener
  // The hang was used up when taken, even though its server thread may still be sleeping.
  EXPECT_EQ(call("GET", "/vb/api/me", nullptr, session, 1).status, 200);  // used up

  server_->addScenario(
      *parseScenario({{"path", "/vb/api/app"}, {"kind", "status"}, {"status", 500}, {"times", 1}}));
  Answer failed = call("POST", "/vb/api/app", {{"install", "i"}}, session);
  EXPECT_EQ(failed.status, 500);
  // The default scenario body "{}" arrives as an empty object.
  EXPECT_EQ(failed.body, Json::object());

  server_->addScenario({.path = "*", .kind = "garbage", .times = 1});
  // The garbage body is not JSON, so the lenient parse yields a discarded value.
  EXPECT_TRUE(call("GET", "/vb/api/me", nullptr, session).body.is_discarded());

  httplib::Client control("127.0.0.1", server_->ports()[0]);
  // Scenarios can also be added over the control path. This one has no times, so it plays until
  // cleared, and its object body is serialized.
  auto added = control.Post("/lab/scenario",
                            Json{{"path", "/vb/login/check"},
                                 {"kind", "status"},
                                 {"status", 410},
                                 {"body", {{"error", "Отклонено"}}}}
                                .dump(),
                            "application/json");
  ASSERT_EQ(added->status, 200);
  EXPECT_EQ(call("GET", "/vb/login/check?nonce=x").body["error"], "Отклонено");
  EXPECT_EQ(call("GET", "/vb/login/check?nonce=x").status, 410);  // until cleared
  // DELETE clears every scenario, so the model answers again with its own error for the unknown
  // nonce.
  control.Delete("/lab/scenario");
  EXPECT_EQ(call("GET", "/vb/login/check?nonce=x").body["error"],
            "Вход не найден, нажмите ещё раз");
  // An unknown kind is refused.
  EXPECT_FALSE(parseScenario({{"kind", "explode"}}));
}

TEST_F(AccountServerTest, SettingsChangeTheDeviceAndItsConfiguration) {
  std::string session = signInByInvite();
  Json before = access(session);
  std::string name = before["name"];

  struct Case {
    const char* path;
    Json body;
    int status;
  };
  // The cases run in order on the same device. The label is trimmed, 41 characters are refused,
  // and an unknown device gives 404. An unknown dns value, a server number beyond the offer's two
  // entries and blank support text each give 400.
  const Case cases[] = {
      {"/vb/api/label", {{"name", name}, {"label", "  Ноутбук  "}}, 200},
      {"/vb/api/label", {{"name", name}, {"label", std::string(41, 'x')}}, 400},
      {"/vb/api/label", {{"name", "other"}, {"label", "x"}}, 404},
      {"/vb/api/opts", {{"name", name}, {"dns", "ads"}, {"lan", true}, {"app", true}}, 200},
      {"/vb/api/opts", {{"name", name}, {"dns", "all"}}, 400},
      {"/vb/api/server", {{"n", 2}}, 200},
      {"/vb/api/server", {{"n", 7}}, 400},
      {"/vb/api/support", {{"text", "  "}}, 400},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("POST", c.path, c.body, session).status, c.status) << c.path << c.body;

  Json after = access(session);
  // The changed options alter the device's configuration text.
  EXPECT_NE(after["conf"], before["conf"]);  // the app reconnects on a changed text
  Json me = call("GET", "/vb/api/me", nullptr, session).body;
  // The device is listed under the first subscription's confs in the account view.
  Json device = me["subs"][0]["confs"][0];
  EXPECT_EQ(device["label"], "Ноутбук");
  EXPECT_EQ(device["opts"]["dns"], "ads");
  EXPECT_EQ(device["opts"]["lan"], true);
  EXPECT_EQ(me["server"], 2);
  // An account that signed in through an invitation is marked family.
  EXPECT_EQ(me["family"], true);

  // The text mixes a URL, a blank line, a non-host and a repeat differing only in case. The answer
  // keeps lower-case hosts once each, in order.
  Answer sites =
      call("POST", "/vb/api/direct",
           {{"name", name},
            {"sites", "https://Bank.example/login\n\nnot a site\nbank.example\ngosuslugi.ru"}},
           session);
  EXPECT_EQ(sites.body["sites"], Json::array({"bank.example", "gosuslugi.ru"}));
  // Asking with the old direct version "0" returns the new list, at version "1".
  EXPECT_EQ(access(session, {{"install", "i1"}, {"dv", "0"}})["direct"]["v"], "1");

  EXPECT_GE(call("POST", "/vb/api/support", {{"text", "не работает"}, {"app", true}, {"diag", "d"}},
                 session)
                .body["ticket"]
                .get<int>(),
            1);
  // An invited relative cannot invite further; the check sees it did not come through the tunnel.
  EXPECT_EQ(call("POST", "/vb/api/invite", Json::object(), session).status, 403);
  Json check = call("GET", "/vb/api/check", nullptr, session).body;
  EXPECT_EQ(check["via"], "direct");
  EXPECT_EQ(check["active"].size(), 1u);
}

// The switches the settings screen's tests use: a slow answer that still arrives, the sign-in
// channel, and devices removed behind a signed-in app's back.
TEST_F(AccountServerTest, SwitchesForTheSettingsScreen) {
  std::string session = signInByInvite();
  std::string name = access(session)["name"];
  // A slow scenario only delays, so the model still answers 200 and the elapsed time is at least
  // the delay.
  server_->addScenario(*parseScenario(
      {{"path", "/vb/api/label"}, {"kind", "slow"}, {"delayMs", 300}, {"times", 1}}));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("POST", "/vb/api/label", {{"name", name}, {"label", "x"}}, session).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  // The session is mapped to its account id so that configure can target that account.
  std::string account = *server_->model().accountOf(session);
  // configure can name an account and change its channel, e-mail and family flag, empty its
  // servers list and drop its devices in one call.
  ASSERT_TRUE(server_->model().configure({{"account", account},
                                          {"channel", "email"},
                                          {"email", "a@b.test"},
                                          {"dropDevices", true},
                                          {"family", false},
                                          {"servers", Json::array()}}));
  Json me = call("GET", "/vb/api/me", nullptr, session).body;
  EXPECT_EQ(me["channel"], "email");
  EXPECT_EQ(me["email"], "a@b.test");
  EXPECT_EQ(me["family"], false);
  EXPECT_EQ(me["servers"], Json::array());
  EXPECT_EQ(me["subs"][0]["confs"], Json::array());
  // A servers value that is not an array is refused.
  EXPECT_FALSE(server_->model().configure({{"account", account}, {"servers", 3}}));
}

}  // namespace
}  // namespace lab
