/*
 * Implements text.h's white-space trimming, comma lists and ASCII case folding on string_views
 * over UTF-8 bytes, copying only when list stores its items.
 */
#include "tunnel/text.h"

#include <algorithm>

namespace tunnel {
namespace {

// Length of the white-space character that starts (or, with `back`, ends) s, or 0.
size_t spaceAt(std::string_view s, bool back) {
  // UTF-8 forms of Unicode white-space code points, matched as whole byte sequences at either end.
  static constexpr std::string_view kWide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                               "\u2029", "\u202f", "\u205f", "\u3000"};
  if (s.empty()) return 0;
  char c = back ? s.back() : s.front();
  // The range '\t'..'\r' covers tab, line feed, vertical tab, form feed and carriage return.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view w : kWide)
    if (back ? s.ends_with(w) : s.starts_with(w)) return w.size();
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAt(s, false)) s.remove_prefix(n);
  while (size_t n = spaceAt(s, true)) s.remove_suffix(n);
  return s;
}

std::vector<std::string> list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = text.find(',');
    // With no comma, substr(0, npos) takes the rest; "a,,b," gives a and b.
    std::string_view item = trimSpace(text.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

bool sameText(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Views of different lengths compare unequal; bytes outside A–Z compare unchanged.
  return std::ranges::equal(a, b, {}, fold, fold);
}

}  // namespace tunnel
