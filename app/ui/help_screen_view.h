// The help screen, opened over the main screen by "Помощь": a short message to support, and the
// way to the connection check.
#pragma once

#include "app/model/help_screen.h"
#include "app/ui/overlay_screen.h"

namespace ui {

class ActionButton;
class MessageBar;
class Text;
class TextField;

class HelpScreenView : public OverlayScreen {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 560;

  HelpScreenView(app::Support support, QWidget* over);

  // What the screen shows, for tests and the screenshots.
  TextField* field() const { return field_; }
  ActionButton* sendButton() const { return send_; }
  ActionButton* checkButton() const { return check_; }
  Text* sentText() const { return sent_; }
  QString messageText() const;

 private:
  void render();
  void openCheck();

  app::HelpScreen model_;
  TextField* field_;
  ActionButton* send_;
  Text* sent_;
  ActionButton* check_;
  MessageBar* messages_;
};

}  // namespace ui
