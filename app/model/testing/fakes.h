// Fakes of the host's plug-ins for tests of the models and the screens.
#pragma once

#include <QHash>
#include <QStringList>
#include <QTimer>
#include <vector>

#include "app/plugins.h"

namespace app::testing {

// Secure storage that works, fails or never answers; answers arrive from the event loop.
class FakeSecureStore : public SecureStore {
 public:
  enum class Mode { works, fails, hangs };
  // In works mode every call is answered, in fails mode every answer is an error, and in hangs
  // mode done is never called.
  Mode mode = Mode::works;
  bool failWrites = false;  // reads work, writes fail
  QHash<QString, QString> values;
  QStringList calls;  // "read KEY", "write KEY", "remove KEY"

  void read(const QString& key, std::function<void(ReadResult)> done) override {
    // The call is recorded at once, before any answer, so a test sees it even in hangs mode.
    calls.append("read " + key);
    answer([this, key, done] {
      // A failed read gives ok false, no value and the error text; a missing key gives ok true
      // with no value.
      if (mode == Mode::fails) return done({false, std::nullopt, "недоступно"});
      done({true, values.contains(key) ? std::optional(values.value(key)) : std::nullopt, {}});
    });
  }
  void write(const QString& key, const QString& value,
             std::function<void(WriteResult)> done) override {
    calls.append("write " + key);
    answer([this, key, value, done] {
      // failWrites affects only write; read and remove still succeed unless the mode is fails.
      if (mode == Mode::fails || failWrites) return done({false, "недоступно"});
      // The map changes only when the queued answer runs, not when write is called.
      values.insert(key, value);
      done({true, {}});
    });
  }
  void remove(const QString& key, std::function<void(WriteResult)> done) override {
    calls.append("remove " + key);
    answer([this, key, done] {
      if (mode == Mode::fails) return done({false, "недоступно"});
      values.remove(key);
      done({true, {}});
    });
  }

 private:
  void answer(std::function<void()> f) {
    // Each answer goes through a zero-delay timer on alive_, so done never runs inside the calling
    // function; in hangs mode the function is dropped.
    if (mode != Mode::hangs) QTimer::singleShot(0, &alive_, f);
  }
  QObject alive_;  // answers still queued when the fake goes are dropped
};

class FakeTray : public Tray {
 public:
  QString icon;
  QString toolTip;
  std::vector<MenuItem> menu;
  // Counts setMenu calls, so a test can tell whether the menu was rebuilt.
  int menuSets = 0;
  int popUps = 0;
  // The handler the code under test registered; a test calls it to simulate tray events.
  std::function<void(const Event&)> handler;

  void setIcon(const QString& path) override { icon = path; }
  void setToolTip(const QString& text) override { toolTip = text; }
  void setMenu(const std::vector<MenuItem>& items) override {
    menu = items;
    ++menuSets;
  }
  void popUpMenu() override { ++popUps; }
  void onEvent(std::function<void(const Event&)> h) override { handler = std::move(h); }
};

class FakeWindow : public WindowManager {
 public:
  QStringList calls;  // in order: "show", "hide", "restore", "focus", "destroy"
  // Set by tests; restore clears it, but show does not.
  bool minimized = false;
  bool preventClose = false;
  std::function<void(Event)> handler;

  void show() override { calls.append("show"); }
  void hide() override { calls.append("hide"); }
  void restore() override {
    calls.append("restore");
    minimized = false;
  }
  void focus() override { calls.append("focus"); }
  bool isMinimized() const override { return minimized; }
  void setPreventClose(bool prevent) override { preventClose = prevent; }
  void destroy() override { calls.append("destroy"); }
  void onEvent(std::function<void(Event)> h) override { handler = std::move(h); }
};

class FakeUrls : public UrlLauncher {
 public:
  QList<QUrl> opened;
  bool works = true;
  bool open(const QUrl& url) override {
    opened.append(url);
    // Every URL is recorded, even when works is false and open reports failure.
    return works;
  }
};

}  // namespace app::testing
