// The far side's name server: answers A questions for the names it was given.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lab {

// Lower-case name without the final dot -> IPv4 address (4 bytes).
using Names = std::map<std::string, std::array<uint8_t, 4>, std::less<>>;

// The answer to one DNS query: the address for an A question of a known name, no answer for
// another type of a known name, "no such name" otherwise. Nothing for what is not a query.
std::optional<std::vector<uint8_t>> dnsAnswer(std::span<const uint8_t> query, const Names& names);

}  // namespace lab
