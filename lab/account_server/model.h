// The account server's state, in memory: accounts, their access, devices, sessions and the
// pending sign-ins. Every product path is one method; the lab's own control calls are apart.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"

namespace lab {

using base::Json;

// What the lab hands every device that gets access: its one VPN server and fallback entry.
struct Offer {
  std::string conf;                // the device's configuration text
  std::vector<std::string> ports;  // alternative endpoint ports
  Json fb;                         // fallback description; null when the lab has none
  Json servers = Json::array();    // server choices shown in the settings
  std::string bot = "veltrano_lab_bot";
  int powBits = 15;
  std::string vpnNet;  // requests from this IPv4 prefix came through the tunnel
  // When set, a request over loopback counts as coming from the local address the routes would
  // use to reach this IPv4 address (the operator's server, as the app would reach it).
  std::string routeProbe;
};

// One exchange as it arrived.
struct Call {
  std::string method;   // "GET" or "POST"
  std::string path;     // without the query
  std::string session;  // the "x-session" header
  std::string body;
  std::map<std::string, std::string> query;
  std::string base;    // scheme and authority the client used, for links back to us
  std::string remote;  // the client's address
};

struct Reply {
  int status = 200;
  Json body = Json::object();
};

struct Device {
  std::string name, label, install, account;
  Json opts = Json::object();  // "dns", "lan", "direct"
  int directV = 0;
  Json seen;  // the last access request of this device, for tests
};

// One access (a subscription): "ok", "none", "expired" or "paused"; "wait" and "full" are what
// a device sees while rounds of waiting remain or no place is free.
struct Access {
  std::string id;
  std::string state = "ok";
  int waitRounds = 0;
  int places = 3;
  int64_t until = 0;
  bool trial = false, hsWait = false;
  bool withFb = true;
  std::string hint;
  Json probe, turn;  // null: not sent
  std::vector<Device> devices;
  int nextDevice = 1;
};

struct Account {
  std::string id;
  std::string channel;  // "telegram", "email" or "invite"
  std::string email, name;
  std::string access;   // id of the access it uses
  bool family = false;  // signed in by an invitation into someone else's access
  bool trialUsed = false;
  int server = 0;
  bool helpAsk = false;
};

class Model {
 public:
  Model(Offer offer, const base::Clock& clock);

  // A product path; unknown paths answer 404.
  Reply handle(const Call& call);

  // The lab's own controls, for tests and for the person at the lab's page.
  base::Status confirmTelegram(const std::string& nonce, const std::string& account = "owner");
  base::Status refuseTelegram(const std::string& nonce);
  std::optional<std::string> mailCode(const std::string& email) const;
  base::Result<std::string> newInvite(const std::string& account = "owner");
  // Changes an account and its access; the members are those of `Access` and `Account`.
  base::Status configure(const Json& change);
  std::optional<std::string> accountOf(const std::string& session) const;
  Json dump() const;
  // The cabinet page's view of the account behind a one-time link, if it is valid.
  std::optional<Json> cabinet(const std::string& ticket);

 private:
  struct Login {
    int64_t created = 0;
    std::string state = "wait";  // "wait", "yes" or "no"
    std::string token;
  };
  struct Mail {
    std::string code;
    int64_t created = 0;
    int attempts = 0;
  };
  struct Invite {
    std::string access, from;
    int64_t created = 0;
    bool used = false;
  };
  struct Ctx {
    const Call& call;
    Json body;
    Account* account = nullptr;
  };
  using Handler = Reply (Model::*)(Ctx&);
  struct Route {
    const char* method;
    const char* path;
    bool session;
    Handler handler;
  };
  static const Route kRoutes[];

  // Product paths.
  Reply app(Ctx&);
  Reply me(Ctx&);
  Reply trial(Ctx&);
  Reply weblink(Ctx&);
  Reply probe(Ctx&);
  Reply logout(Ctx&);
  Reply loginStart(Ctx&);
  Reply loginCheck(Ctx&);
  Reply loginPow(Ctx&);
  Reply loginEmail(Ctx&);
  Reply loginCode(Ctx&);
  Reply loginInvite(Ctx&);
  Reply label(Ctx&);
  Reply opts(Ctx&);
  Reply server(Ctx&);
  Reply direct(Ctx&);
  Reply invite(Ctx&);
  Reply support(Ctx&);
  Reply check(Ctx&);
  Reply helpAsk(Ctx&);
  Reply helpAskNo(Ctx&);
  Reply helpStart(Ctx&);
  Reply helpStop(Ctx&);

  int64_t now() const;
  Account& newAccount(std::string channel, std::string accessId);
  Account* findAccount(const std::string& id);
  Access& accessOf(const Account& account);
  std::string newSession(const std::string& account);
  // The device of this account named `name`, among those it may see.
  Device* ownDevice(Account& account, const Json& name);
  std::string deviceConf(const Account& account, const Device& device) const;
  Json okAnswer(Account& account, Access& access, Device& device, const Json& request);
  Json subscription(const Account& account, const Access& access) const;
  std::string newInviteLocked(const Account& account);

  Offer offer_;
  const base::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, Access> accesses_;
  std::map<std::string, std::string> sessions_;                // token -> account id
  std::map<std::string, Login> logins_;                        // nonce -> sign-in by Telegram
  std::map<std::string, std::pair<int64_t, int>> challenges_;  // token -> (created, bits)
  std::map<std::string, Mail> mail_;                           // address -> the code sent there
  std::map<std::string, Invite> invites_;
  std::map<std::string, std::string> cabinetLinks_;  // one-time ticket -> account id
  std::map<std::string, std::string> shares_;        // screen-share token -> account id
  Json tickets_ = Json::array();
  Json probes_ = Json::array();
  int nextAccount_ = 1;
  int nextTicket_ = 1001;
};

}  // namespace lab
