// The installation id: made once from a secure random source, kept across sign-outs.
#pragma once

#include <QString>

namespace app {

class SettingsStore;

// 16 lower-case hexadecimal digits from 8 random bytes.
QString makeInstallationId();
// Stores a new id unless one is kept; returns the id.
QString ensureInstallationId(SettingsStore& settings);

}  // namespace app
