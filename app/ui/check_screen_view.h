// The connection check screen: the five steps with their icons, the verdict, "Проверить ещё
// раз" and the report to support. Opened from the help screen, the settings screen and the main
// screen while the connection is stuck.
#pragma once

#include <array>

#include "app/model/connection_check.h"
#include "app/ui/overlay_screen.h"

namespace ui {

class ActionButton;
class MessageBar;
class Text;

class CheckScreenView : public OverlayScreen {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 560;

  // A null `probe` checks the internet with the build's addresses.
  CheckScreenView(app::Support support, QWidget* over,
                  std::unique_ptr<app::InternetProbe> probe = nullptr);
  ~CheckScreenView() override;

  // What the screen shows, for tests and the screenshots.
  const app::ConnectionCheck& model() const { return *model_; }
  QString iconOf(int step) const;
  QString detailOf(int step) const;
  QString verdictText() const;
  ActionButton* againButton() const { return again_; }
  ActionButton* reportButton() const { return report_; }
  QString messageText() const;

 private:
  struct Row {
    Text* icon;
    Text* detail;
  };
  void render();

  std::array<Row, 5> rows_{};
  Text* verdict_;
  ActionButton* again_;
  ActionButton* report_;
  MessageBar* messages_;
  std::unique_ptr<app::ConnectionCheck> model_;
};

}  // namespace ui
