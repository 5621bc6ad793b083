// The main screen's way to its settings: the header button and the side tile open the settings
// screen over `over`, for the device the main screen shows.
#pragma once

class QWidget;

namespace app {
class AppCore;
class MainScreen;
}  // namespace app

namespace ui {

class MainScreenView;

void connectSettingsScreen(app::AppCore& core, app::MainScreen& screen, MainScreenView* view,
                           QWidget* over);

}  // namespace ui
