// Secure per-user storage for the app's secrets: the platform's keyring.
#pragma once

#include <memory>

#include "app/plugins.h"

namespace desktop {

std::unique_ptr<app::SecureStore> makeSecureStore();

}  // namespace desktop
