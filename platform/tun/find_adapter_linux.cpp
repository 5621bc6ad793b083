/*
 * Finds a Linux adapter by its interface name, never calls the GUID callback, and returns the
 * ifindex as the Luid.
 */
#include <net/if.h>

#include <string>

#include "platform/tun/adapter_guid.h"

namespace platform {

base::Result<Luid> findAdapter(std::string_view name, const LuidFromGuid&) {
  unsigned index = ::if_nametoindex(std::string(name).c_str());
  if (index == 0) return base::fail("нет сетевого адаптера " + std::string(name));
  return Luid{index};
}

}  // namespace platform
