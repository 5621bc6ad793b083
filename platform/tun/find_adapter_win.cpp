/*
 * On Windows, turns the name into its GUID text and hands it to the callback.
 */
#include "platform/tun/adapter_guid.h"

namespace platform {

base::Result<Luid> findAdapter(std::string_view name, const LuidFromGuid& luidFromGuid) {
  return luidFromGuid(guidText(adapterGuid(name)));
}

}  // namespace platform
