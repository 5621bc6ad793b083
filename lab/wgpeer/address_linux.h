// Puts addresses on a Linux interface (wgpeer's adapter).
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/net/ip.h"

namespace lab {

base::Status addAddress(std::string_view ifname, const platform::Prefix& prefix);

}  // namespace lab
