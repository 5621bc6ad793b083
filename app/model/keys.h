// The keys of the two stores.
#pragma once

namespace app::key {

// SecretStore
inline constexpr char kToken[] = "token";
inline constexpr char kConf[] = "conf";
inline constexpr char kFb[] = "fb";
inline constexpr char kTurn[] = "turn";
// the secrets in the order start-up reads and migrates them
inline constexpr const char* kSecrets[] = {kToken, kConf, kFb, kTurn};
// written once to secure storage to learn whether writes work; never read
inline constexpr char kProbe[] = "probe";

// SettingsStore
inline constexpr char kInstall[] = "install";
inline constexpr char kUntil[] = "until";
inline constexpr char kPorts[] = "ports";
inline constexpr char kPort[] = "port";
inline constexpr char kHint[] = "hint";
inline constexpr char kDirectV[] = "directV";
inline constexpr char kProbeAt[] = "probeAt";
inline constexpr char kDay[] = "day";
inline constexpr char kDayBytes[] = "dayBytes";

}  // namespace app::key
