#include <net/if.h>
#include <nftables/libnftables.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/firewall/firewall.h"
#include "platform/firewall/nft_table_linux.h"
#include "platform/net/socket_mark.h"

namespace platform {
namespace {

constexpr const char* kTable = kNftTable;

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The rule groups, highest priority first: the service's own traffic, DNS only to the given
// servers, loopback, the tunnel with DHCP and neighbour discovery, and nothing else (the policy).
std::string chain(bool out, const std::string& tunnel, const std::vector<Addr>& dns) {
  const std::string dir = out ? "o" : "i";
  const std::string peer = out ? "daddr" : "saddr";
  const std::string port53 = out ? "th dport 53" : "th sport 53";
  std::string s = std::string("  chain ") + (out ? "output" : "input") +
                  " {\n    type filter hook " + (out ? "output" : "input") +
                  " priority filter - 10; policy drop;\n";
  // incoming packets carry no mark: the socket they go to (or their connection) tells them, so a
  // peer that answers from another of its addresses still reaches the service
  if (out)
    s += "    meta mark " + hex(kServiceSocketMark) + " ct mark set meta mark accept\n";
  else
    s += "    ct mark " + hex(kServiceSocketMark) + " accept\n    socket mark " +
         hex(kServiceSocketMark) + " accept\n";
  if (!dns.empty()) {
    std::string set;
    for (const Addr& a : dns) set += (set.empty() ? "" : ", ") + a.text();
    s += "    meta nfproto ipv4 meta l4proto { tcp, udp } " + port53 + " ip " + peer + " != { " +
         set + " } drop\n";
    s += "    meta nfproto ipv6 meta l4proto { tcp, udp } " + port53 + " drop\n";
  }
  s += "    " + dir + "ifname \"lo\" accept\n";
  s += "    " + dir + "ifname \"" + tunnel + "\" accept\n";
  s += out ? "    udp sport 68 udp dport 67 accept\n    udp sport 546 udp dport 547 accept\n"
           : "    udp sport 67 udp dport 68 accept\n    udp sport 547 udp dport 546 accept\n";
  s += "    icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
       "nd-neighbor-advert, "
       "nd-redirect } accept\n";
  return s + "  }\n";
}

class NftFirewall final : public Firewall {
 public:
  NftFirewall() : ctx_(nft_ctx_new(NFT_CTX_DEFAULT)) {
    if (ctx_) {
      nft_ctx_buffer_output(ctx_);
      nft_ctx_buffer_error(ctx_);
    }
  }
  ~NftFirewall() override {
    disable();
    if (ctx_) nft_ctx_free(ctx_);
  }

  base::Status enable(Luid tunnel, const std::vector<Addr>& dns) override {
    std::lock_guard lock(mu_);
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(static_cast<unsigned>(tunnel), name))
      return base::fail(base::lastSystemError());
    // the rules in place (ours, or a dead run's) go in the same atomic script
    std::string script = removal() + "table " + kTable + " {\n" + chain(true, name, dns) +
                         chain(false, name, dns) + "}\n";
    return runLocked(script);
  }

  void disable() override {
    std::lock_guard lock(mu_);
    (void)runLocked(removal());
  }

 private:
  // Removes the table whether or not it exists.
  static std::string removal() {
    return std::string("add table ") + kTable + "\ndelete table " + kTable + "\n";
  }

  base::Status runLocked(const std::string& script) {
    if (!ctx_) return base::fail("nftables недоступен");
    if (nft_run_cmd_from_buffer(ctx_, script.c_str()) != 0) {
      std::string err = nft_ctx_get_error_buffer(ctx_);
      while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
      return base::fail("nftables: " + err);
    }
    return {};
  }

  std::mutex mu_;
  nft_ctx* ctx_;
};

}  // namespace

std::unique_ptr<Firewall> createFirewall() {
  return std::make_unique<NftFirewall>();
}

}  // namespace platform
