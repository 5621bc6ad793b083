/*
 * Wires the main screen view's help and connection-check requests to open a new help or check
 * screen over `over`. Each screen gets a Support built at click time.
 */
#include "app/ui/support_screens.h"

#include "app/model/main_screen.h"
#include "app/ui/check_screen_view.h"
#include "app/ui/help_screen_view.h"
#include "app/ui/main_screen_view.h"

namespace ui {

// The lambda keeps a reference to `screen` and reads its status each time it is called, so it
// reports the status at that moment rather than at construction.
app::Support supportFor(app::AppCore& core, const app::MainScreen& screen) {
  return app::Support(
      core, screen.client(), [&screen] { return screen.status(); }, screen.deviceName());
}

void connectSupportScreens(app::AppCore& core, const app::MainScreen& screen, MainScreenView* view,
                           QWidget* over) {
  // Using `over` as the context object drops both connections when `over` is destroyed.
  QObject::connect(view, &MainScreenView::helpRequested, over, [&core, &screen, over] {
    (new HelpScreenView(supportFor(core, screen), over))->open();
  });
  QObject::connect(view, &MainScreenView::checkRequested, over, [&core, &screen, over] {
    (new CheckScreenView(supportFor(core, screen), over))->open();
  });
}

}  // namespace ui
