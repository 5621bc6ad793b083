// The white-space and list rules that the configuration text and the ports text share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunnel {

// Trims ASCII and Unicode white space.
std::string_view trimSpace(std::string_view s);
// The comma-separated items of a value, trimmed, empty ones dropped, the order kept.
std::vector<std::string> list(std::string_view text);

}  // namespace tunnel
