// Unguessable identifiers: session tokens, nonces, codes.
#pragma once

#include <string>

namespace lab {

// `bytes` random bytes as lower-case hexadecimal.
std::string randomHex(int bytes);
// `count` random decimal digits.
std::string randomDigits(int count);
// Eight capital letters and digits, as an invitation code.
std::string randomInviteCode();

}  // namespace lab
