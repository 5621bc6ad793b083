// The kill switch in the Windows Filtering Platform: its filters as plain records, and the
// sessions that hold them, behind an interface so that a test can record what is added.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/firewall/firewall.h"

namespace platform::wfp {

// The filtering layers the kill switch uses: outbound connections and inbound accepts.
enum class Layer : uint8_t { connectV4, acceptV4, connectV6, acceptV6 };
enum class Field : uint8_t {
  app,
  user,
  remoteAddress,
  remotePort,
  localPort,  // for ICMP: the message type
  protocol,
  localInterface,
  flags,
};
enum class Match : uint8_t { equal, flagsAllSet };
enum class Action : uint8_t { permit, block };

// The service's own program and account: values only the session can make.
struct ServiceProgram {
  bool operator==(const ServiceProgram&) const = default;
};
struct ServiceAccount {
  bool operator==(const ServiceAccount&) const = default;
};
// Numbers in host order; an IPv4 address as one 32-bit number, an interface as its LUID.
using Value = std::variant<uint8_t, uint16_t, uint32_t, uint64_t, ServiceProgram, ServiceAccount>;

inline constexpr uint32_t kFlagIsLoopback = 0x1;

struct Condition {
  Field field;
  Match match;
  Value value;
  bool operator==(const Condition&) const = default;
};

// In one layer the matching filter of the highest weight decides; all its conditions must hold.
struct Filter {
  Layer layer;
  uint8_t weight;
  Action action;
  std::vector<Condition> conditions;
};

// The five groups of the kill switch for the tunnel adapter, highest weight first: the service's
// own traffic; DNS only to the given servers through the tunnel (when servers are given); loopback;
// the tunnel, DHCP and IPv6 neighbour discovery; a block of everything else.
std::vector<Filter> killSwitchFilters(Luid tunnel, const std::vector<Addr>& dns);

// A session of the filtering platform. Ending it (destroying it) removes everything added
// through it; so does the end of the process.
class Session {
 public:
  virtual ~Session() = default;
  // Adds the filters in one transaction, in a sublayer of their own: all or none.
  virtual base::Status add(const std::vector<Filter>& filters) = 0;
};
using OpenSession = std::function<base::Result<std::unique_ptr<Session>>()>;

// A dynamic session of the system's filtering engine.
base::Result<std::unique_ptr<Session>> openSystemSession();

// The kill switch over sessions from `open`: new rules go in through a new session, and the old
// one ends only once they are all in.
std::unique_ptr<Firewall> createFirewall(OpenSession open);

}  // namespace platform::wfp
