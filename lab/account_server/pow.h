// The sign-in proof of work: SHA-256 of "challenge:n" must start with `bits` zero bits.
#pragma once

#include <string_view>

namespace lab {

bool powValid(std::string_view challenge, std::string_view nonce, int bits);

}  // namespace lab
