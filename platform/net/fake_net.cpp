/*
 * Implements FakeNet. Every operation takes mu_, records its name through check() and fails if a
 * test named it with fail(); otherwise it updates in-memory maps and a route table. Routes match
 * on interface, destination and next hop only. The test-side methods change or read that state
 * without being recorded.
 */
#include "platform/net/fake_net.h"

#include <algorithm>

namespace platform {
namespace {
bool same(const Route& r, Luid luid, const Prefix& dest, const Addr& hop) {
  return r.luid == luid && r.dest == dest && r.hop == hop;
}
}  // namespace

// Records op before looking it up, so a call made to fail still shows in calls().
base::Status FakeNet::check(const std::string& op) {
  calls_.push_back(op);
  auto it = failing_.find(op);
  if (it == failing_.end()) return {};
  return base::fail(it->second);
}

base::Status FakeNet::setAddresses(Luid luid, const std::vector<Prefix>& addrs) {
  std::lock_guard lock(mu_);
  if (auto st = check("setAddresses"); !st) return st;
  addrs_[luid] = addrs;
  return {};
}

base::Status FakeNet::addRoute(const Route& route) {
  std::lock_guard lock(mu_);
  // Checks a name for the whole family, then one for this destination. Both names are recorded,
  // the second only when the first passes.
  if (auto st = check(route.dest.addr.v6 ? "addRoute6" : "addRoute"); !st) return st;
  if (auto st = check("addRoute " + route.dest.text()); !st) return st;
  bool exists = std::any_of(table_.begin(), table_.end(), [&](const Route& r) {
    return same(r, route.luid, route.dest, route.hop);
  });
  // A second route with the same interface, destination and hop is refused.
  if (exists) return base::fail("маршрут уже есть");
  table_.push_back(route);
  return {};
}

base::Result<bool> FakeNet::hasRoute(Luid luid, const Prefix& dest, const Addr& hop) {
  std::lock_guard lock(mu_);
  if (auto st = check("hasRoute"); !st) return base::fail(st.error());
  return std::any_of(table_.begin(), table_.end(),
                     [&](const Route& r) { return same(r, luid, dest, hop); });
}

base::Status FakeNet::deleteRoute(Luid luid, const Prefix& dest, const Addr& hop) {
  std::lock_guard lock(mu_);
  if (auto st = check("deleteRoute"); !st) return st;
  // Every matching route is removed; when none matches, the table is untouched and the call fails.
  auto it = std::remove_if(table_.begin(), table_.end(),
                           [&](const Route& r) { return same(r, luid, dest, hop); });
  if (it == table_.end()) return base::fail("нет такого маршрута");
  table_.erase(it, table_.end());
  return {};
}

base::Result<std::vector<Route>> FakeNet::routes4() {
  std::lock_guard lock(mu_);
  if (auto st = check("routes4"); !st) return base::fail(st.error());
  std::vector<Route> out;
  std::copy_if(table_.begin(), table_.end(), std::back_inserter(out),
               [](const Route& r) { return r.dest.addr.isV4(); });
  return out;
}

base::Result<IfaceRow> FakeNet::ifaceRow(Luid luid) {
  std::lock_guard lock(mu_);
  if (auto st = check("ifaceRow"); !st) return base::fail(st.error());
  auto it = rows_.find(luid);
  // rows_ is checked first, so readable_ is only looked up for a known interface.
  if (it == rows_.end() || !readable_[luid]) return base::fail("нет такого интерфейса");
  return it->second;
}

base::Status FakeNet::setIfaceRow(Luid luid, const IfaceRow& row) {
  std::lock_guard lock(mu_);
  if (auto st = check("setIfaceRow"); !st) return st;
  // The readable flag applies to reading only; writing needs just a known interface.
  if (!rows_.contains(luid)) return base::fail("нет такого интерфейса");
  rows_[luid] = row;
  return {};
}

base::Status FakeNet::setDns(Luid luid, const std::vector<Addr>& servers) {
  std::lock_guard lock(mu_);
  if (auto st = check("setDns"); !st) return st;
  dns_[luid] = servers;
  return {};
}

void FakeNet::restoreDns(Luid luid) {
  std::lock_guard lock(mu_);
  // Recorded without check(), so fail() cannot make it fail.
  calls_.push_back("restoreDns");
  dns_.erase(luid);
}

base::Result<Luid> FakeNet::luidFromGuid(std::string_view) {
  std::lock_guard lock(mu_);
  if (auto st = check("luidFromGuid"); !st) return base::fail(st.error());
  // Once check() passes it always fails: no GUID is known.
  return base::fail("нет такого адаптера");
}

void FakeNet::fail(const std::string& op, const std::string& text) {
  std::lock_guard lock(mu_);
  failing_[op] = text;
}

void FakeNet::addInterface(Luid luid, IfaceRow row, bool readable) {
  std::lock_guard lock(mu_);
  rows_[luid] = row;
  readable_[luid] = readable;
}

void FakeNet::removeInterface(Luid luid) {
  std::lock_guard lock(mu_);
  rows_.erase(luid);
  addrs_.erase(luid);
  // Routes go by interface alone, whatever their destination.
  std::erase_if(table_, [&](const Route& r) { return r.luid == luid; });
}

void FakeNet::removeRoute(const Prefix& dest) {
  std::lock_guard lock(mu_);
  // Removes routes with this destination on every interface, and records no call.
  std::erase_if(table_, [&](const Route& r) { return r.dest == dest; });
}

std::vector<Route> FakeNet::routes() {
  std::lock_guard lock(mu_);
  return table_;
}

std::vector<Prefix> FakeNet::addresses(Luid luid) {
  std::lock_guard lock(mu_);
  // For an unknown interface, operator[] adds an entry and returns an empty list.
  return addrs_[luid];
}

std::vector<Addr> FakeNet::dns(Luid luid) {
  std::lock_guard lock(mu_);
  auto it = dns_.find(luid);
  return it == dns_.end() ? std::vector<Addr>{} : it->second;
}

std::vector<std::string> FakeNet::calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

IfaceRow FakeNet::row(Luid luid) {
  std::lock_guard lock(mu_);
  // For an unknown interface, operator[] adds an entry and returns a default IfaceRow.
  return rows_[luid];
}

}  // namespace platform
