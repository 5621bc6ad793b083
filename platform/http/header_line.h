// One line of a response head, as both backends read it.
#pragma once

#include <string_view>

#include "platform/http/http.h"

namespace platform::http {

// The line without blanks before it and without blanks or line ends after it.
inline std::string_view trimHeaderText(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Adds a trimmed "Name: value" line; a line without a colon is left out.
inline void addHeaderLine(Headers& headers, std::string_view line) {
  if (auto colon = line.find(':'); colon != std::string_view::npos)
    headers.emplace_back(trimHeaderText(line.substr(0, colon)),
                         trimHeaderText(line.substr(colon + 1)));
}

}  // namespace platform::http
