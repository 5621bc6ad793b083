// Secrets of the current user in the Windows Credential Manager, as generic credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace desktop::win {

// The value stored under `target`, nullopt when there is none.
base::Result<std::optional<std::string>> readCredential(std::string_view target);

// Stores `value` under `target`, replacing what was there. Values longer than one credential
// holds continue in credentials named `target` + "#1", "#2"...
base::Status writeCredential(std::string_view target, std::string_view value);

// Removes `target` and its continuations; a target that does not exist is no failure.
base::Status deleteCredential(std::string_view target);

}  // namespace desktop::win
