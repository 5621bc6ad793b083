#include <algorithm>

#include "tunnel/api.h"
#include "tunnel/text.h"

namespace tunnel {
namespace {

// An item goes unchanged into a line of the device's settings text: a line break or an `=` there
// would add settings of its own, so such an item is as unusable as a missing port.
bool usable(std::string_view item) {
  return std::none_of(item.begin(), item.end(), [](char c) {
    return c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

}  // namespace

std::vector<std::string> splitPorts(std::string_view ports) {
  std::vector<std::string> out = list(ports);
  std::erase_if(out, [](const std::string& item) { return !usable(item); });
  return out;
}

}  // namespace tunnel
