/*
 * Wires the main screen's settings request to a settings screen opened over `over`, and that
 * screen's check request to a connection-check screen. Each request builds a fresh support object
 * from the core and the main screen. Connections use `over` as their context, so they end when
 * `over` is destroyed. `core` and `screen` are captured by reference and must outlive `over`.
 */
#include "app/ui/open_settings.h"

#include "app/model/main_screen.h"
#include "app/ui/check_screen_view.h"
#include "app/ui/main_screen_view.h"
#include "app/ui/settings_view.h"
#include "app/ui/support_screens.h"

namespace ui {

void connectSettingsScreen(app::AppCore& core, app::MainScreen& screen, MainScreenView* view,
                           QWidget* over) {
  QObject::connect(view, &MainScreenView::settingsRequested, over, [&core, &screen, over] {
    // Built per request, so each settings screen gets support matching the screen's current state.
    const app::Support support = supportFor(core, screen);
    auto* settings =
        new SettingsView({screen.client(), screen.deviceName(), [&screen] { screen.refresh(true); },
                          [&screen] { screen.signOut(); },
                          [support](const QString& text, QObject* context, app::ApiCallback done) {
                            // The settings screen supplies only the text; the second argument goes
                            // out empty.
                            support.send(text, {}, context, std::move(done));
                          }},
                         over);
    // Each check request makes a new check screen, again with its own freshly built support.
    QObject::connect(settings, &SettingsView::checkRequested, over, [&core, &screen, over] {
      (new CheckScreenView(supportFor(core, screen), over))->open();
    });
    settings->open();
  });
}

}  // namespace ui
