// The app root: the sign-in screen while signed out, the main screen (inside its wrapper) while
// signed in, with a 500 ms cross-fade between them. The Select key activates the focused control.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/model/app_core.h"
#include "app/model/main_screen.h"
#include "app/model/sign_in.h"

namespace ui {

class MainScreenView;
class SignInScreen;

class AppRoot : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFadeMs = 500;
  // Puts a frame around the main screen (remote help); by default the screen stands alone.
  using MainWrapper = std::function<QWidget*(MainScreenView* screen, app::MainScreen& model)>;

  explicit AppRoot(app::AppCore& core, QWidget* parent = nullptr);
  ~AppRoot() override;

  // Shows the first screen, and the root with it (it is hidden until then); the app core calls
  // it once start-up is done.
  void start();
  void setMainWrapper(MainWrapper wrapper) { wrapper_ = std::move(wrapper); }
  // Timings of the screens' models (tests and the screenshots run them faster).
  void setTimings(app::MainScreen::Timing main, app::SignIn::Timing signIn) {
    mainTiming_ = main;
    signInTiming_ = signIn;
  }

  app::AppCore& core() const { return core_; }
  SignInScreen* signInScreen() const;
  MainScreenView* mainScreen() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showScreen(bool signedIn, bool fade);

  app::AppCore& core_;
  MainWrapper wrapper_;
  app::MainScreen::Timing mainTiming_;
  app::SignIn::Timing signInTiming_;
  QWidget* page_ = nullptr;
  QPointer<SignInScreen> signIn_;
  QPointer<MainScreenView> main_;
  bool started_ = false;
};

}  // namespace ui
