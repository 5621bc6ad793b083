#include <algorithm>

#include "tunnel/api.h"

namespace tunnel {
namespace {
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
}  // namespace

std::vector<std::string> splitPorts(std::string_view ports) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = ports.find(',');
    std::string_view item = ports.substr(0, comma);
    while (!item.empty() && isBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && isBlank(item.back())) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    ports.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace tunnel
