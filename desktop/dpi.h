// DPI awareness of the host process.
#pragma once

namespace desktop::win {

// Declares per-monitor DPI awareness (version 2, else version 1) for the process, before any
// window exists. The manifest declares the same; this covers a start without it. Returns whether
// the process is per-monitor aware afterwards (an awareness set before is kept as it is).
bool usePerMonitorDpiAwareness();

// True when the calling thread is per-monitor DPI aware.
bool isPerMonitorDpiAware();

// Moves and sizes the window so that its outer rectangle, frame included, is (x, y, width,
// height) logical pixels, scaled by the DPI of the monitor nearest (x, y) divided by 96.
bool placeWindow(void* window, int x, int y, int width, int height);

}  // namespace desktop::win
