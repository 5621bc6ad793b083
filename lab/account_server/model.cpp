/*
 * Keeps the account server's whole state in memory: accounts and the accesses they share, each
 * access with its places and devices, plus sessions, pending sign-ins, proof-of-work challenges,
 * mailed codes, invites, help shares, support tickets and probe results. handle() takes the mutex,
 * finds the route by method and path, parses a POST body and resolves the session to an account
 * before calling the route's handler, which runs with the lock held. The lab-facing methods take
 * the same lock themselves, while newInviteLocked expects the caller to hold it. A bot sign-in
 * goes loginStart, then confirm or refuse, then loginCheck; a mail sign-in goes loginPow, then
 * loginEmail, then loginCode.
 */
#include "lab/account_server/model.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "lab/account_server/pow.h"
#include "lab/account_server/random.h"
#include "lab/account_server/route_source.h"

namespace lab {
namespace {

// Times here are Unix seconds, as returned by now().
constexpr int64_t kDay = 86400;
constexpr int64_t kLoginLife = 300;  // a Telegram confirmation waits at most 5 minutes
// A proof-of-work token from loginPow must be used in loginEmail within 10 minutes.
constexpr int64_t kChallengeLife = 600;
constexpr int64_t kMailCodeLife = 600;
// The fifth wrong guess erases the code, so a new one must be requested.
constexpr int kMailCodeAttempts = 5;
constexpr int64_t kInviteLife = 7 * kDay;
// Counted in code points by utf8Length, not in bytes.
constexpr size_t kMaxLabel = 40;
// At most this many distinct hosts are kept; lines after the limit is reached are ignored.
constexpr size_t kMaxSites = 200;

Reply error(int status, std::string text) {
  return {status, Json{{"error", std::move(text)}}};
}

Reply badRequest() {
  return error(400, "Неверный запрос");
}

// Returns the value only when the key exists and holds a string; {"code": 123} gives nullopt.
std::optional<std::string> text(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The cast to unsigned char keeps UTF-8 bytes of 0x80 and above from reaching isspace as negative
// values. A trailing '\r' from CRLF input is removed as well.
std::string trim(std::string_view s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Counts every byte that is not a continuation byte (10xxxxxx), so on valid UTF-8 it gives code
// points: a six-letter Cyrillic word takes 12 bytes and counts as 6.
size_t utf8Length(std::string_view s) {
  return std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
}

bool inPrefix(const std::string& address, const std::string& prefix) {
  auto parse = [](const std::string& s, uint32_t& out) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    out = a << 24 | b << 16 | c << 8 | d;
    return true;
  };
  auto slash = prefix.find('/');
  if (slash == std::string::npos) return false;
  uint32_t net, addr;
  int bits = std::atoi(prefix.c_str() + slash + 1);
  if (!parse(prefix.substr(0, slash), net) || !parse(address, addr) || bits < 0 || bits > 32)
    return false;
  // The prefix length 0 is handled apart because shifting a 32-bit value by 32 is undefined.
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (net & mask) == (addr & mask);
}

// One bypass site as the user typed it, reduced to its host name; empty when it is not one.
std::string siteHost(std::string line) {
  line = trim(line);
  std::transform(line.begin(), line.end(), line.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (auto scheme = line.find("://"); scheme != std::string::npos) line.erase(0, scheme + 3);
  if (auto path = line.find_first_of("/?#:"); path != std::string::npos) line.erase(path);
  static const std::regex host(R"(^([a-z0-9]([a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,}$)");
  return std::regex_match(line, host) ? line : std::string();
}

}  // namespace

// The routing table that handle scans in order. Each entry gives the method, the path, whether a
// session is required, and the handler.
const Model::Route Model::kRoutes[] = {
    {"POST", "/vb/api/app", true, &Model::app},
    {"GET", "/vb/api/me", true, &Model::me},
    {"POST", "/vb/api/trial", true, &Model::trial},
    {"POST", "/vb/api/weblink", true, &Model::weblink},
    {"POST", "/vb/api/probe", true, &Model::probe},
    {"POST", "/vb/logout", true, &Model::logout},
    {"POST", "/vb/login/start", false, &Model::loginStart},
    {"GET", "/vb/login/check", false, &Model::loginCheck},
    {"GET", "/vb/login/pow", false, &Model::loginPow},
    {"POST", "/vb/login/email", false, &Model::loginEmail},
    {"POST", "/vb/login/code", false, &Model::loginCode},
    {"POST", "/vb/login/invite", false, &Model::loginInvite},
    {"POST", "/vb/api/label", true, &Model::label},
    {"POST", "/vb/api/opts", true, &Model::opts},
    {"POST", "/vb/api/server", true, &Model::server},
    {"POST", "/vb/api/direct", true, &Model::direct},
    {"POST", "/vb/api/invite", true, &Model::invite},
    {"POST", "/vb/api/support", true, &Model::support},
    {"GET", "/vb/api/check", true, &Model::check},
    {"GET", "/vb/api/help/ask", true, &Model::helpAsk},
    {"POST", "/vb/api/help/askno", true, &Model::helpAskNo},
    {"POST", "/vb/api/help/start", true, &Model::helpStart},
    {"POST", "/vb/api/help/stop", true, &Model::helpStop},
};

// Seeds one access, "a1", valid for 30 days, and the account "owner" on it. Lab calls use "owner"
// as their default account.
Model::Model(Offer offer, const base::Clock& clock) : offer_(std::move(offer)), clock_(clock) {
  // The lab's person owns one paid access with free places.
  Access& access = accesses_["a1"];
  access.id = "a1";
  access.until = now() + 30 * kDay;
  Account& owner = accounts_["owner"];
  owner.id = "owner";
  owner.channel = "telegram";
  owner.name = "Лаборатория";
  owner.access = "a1";
}

int64_t Model::now() const {
  return base::unixSeconds(clock_.now());
}

// The whole call runs under mu_, handler included, so handlers touch the maps without any locking
// of their own.
Reply Model::handle(const Call& call) {
  std::lock_guard lock(mu_);
  for (const Route& route : kRoutes) {
    if (call.method != route.method || call.path != route.path) continue;
    Ctx ctx{call, Json::object()};
    if (call.method == "POST") {
      // An empty POST body counts as {}. For other methods the body stays an empty object and the
      // request body is never read.
      ctx.body = Json::parse(call.body.empty() ? "{}" : call.body, nullptr, false);
      if (!ctx.body.is_object()) return badRequest();
    }
    if (route.session) {
      auto it = sessions_.find(call.session);
      // A session route with an empty or unknown token ends here with 401, before the handler
      // runs.
      if (call.session.empty() || it == sessions_.end())
        return error(401, "Сессия закончилась, войдите заново");
      ctx.account = findAccount(it->second);
    }
    return (this->*route.handler)(ctx);
  }
  // A path that exists but is called with the wrong method also gets 404, because the method and
  // path must both match.
  return error(404, "Не найдено");
}

// Account ids are "u" followed by a counter. With no access id given, the account gets its own
// access named "a-<id>" in state "none". An invite passes the inviter's access id instead, so the
// new account shares that access's places.
Account& Model::newAccount(std::string channel, std::string accessId) {
  std::string id = "u" + std::to_string(nextAccount_++);
  if (accessId.empty()) {
    // A new user has no access until a trial or a payment.
    accessId = "a-" + id;
    Access& access = accesses_[accessId];
    access.id = accessId;
    access.state = "none";
  }
  Account& account = accounts_[id];
  account.id = id;
  account.channel = std::move(channel);
  account.access = std::move(accessId);
  return account;
}

Account* Model::findAccount(const std::string& id) {
  auto it = accounts_.find(id);
  return it == accounts_.end() ? nullptr : &it->second;
}

// at() throws when the account's access id is missing from the map.
Access& Model::accessOf(const Account& account) {
  return accesses_.at(account.access);
}

// Maps a fresh token to the account id. logout is the only code in this file that removes a
// session.
std::string Model::newSession(const std::string& account) {
  std::string token = randomHex(32);
  sessions_[token] = account;
  return token;
}

// Only a JSON string can name a device. An owner can pick any device of the access, but a family
// member can pick only the devices whose account is its own.
Device* Model::ownDevice(Account& account, const Json& name) {
  if (!name.is_string()) return nullptr;
  for (Device& d : accessOf(account).devices)
    if (d.name == name.get<std::string>() && (!account.family || d.account == account.id))
      return &d;
  return nullptr;
}

// For example, opts {"dns":"ads","lan":true} on an account with server 2 put "# dns=ads", "#
// lan=on" and "# server=2" lines in front of the shared text.
std::string Model::deviceConf(const Account& account, const Device& device) const {
  // The server renders each device's text from its settings; in the lab every device shares
  // the one VPN server, so the settings show as a header and the tunnel stays the same.
  std::string header;
  std::string dns = device.opts.value("dns", "std");
  if (dns != "std") header += "# dns=" + dns + "\n";
  if (device.opts.value("lan", false)) header += "# lan=on\n";
  if (account.server != 0) header += "# server=" + std::to_string(account.server) + "\n";
  return header + offer_.conf;
}

Json Model::okAnswer(Account& account, Access& access, Device& device, const Json& request) {
  Json answer = {{"state", "ok"},
                 {"conf", deviceConf(account, device)},
                 {"until", access.until},
                 {"name", device.name}};
  if (!offer_.ports.empty()) answer["ports"] = offer_.ports;
  if (access.withFb && !offer_.fb.is_null()) answer["fb"] = offer_.fb;
  if (!access.hint.empty()) answer["hint"] = access.hint;
  if (access.trial) answer["trial"] = true;
  if (access.hsWait) answer["hsWait"] = true;
  if (!access.probe.is_null()) answer["probe"] = access.probe;
  if (!access.turn.is_null()) answer["turn"] = access.turn;
  // The client sends dv, the list version it already has. With directV 3, a request carrying dv
  // "3" gets no list, while a missing dv reads as "" and gets the list with v "3".
  std::string v = std::to_string(device.directV);
  if (request.value("dv", "") != v)
    answer["direct"] = {{"nets", device.opts.value("direct", Json::array())}, {"v", v}};
  return answer;
}

// States "none" and "paused" answer with only the state, and "expired" also gives the end time.
// Any other state goes on to binding the install id to a device.
Reply Model::app(Ctx& c) {
  auto install = text(c.body, "install");
  if (!install || install->empty()) return badRequest();
  Access& access = accessOf(*c.account);
  if (access.state == "none" || access.state == "paused") return {200, {{"state", access.state}}};
  if (access.state == "expired") return {200, {{"state", "expired"}, {"until", access.until}}};
  // With waitRounds at 2, the first two calls answer "wait" and the third one proceeds.
  if (access.waitRounds > 0) {
    --access.waitRounds;
    return {200, {{"state", "wait"}}};
  }
  auto& devices = access.devices;
  auto mine = std::find_if(devices.begin(), devices.end(),
                           [&](const Device& d) { return d.install == *install; });
  Device* device = mine == devices.end() ? nullptr : &*mine;
  // Taking over a named device removes the install id from any other device, so an install stays
  // bound to exactly one device.
  if (c.body.contains("name")) {
    // The user says this computer is one of the account's devices: it takes that place over.
    Device* chosen = ownDevice(*c.account, c.body["name"]);
    if (!chosen) return error(404, "Устройство не найдено");
    if (device && device != chosen) device->install.clear();
    chosen->install = *install;
    device = chosen;
  }
  if (!device) {
    // When every place is taken, the answer lists the devices, so the user can choose one by name
    // and send it back in the name field.
    if (static_cast<int>(devices.size()) >= access.places) {
      Json list = Json::array();
      for (const Device& d : devices) list.push_back({{"name", d.name}, {"label", d.label}});
      return {200, {{"state", "full"}, {"devices", list}}};
    }
    Device fresh;
    fresh.name = "d" + std::to_string(access.nextDevice++);
    fresh.label = text(c.body, "model").value_or("");
    fresh.install = *install;
    fresh.account = c.account->id;
    devices.push_back(std::move(fresh));
    device = &devices.back();
  }
  // The last request body is kept as seen, which dump shows.
  device->seen = c.body;
  return {200, okAnswer(*c.account, access, *device, c.body)};
}

// A family member sees only its own devices; the owner sees every device of the access.
Json Model::subscription(const Account& account, const Access& access) const {
  Json confs = Json::array();
  for (const Device& d : access.devices)
    if (!account.family || d.account == account.id)
      confs.push_back({{"name", d.name}, {"label", d.label}, {"opts", d.opts}});
  return {{"id", access.id}, {"state", access.state}, {"until", access.until}, {"confs", confs}};
}

Reply Model::me(Ctx& c) {
  const Account& a = *c.account;
  Json answer = {{"bot", offer_.bot},
                 {"trialUsed", a.trialUsed},
                 {"channel", a.channel},
                 {"family", a.family},
                 {"server", a.server},
                 {"servers", offer_.servers},
                 {"subs", Json::array({subscription(a, accessOf(a))})}};
  if (!a.email.empty()) answer["email"] = a.email;
  if (!a.name.empty()) answer["name"] = a.name;
  return {200, answer};
}

// Only kind "devices" is accepted. The trial is allowed once per account and only while the access
// is not already "ok". It then sets the access, which family members share, to "ok" for one day.
Reply Model::trial(Ctx& c) {
  if (c.body.value("kind", Json()) != "devices") return badRequest();
  Access& access = accessOf(*c.account);
  if (c.account->trialUsed) return error(409, "Пробные сутки уже были");
  if (access.state == "ok") return error(409, "Доступ уже действует");
  c.account->trialUsed = true;
  access.state = "ok";
  access.trial = true;
  access.hsWait = true;
  access.until = now() + kDay;
  return {};
}

// The ticket is good for one visit: cabinet erases it when the page opens.
Reply Model::weblink(Ctx& c) {
  auto to = text(c.body, "to");
  if (!to || (*to != "home" && *to != "plans")) return error(400, "Неизвестная страница");
  std::string ticket = randomHex(16);
  cabinetLinks_[ticket] = c.account->id;
  return {200, {{"url", c.call.base + "/lk?s=" + ticket + (*to == "plans" ? "#plans" : "")}}};
}

Reply Model::probe(Ctx& c) {
  // The res field must be an array; each probe is stored as it came, together with the account id,
  // and dump shows it.
  if (!c.body.contains("res") || !c.body["res"].is_array()) return badRequest();
  probes_.push_back(
      {{"account", c.account->id}, {"os", c.body.value("os", Json())}, {"res", c.body["res"]}});
  return {};
}

Reply Model::logout(Ctx& c) {
  sessions_.erase(c.call.session);
  return {};
}

// Login{now()} stamps the creation time. loginCheck and confirmTelegram treat a login as pending
// while its state is "wait".
Reply Model::loginStart(Ctx& c) {
  std::string nonce = randomHex(16);
  logins_[nonce] = Login{now()};
  // The lab's page stands in for the bot, so a person can confirm without leaving the machine.
  return {200,
          {{"nonce", nonce},
           {"link", c.call.base + "/lab/tg?start=" + nonce},
           {"short", randomDigits(6)},
           {"bot", offer_.bot}}};
}

// Answers 410 for an unknown or refused nonce. A login still waiting after 300 seconds is also
// refused: created at 1000 and polled at 1301, it is erased. A waiting login gets an empty reply,
// so the client polls again. A confirmed login is erased as its token is returned, so the token is
// handed out once.
Reply Model::loginCheck(Ctx& c) {
  auto q = c.call.query.find("nonce");
  auto it = q == c.call.query.end() ? logins_.end() : logins_.find(q->second);
  if (it == logins_.end()) return error(410, "Вход не найден, нажмите ещё раз");
  Login login = it->second;
  if (login.state == "no") {
    logins_.erase(it);
    return error(410, "Вход отклонён в боте");
  }
  if (login.state == "wait" && now() - login.created > kLoginLife) {
    logins_.erase(it);
    return error(410, "Время вышло, нажмите ещё раз");
  }
  if (login.state == "wait") return {};
  logins_.erase(it);
  return {200, {{"token", login.token}}};
}

// The challenge records its creation time and the bit count in force when it was issued, and
// loginEmail checks the solution against these.
Reply Model::loginPow(Ctx&) {
  std::string token = randomHex(16);
  challenges_[token] = {now(), offer_.powBits};
  return {200, {{"token", token}, {"bits", offer_.powBits}}};
}

Reply Model::loginEmail(Ctx& c) {
  std::string email = trim(text(c.body, "email").value_or(""));
  if (email.find('@') == std::string::npos) return error(400, "Укажите почту");
  const Json& pow = c.body.value("pow", Json::object());
  auto token = pow.is_object() ? text(pow, "token") : std::nullopt;
  auto nonce = pow.is_object() ? text(pow, "nonce") : std::nullopt;
  auto it = token ? challenges_.find(*token) : challenges_.end();
  if (it == challenges_.end() || !nonce)
    return error(400, "Проверка не пройдена, попробуйте ещё раз");
  auto [created, bits] = it->second;
  // Erased before the solution is checked, so a wrong nonce also uses up the token.
  challenges_.erase(it);  // one solution, one letter
  if (now() - created > kChallengeLife || !powValid(*token, *nonce, bits))
    return error(400, "Проверка не пройдена, попробуйте ещё раз");
  // A new letter replaces any earlier code for the address. The address is only trimmed, not
  // lowercased, so a change of case means a separate entry.
  mail_[email] = Mail{randomDigits(6), now()};
  return {};
}

Reply Model::loginCode(Ctx& c) {
  std::string email = trim(text(c.body, "email").value_or(""));
  std::string code = trim(text(c.body, "code").value_or(""));
  auto it = mail_.find(email);
  // An expired code is erased on its first use, so later tries report it as expired without the
  // age check.
  if (it == mail_.end() || now() - it->second.created > kMailCodeLife) {
    if (it != mail_.end()) mail_.erase(it);
    return error(400, "Код устарел, запросите новый");
  }
  if (code != it->second.code) {
    if (++it->second.attempts >= kMailCodeAttempts) mail_.erase(it);
    return error(400, "Неверный код");
  }
  mail_.erase(it);
  // An address that has signed in before reaches the same account again; a new address gets an
  // "email" account with its own empty access.
  auto same = std::find_if(accounts_.begin(), accounts_.end(),
                           [&](const auto& a) { return a.second.email == email; });
  Account* account = same == accounts_.end() ? nullptr : &same->second;
  if (!account) {
    account = &newAccount("email", "");
    account->email = email;
  }
  return {200, {{"token", newSession(account->id)}}};
}

// An invite works once and for 7 days. The new account joins the inviter's access as a family
// member.
Reply Model::loginInvite(Ctx& c) {
  auto it = invites_.find(text(c.body, "code").value_or(""));
  if (it == invites_.end() || it->second.used || now() - it->second.created > kInviteLife)
    return error(404, "Код не подошёл: он неверный, уже использован или истёк");
  it->second.used = true;
  Account& account = newAccount("invite", it->second.access);
  account.family = true;
  return {200, {{"token", newSession(account.id)}}};
}

Reply Model::label(Ctx& c) {
  std::string label = trim(text(c.body, "label").value_or(""));
  if (label.empty() || utf8Length(label) > kMaxLabel)
    return error(400, "Название: от 1 до 40 символов");
  Device* device = ownDevice(*c.account, c.body.value("name", Json()));
  if (!device) return error(404, "Устройство не найдено");
  device->label = label;
  return {};
}

Reply Model::opts(Ctx& c) {
  auto dns = text(c.body, "dns");
  if (!dns || (*dns != "std" && *dns != "ads" && *dns != "kids"))
    return error(400, "Неизвестный режим защиты");
  Device* device = ownDevice(*c.account, c.body.value("name", Json()));
  if (!device) return error(404, "Устройство не найдено");
  device->opts["dns"] = *dns;
  // lan is true only when the body holds JSON true. A missing value turns it off, so each call
  // sets both options.
  device->opts["lan"] = c.body.value("lan", Json()) == true;
  return {};
}

Reply Model::server(Ctx& c) {
  const Json& n = c.body.value("n", Json());
  if (!n.is_number_integer()) return badRequest();
  int chosen = n.get<int>();
  // 0 means the server is chosen automatically. Any other value must equal the n of one of the
  // offered servers; with the default list, n 3 is refused.
  bool known = chosen == 0 || std::any_of(offer_.servers.begin(), offer_.servers.end(),
                                          [&](const Json& s) { return s.value("n", 0) == chosen; });
  if (!known) return error(400, "Нет такого сервера");
  c.account->server = chosen;
  return {200,
          {{"msg", chosen == 0 ? "Сервер будет выбираться сам"
                               : "Выбран сервер " + std::to_string(chosen) +
                                     ". Подключение обновится само"}}};
}

Reply Model::direct(Ctx& c) {
  auto typed = text(c.body, "sites");
  if (!typed) return badRequest();
  Device* device = ownDevice(*c.account, c.body.value("name", Json()));
  if (!device) return error(404, "Устройство не найдено");
  std::vector<std::string> sites;
  size_t start = 0;
  // Splits the text on '\n'. The condition start <= size also lets the last line through when no
  // newline follows it: for "a.com", find returns npos, end becomes 5, and start becomes 6, which
  // ends the loop.
  while (start <= typed->size() && sites.size() < kMaxSites) {
    size_t end = std::min(typed->find('\n', start), typed->size());
    std::string host = siteHost(typed->substr(start, end - start));
    if (!host.empty() && std::find(sites.begin(), sites.end(), host) == sites.end())
      sites.push_back(host);
    start = end + 1;
  }
  // The new list replaces the old one, and directV goes up so that the next app call sends the
  // list.
  device->opts["direct"] = sites;
  ++device->directV;
  return {200, {{"sites", sites}}};
}

Reply Model::invite(Ctx& c) {
  // Family members, who joined by invite, cannot invite.
  if (c.account->family) return error(403, "Приглашать может только владелец доступа");
  auto code = newInviteLocked(*c.account);
  return {200, {{"link", c.call.base + "/app"}, {"code", code}}};
}

Reply Model::support(Ctx& c) {
  std::string words = trim(text(c.body, "text").value_or(""));
  if (words.empty()) return error(400, "Опишите вопрос");
  int ticket = nextTicket_++;
  tickets_.push_back({{"ticket", ticket},
                      {"account", c.account->id},
                      {"text", words},
                      {"app", c.body.value("app", Json())},
                      {"diag", c.body.value("diag", Json())}});
  return {200, {{"ticket", ticket}}};
}

Reply Model::check(Ctx& c) {
  const Access& access = accessOf(*c.account);
  Json active = Json::array();
  if (access.state == "ok") active.push_back(access.id);
  std::string from = c.call.remote;
  // For a request from a 127.* address with routeProbe set, the address becomes whatever
  // routeSource returns for the probe address, if it returns one.
  if (!offer_.routeProbe.empty() && from.starts_with("127."))
    from = routeSource(offer_.routeProbe).value_or(from);
  bool tunnel = !offer_.vpnNet.empty() && inPrefix(from, offer_.vpnNet);
  return {200, {{"active", active}, {"via", tunnel ? "vpn" : "direct"}}};
}

Reply Model::helpAsk(Ctx& c) {
  return {200, {{"ask", c.account->helpAsk}}};
}

Reply Model::helpAskNo(Ctx& c) {
  c.account->helpAsk = false;
  return {};
}

// Starting a share also stops the help prompt for this account.
Reply Model::helpStart(Ctx& c) {
  if (!text(c.body, "device")) return badRequest();
  std::string token = randomHex(16);
  shares_[token] = c.account->id;
  c.account->helpAsk = false;
  return {200, {{"token", token}}};
}

Reply Model::helpStop(Ctx& c) {
  auto it = shares_.find(text(c.body, "token").value_or(""));
  // Only the account that started a share can stop it.
  if (it == shares_.end() || it->second != c.account->id) return error(404, "Показ не найден");
  shares_.erase(it);
  return {};
}

// The caller must already hold mu_: invite runs inside handle, and newInvite locks first. Codes
// are drawn again until one is not in use yet.
std::string Model::newInviteLocked(const Account& account) {
  std::string code;
  do code = randomInviteCode();
  while (invites_.contains(code));
  invites_[code] = Invite{account.access, account.id, now()};
  return code;
}

// Only a pending login can be confirmed. The session is created here and waits in the login until
// loginCheck hands it over.
base::Status Model::confirmTelegram(const std::string& nonce, const std::string& account) {
  std::lock_guard lock(mu_);
  auto it = logins_.find(nonce);
  if (it == logins_.end() || it->second.state != "wait") return base::fail("нет такого входа");
  if (!findAccount(account)) return base::fail("нет такого аккаунта");
  it->second.state = "yes";
  it->second.token = newSession(account);
  return {};
}

base::Status Model::refuseTelegram(const std::string& nonce) {
  std::lock_guard lock(mu_);
  auto it = logins_.find(nonce);
  if (it == logins_.end() || it->second.state != "wait") return base::fail("нет такого входа");
  it->second.state = "no";
  return {};
}

// Returns the stored code whatever its age; loginCode is where age and attempts are checked.
std::optional<std::string> Model::mailCode(const std::string& email) const {
  std::lock_guard lock(mu_);
  auto it = mail_.find(email);
  if (it == mail_.end()) return std::nullopt;
  return it->second.code;
}

base::Result<std::string> Model::newInvite(const std::string& account) {
  std::lock_guard lock(mu_);
  Account* a = findAccount(account);
  if (!a) return base::fail("нет такого аккаунта");
  return newInviteLocked(*a);
}

std::optional<std::string> Model::accountOf(const std::string& session) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

// Keys are applied one by one. A value of the wrong type throws Json::exception, which is caught
// and reported, but keys applied before it stay changed.
base::Status Model::configure(const Json& change) {
  if (!change.is_object()) return base::fail("нужен объект JSON");
  std::lock_guard lock(mu_);
  Account* account = findAccount(change.value("account", "owner"));
  if (!account) return base::fail("нет такого аккаунта");
  Access& access = accessOf(*account);
  try {
    if (change.contains("state")) {
      std::string state = change["state"];
      static const std::vector<std::string> known{"ok", "none", "expired", "paused"};
      if (std::find(known.begin(), known.end(), state) == known.end())
        return base::fail("состояние: ok, none, expired или paused");
      access.state = state;
      // "expired" moves the end time a day back. "ok" gives 30 days when the old end time has
      // already passed.
      if (state == "expired") access.until = now() - kDay;
      if (state == "ok" && access.until <= now()) access.until = now() + 30 * kDay;
    }
    // Applied after state, so an explicit until wins over the one that state sets.
    if (change.contains("until")) access.until = change["until"];
    if (change.contains("waitRounds")) access.waitRounds = change["waitRounds"];
    if (change.contains("places")) access.places = change["places"];
    if (change.contains("trial")) access.trial = change["trial"];
    if (change.contains("hsWait")) access.hsWait = change["hsWait"];
    if (change.contains("fb")) access.withFb = change["fb"];
    if (change.contains("hint")) access.hint = change["hint"];
    if (change.contains("probe")) access.probe = change["probe"];
    if (change.contains("turn")) access.turn = change["turn"];
    if (change.contains("trialUsed")) account->trialUsed = change["trialUsed"];
    if (change.contains("helpAsk")) account->helpAsk = change["helpAsk"];
    // How the account signs in, as the settings screen names it.
    if (change.contains("channel")) account->channel = change["channel"];
    if (change.contains("email")) account->email = change["email"];
    if (change.contains("name")) account->name = change["name"];
    if (change.contains("family")) account->family = change["family"];
    // The server choices the lab offers every account.
    if (change.contains("servers")) {
      if (!change["servers"].is_array()) return base::fail("servers: нужен список");
      offer_.servers = change["servers"];
    }
    // Devices removed in the cabinet: a signed-in app keeps its old name but has no record.
    if (change.value("dropDevices", false)) access.devices.clear();
    if (change.contains("devices")) {
      // Devices bound elsewhere, to fill places: a list of labels.
      for (const Json& label : change["devices"]) {
        // These devices have no install id, so they take places but are reported as not bound.
        Device d;
        d.name = "d" + std::to_string(access.nextDevice++);
        d.label = label;
        d.account = account->id;
        access.devices.push_back(std::move(d));
      }
    }
  } catch (const Json::exception& e) {
    return base::fail(std::string("неверное значение: ") + e.what());
  }
  return {};
}

// The ticket is erased even when its account is gone, so each ticket opens the page at most once.
std::optional<Json> Model::cabinet(const std::string& ticket) {
  std::lock_guard lock(mu_);
  auto it = cabinetLinks_.find(ticket);
  if (it == cabinetLinks_.end()) return std::nullopt;
  Account* account = findAccount(it->second);
  cabinetLinks_.erase(it);
  if (!account) return std::nullopt;
  Json view = subscription(*account, accessOf(*account));
  view["account"] = account->id;
  return view;
}

Json Model::dump() const {
  std::lock_guard lock(mu_);
  Json out = {{"tickets", tickets_}, {"probes", probes_}};
  // Family members share an access, so each of their entries repeats the same device list.
  for (const auto& [id, a] : accounts_) {
    const Access& access = accesses_.at(a.access);
    Json devices = Json::array();
    for (const Device& d : access.devices)
      devices.push_back({{"name", d.name},
                         {"label", d.label},
                         {"account", d.account},
                         {"bound", !d.install.empty()},
                         {"opts", d.opts},
                         {"seen", d.seen}});
    out["accounts"][id] = {{"channel", a.channel},    {"email", a.email},
                           {"family", a.family},      {"access", a.access},
                           {"state", access.state},   {"waitRounds", access.waitRounds},
                           {"places", access.places}, {"server", a.server},
                           {"helpAsk", a.helpAsk},    {"devices", devices}};
  }
  // Only logins still waiting, unused invites and the count of shares are shown; mail codes are
  // listed whatever their age.
  Json pending = Json::array();
  for (const auto& [nonce, login] : logins_)
    if (login.state == "wait") pending.push_back(nonce);
  out["logins"] = pending;
  Json mail = Json::object();
  for (const auto& [email, m] : mail_) mail[email] = m.code;
  out["mail"] = mail;
  Json invites = Json::array();
  for (const auto& [code, inv] : invites_)
    if (!inv.used) invites.push_back(code);
  out["invites"] = invites;
  out["shares"] = static_cast<int>(shares_.size());
  return out;
}

}  // namespace lab
