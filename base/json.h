// JSON for every module: nlohmann's default object keeps keys sorted.
#pragma once

#include <nlohmann/json.hpp>

namespace base {
using Json = nlohmann::json;
}  // namespace base
