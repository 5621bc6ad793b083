// The product's service as the service manager knows it: korvid registers it, zerv starts it.
#pragma once

#include <string_view>

namespace platform {

inline constexpr std::string_view kServiceName = "veltrano";

}  // namespace platform
