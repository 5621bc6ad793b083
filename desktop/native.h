// The host's few native touches: the console, the platform's start options and the title bar.
#pragma once

#include <QtGui/qwindowdefs.h>
#include <QByteArray>
#include <QPoint>
#include <QSize>

class QWidget;

namespace desktop {

// Writes go to the parent's console when started from one (or a console of our own under a
// debugger), so the app's debug lines are visible.
void attachConsole();
// Options that must be set before the application object exists.
void preparePlatform();
// Places the window (native, still hidden) so that its outer rectangle, frame included, is at
// `origin` with `size`, in logical pixels; the client area is what the frame leaves.
void placeWindow(QWidget& window, QPoint origin, QSize size);
// Dark title bar when the user's apps use the dark theme; the system's default when unknown.
void applyTitleBarTheme(WId window);
// Whether a native window message says that the user's colours or theme changed.
bool isThemeChange(const QByteArray& eventType, void* message);

}  // namespace desktop
