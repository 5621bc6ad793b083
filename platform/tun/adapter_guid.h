// The fixed GUID of a named adapter, and how to find that adapter once another part created it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/tun/tun.h"

namespace platform {

// The 16 bytes of a GUID as it lies in memory.
using Guid = std::array<uint8_t, 16>;

// MD5 of the name's bytes: the same name gives the same adapter on every start, so a restart
// reopens the adapter instead of leaving one more behind.
Guid adapterGuid(std::string_view name);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the first three fields read little-endian, as the
// system's GUID structure keeps them.
std::string guidText(const Guid& guid);

using LuidFromGuid = std::function<base::Result<Luid>(std::string_view guidText)>;

// The adapter named `name`, made with adapterGuid(name). Windows asks `luidFromGuid` for the LUID
// of that GUID; Linux adapters have no GUID, so their interface index is looked up by the name.
base::Result<Luid> findAdapter(std::string_view name, const LuidFromGuid& luidFromGuid);

}  // namespace platform
