// The app core on fakes with its root view, started the way the host starts it: for the screen
// tests, the screenshots program and the app's benchmark.
#pragma once

#include <memory>

#include "app/model/testing/app_fixture.h"
#include "app/ui/app_root.h"
#include "app/ui/main_screen_view.h"

namespace ui::testing {

struct RootFixture : app::testing::AppFixture {
  struct Options {
    QString token;  // signed in before start-up when set
    int pollMs = 40;
    QString assetsDir = QStringLiteral("/assets");
    QStringList accountBases;  // empty: the scripted server
  };

  explicit RootFixture(const Options& options)
      : AppFixture(options.assetsDir, options.accountBases) {
    if (!options.token.isEmpty()) secure.values.insert(QStringLiteral("token"), options.token);
    root = std::make_unique<AppRoot>(*core);
    app::MainScreen::Timing main;
    main.pollMs = options.pollMs;
    root->setTimings(main, {});
    root->resize(1100, 720);
  }

  // Shows the root, runs the start-up steps and then the first screen; false when start-up did
  // not finish.
  bool startRoot() {
    root->show();
    if (!start()) return false;
    root->start();
    return true;
  }

  MainScreenView* main() const { return root->mainScreen(); }

  std::unique_ptr<AppRoot> root;
};

}  // namespace ui::testing
