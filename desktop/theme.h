// The caption colour of the host's window follows the user's app theme.
#pragma once

#include <cstdint>
#include <optional>

namespace desktop::win {

// "AppsUseLightTheme" of the current user; nullopt when it is missing or not a 32-bit number.
std::optional<std::uint32_t> appsUseLightTheme();

// Switches the window's caption to the dark (true) or light (false) style; false when the
// window manager refuses. `hwnd` is the top-level window's HWND.
bool setDarkTitleBar(void* hwnd, bool dark);

// Reads the user's setting and applies it: 0 makes the caption dark, any other value light, and
// an unreadable value changes nothing. Returns the style applied, nullopt when nothing changed.
std::optional<bool> applyTitleBarTheme(void* hwnd);

// True for the window message after which the theme must be applied again (the desktop's
// colourisation changed). `msg` is the MSG* a native event filter receives.
bool isColorizationChange(const void* msg);

}  // namespace desktop::win
