// Secure per-user storage for the app's secrets: the platform's keyring.
#pragma once

#include <memory>

#include "app/plugins.h"

namespace host {

std::unique_ptr<app::SecureStorage> makeSecureStorage();

}  // namespace host
