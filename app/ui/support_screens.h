// The main screen's ways to support: "Помощь" opens the help screen and "Проверить связь" the
// connection check, each over `over`, both for the device the main screen shows.
#pragma once

#include "app/model/support.h"

class QWidget;

namespace app {
class AppCore;
class MainScreen;
}  // namespace app

namespace ui {

class MainScreenView;

// Support for the main screen's device: its client, its name and its last status.
app::Support supportFor(app::AppCore& core, const app::MainScreen& screen);
void connectSupportScreens(app::AppCore& core, const app::MainScreen& screen, MainScreenView* view,
                           QWidget* over);

}  // namespace ui
