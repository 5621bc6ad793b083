// An in-memory network stack for the engine's tests: it keeps routes, addresses, interface rows
// and DNS settings, records every call and fails the operations a test names.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/net.h"

namespace platform {

class FakeNet final : public Net {
 public:
  base::Status setAddresses(Luid luid, const std::vector<Prefix>& addrs) override;
  base::Status addRoute(const Route& route) override;
  base::Result<bool> hasRoute(Luid luid, const Prefix& dest, const Addr& hop) override;
  base::Status deleteRoute(Luid luid, const Prefix& dest, const Addr& hop) override;
  base::Result<std::vector<Route>> routes4() override;
  base::Result<IfaceRow> ifaceRow(Luid luid) override;
  base::Status setIfaceRow(Luid luid, const IfaceRow& row) override;
  base::Status setDns(Luid luid, const std::vector<Addr>& servers) override;
  void restoreDns(Luid luid) override;
  base::Result<Luid> luidFromGuid(std::string_view guid) override;

  // Makes the operation fail with `text`: the method's name, "addRoute6" for every IPv6 route, or
  // "addRoute " + the destination for one route.
  void fail(const std::string& op, const std::string& text);
  // An interface with its row; `readable` false makes reading the row fail.
  void addInterface(Luid luid, IfaceRow row, bool readable = true);
  // What the system does when an adapter goes away: its routes, addresses and DNS go too.
  void removeInterface(Luid luid);
  void removeRoute(const Prefix& dest);

  std::vector<Route> routes();
  std::vector<Prefix> addresses(Luid luid);
  std::vector<Addr> dns(Luid luid);
  std::vector<std::string> calls();
  IfaceRow row(Luid luid);

 private:
  base::Status check(const std::string& op);  // records the call; needs mu_ held

  std::mutex mu_;
  std::vector<Route> table_;
  std::map<Luid, std::vector<Prefix>> addrs_;
  std::map<Luid, std::vector<Addr>> dns_;
  std::map<Luid, IfaceRow> rows_;
  std::map<Luid, bool> readable_;
  std::map<std::string, std::string> failing_;
  std::vector<std::string> calls_;
};

}  // namespace platform
