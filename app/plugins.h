// What the desktop host gives the app: the platform plug-ins and the start-up arguments.
// The host implements these over Qt and the system; tests hand in fakes.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace app {

// Secure per-user storage: QtKeychain on Linux, the Credential Manager on Windows.
// Every callback runs on the UI thread; `ok` false carries the failure's text in `error`.
class SecureStore {
 public:
  struct ReadResult {
    bool ok = false;
    std::optional<QString> value;  // absent when the key is not stored
    QString error;
  };
  struct WriteResult {
    bool ok = false;
    QString error;
  };
  virtual ~SecureStore() = default;
  virtual void read(const QString& key, std::function<void(ReadResult)> done) = 0;
  virtual void write(const QString& key, const QString& value,
                     std::function<void(WriteResult)> done) = 0;
  virtual void remove(const QString& key, std::function<void(WriteResult)> done) = 0;
};

class ScreenInfo {
 public:
  virtual ~ScreenInfo() = default;
  virtual QSize logicalSize() const = 0;
  virtual qreal devicePixelRatio() const = 0;
};

class Tray {
 public:
  struct MenuItem {
    QString key;  // empty for a separator
    QString label;
  };
  enum class EventKind { leftDown, rightDown, otherUp, menuClick };
  struct Event {
    EventKind kind;
    QString key;  // the menu item's key for menuClick
  };
  virtual ~Tray() = default;
  virtual void setIcon(const QString& path) = 0;
  virtual void setToolTip(const QString& text) = 0;
  virtual void setMenu(const std::vector<MenuItem>& items) = 0;
  virtual void popUpMenu() = 0;
  virtual void onEvent(std::function<void(const Event&)> handler) = 0;
};

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual bool open(const QUrl& url) = 0;
};

class WindowManager {
 public:
  enum class Event {
    close,
    focus,
    blur,
    maximize,
    minimize,
    restore,
    resize,
    move,
    fullScreen,
    other
  };
  virtual ~WindowManager() = default;
  virtual void show() = 0;  // shown and active
  virtual void hide() = 0;
  virtual void restore() = 0;
  virtual void focus() = 0;
  virtual bool isMinimized() const = 0;
  // While set, a close request becomes an Event::close instead of closing the window.
  virtual void setPreventClose(bool prevent) = 0;
  virtual void destroy() = 0;  // ends the app
  virtual void onEvent(std::function<void(Event)> handler) = 0;
};

// Registered by the host in this order.
struct Plugins {
  SecureStore* secureStorage = nullptr;
  ScreenInfo* screen = nullptr;
  Tray* tray = nullptr;
  UrlLauncher* urls = nullptr;
  WindowManager* window = nullptr;
};

struct StartInfo {
  Plugins plugins;
  QStringList args;   // the start-up arguments, UTF-8 converted
  QString assetsDir;  // data/assets beside the program
};

}  // namespace app

// The app module's one entry point (data/app.so): returns the root view for the host's window,
// or nullptr when it cannot make one. A view that is hidden while the app starts keeps the window
// hidden until the view is shown with its first screen.
using VeltranoAppCreateFn = QWidget* (*)(const app::StartInfo*);
inline constexpr const char* kVeltranoAppCreate = "veltranoAppCreate";
