// The white-space, list, letter-case and number rules that the engine's text readers share.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunnel {

// Trims ASCII and Unicode white space.
std::string_view trimSpace(std::string_view s);
// The comma-separated items of a value, trimmed, empty ones dropped, the order kept.
std::vector<std::string> list(std::string_view text);
// Equal but for the letter case of ASCII letters.
bool sameText(std::string_view a, std::string_view b);

// The whole text as a number in `base`; nullopt when anything else is in it or it does not fit.
template <class N>
std::optional<N> number(std::string_view s, int base = 10) {
  N n{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace tunnel
