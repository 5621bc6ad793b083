// What the user last asked the service for, kept in state.json so the tunnel comes back after a
// restart without the app.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace service {

// How long the fallback channel is kept once the guard or the account server asks for it.
inline constexpr int64_t kFallbackWindowSeconds = 6 * 3600;

struct State {
  bool want = false;
  std::string conf;
  std::string ports;
  std::string fallback;
  int64_t fallbackUntil = 0;  // end of the fallback window, Unix seconds; 0 = none
  bool fallbackAlt = false;
  bool operator==(const State&) const = default;
};

// The service's data folder and the state file in it.
std::filesystem::path stateDir();
std::filesystem::path statePath();

// One compact JSON object; empty fallback, zero fallbackUntil and false fallbackAlt are left out.
std::string encodeState(const State& state);
// Decodes over the zero state: a text that is not a JSON object gives the zero state, a member
// of the wrong type is skipped.
State decodeState(std::string_view text);

// The saved state, or the zero state when the file is missing or unreadable, or its folder is not
// the service's own.
State load(const std::filesystem::path& path);
// Replaces the file through "<path>.tmp"; a failed save leaves the previous file whole and is
// not reported. Nothing is written into a folder that is not the service's own.
void save(const std::filesystem::path& path, const State& state);

}  // namespace service
